/*
 * Converts between the server's linear gain and the slider's 0 to 100 points, either directly or
 * on the db60 curve, and reads a zone's gain and curve from the zone list. gain_perceptif and
 * position_perceptive are the two directions of that curve: straight below the knee, logarithmic
 * above it. The points functions round positions to whole points, and apres_un_pas chains them to
 * move the gain by a number of points.
 */
#include "lecture/volume.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lecture/zone_cible.hpp"

namespace zolt::volume {

// Same expression as the page's, so that both sides hold the same double.
const double kGainAuGenou = std::pow(10.0, (-kPlageDb * (1 - kGenou)) / 20);

namespace {

// Written in the page's order of operations: the slider and the shortcuts land on the same doubles.
double gain_perceptif(double f) {
  if (!(f > 0)) return 0;
  if (f >= 1) return 1;
  // Below the knee the gain rises linearly from 0 to kGainAuGenou, meeting the logarithmic branch;
  // above it, position 0.5 gives 10^-1.5, about 0.0316.
  if (f < kGenou) return kGainAuGenou * f / kGenou;
  return std::pow(10.0, (1 - f) * -kPlageDb / 20);
}

double position_perceptive(double g) {
  if (!(g > 0)) return 0;
  if (g >= 1) return 1;
  if (g < kGainAuGenou) return std::min(g / kGainAuGenou * kGenou, kGenou);
  // The clamp stops rounding in log10 from putting the result just below the knee or above 1.
  return std::clamp(std::log10(g) * 20 / kPlageDb + 1, kGenou, 1.0);
}

std::int32_t saturer(double v) {
  // NaN gives 0, and values beyond the int32 range saturate instead of overflowing the cast.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace

double gain_de_position(bool db60, double position) {
  return db60 ? gain_perceptif(position) : position;
}

double position_de_gain(bool db60, double gain) {
  return db60 ? position_perceptive(gain) : std::min(gain, 1.0);
}

double gain_des_points(bool db60, std::int32_t points) {
  return gain_de_position(db60, std::clamp(points, 0, kPointsMax) / 100.0);
}

std::int32_t points_du_gain(bool db60, double gain) {
  double c = std::isfinite(gain) ? gain : 0;
  c = std::max(c, 0.0);
  if (c > 1) c = c / 100;
  // kEpsilonPosition rescues products that fall just below a whole number: 0.29 * 100 is
  // 28.999999999999996 and would floor to 28, but with 1e-9 added it floors to 29. The loop then
  // steps down while the points' gain exceeds the input.
  std::int32_t n = saturer(std::floor(position_de_gain(db60, c) * 100 + kEpsilonPosition));
  while (n > 0 && gain_des_points(db60, n) > c + kEpsilonGain) --n;
  return std::clamp(n, 0, kPointsMax);
}

std::optional<VolumeDeZone> zone_dans(const nlohmann::json& reponse, std::int64_t zone) {
  const nlohmann::json* liste = nullptr;
  if (reponse.is_array()) {
    liste = &reponse;
  } else if (reponse.is_object()) {
    auto it = reponse.find("zones");
    if (it != reponse.end() && it->is_array()) liste = &*it;
  }
  if (!liste) return std::nullopt;
  for (const auto& z : *liste) {
    if (!z.is_object()) continue;
    auto id = z.find("id");
    if (id == z.end() || zone_cible::entier_64(*id) != zone) continue;
    auto v = z.find("volume");
    // A matching zone without a numeric volume ends the search with nothing, even if a later entry
    // has the same id.
    if (v == z.end() || !v->is_number()) return std::nullopt;
    auto courbe = z.find("volume_curve");
    bool db60 =
        courbe != z.end() && courbe->is_string() && courbe->get_ref<const std::string&>() == "db60";
    // Any curve other than the exact string "db60", or no curve at all, means linear.
    return VolumeDeZone{v->get<double>(), db60};
  }
  return std::nullopt;
}

double apres_un_pas(bool db60, std::int32_t pas, double gain) {
  // The sum is done in 64 bits so an extreme pas cannot overflow before it is clamped to 0..100;
  // on the linear curve, gain 0.55 with pas 5 gives 60 points, a gain of 0.6.
  std::int64_t m = std::int64_t{points_du_gain(db60, gain)} + pas;
  return gain_des_points(db60,
                         static_cast<std::int32_t>(std::clamp<std::int64_t>(m, 0, kPointsMax)));
}

nlohmann::json corps_lineaire(std::int32_t pourcentage) {
  return {{"volume", std::clamp(pourcentage, 0, 100) / 100.0}};
}

}  // namespace zolt::volume
