#pragma once
// A zone's volume: the server stores a linear gain from 0 to 1; a zone that announces the curve
// "db60" is shown and stepped on a slider of 100 points covering 60 dB, with a straight segment
// below a knee at 10 points. The page's slider (ui/contrat.js) follows the same rule with the same
// constants and rounding, so a shortcut step and the slider agree on every position.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace zolt::volume {

inline constexpr double kPlageDb = 60.0;
// Slider position (0 to 1) of the knee.
inline constexpr double kGenou = 0.1;
// Gain at the knee, 10^-2.7, computed as the page computes it.
extern const double kGainAuGenou;
inline constexpr std::int32_t kPointsMax = 100;
// Added before rounding a position down to points.
inline constexpr double kEpsilonPosition = 1e-9;
// Tolerance when checking that a position does not stand above the gain.
inline constexpr double kEpsilonGain = 1e-12;

// Gain of a slider position from 0 to 1, and back.
double gain_de_position(bool db60, double position);
double position_de_gain(bool db60, double gain);

// Gain of a slider position in points, held between 0 and 100.
double gain_des_points(bool db60, std::int32_t points);
// Slider points of a published gain, rounded down so that the gain of the points never stands
// above it. A gain that is NaN, infinite or negative counts as 0; one above 1 is a percentage
// (older servers published 0 to 100).
std::int32_t points_du_gain(bool db60, double gain);

struct VolumeDeZone {
  double gain;
  bool db60;
  bool operator==(const VolumeDeZone&) const = default;
};

// The gain and curve of a zone in the reply of GET /api/v1/zones (a bare array of zones, or an
// object whose member `zones` is one). Nothing when the zone is missing or its `volume` is not a
// number; only the first zone with that id counts.
std::optional<VolumeDeZone> zone_dans(const nlohmann::json& reponse, std::int64_t zone);

// The gain after moving the slider by `pas` points from the current gain, held on the slider.
double apres_un_pas(bool db60, std::int32_t pas, double gain);

// Body of PUT /api/v1/zones/{id}/volume for a percentage, always linear: {"volume": 0.55}.
nlohmann::json corps_lineaire(std::int32_t pourcentage);

}  // namespace zolt::volume
