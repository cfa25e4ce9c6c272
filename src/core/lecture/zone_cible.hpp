#pragma once
// The zone to act on when the page has chosen none: picked from the server's widget data.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace zolt::zone_cible {

// A JSON integer in the signed 64-bit range, the way the server writes ids. A number with a
// fraction or an exponent (2.0, 1e2) is not one.
std::optional<std::int64_t> entier_64(const nlohmann::json& valeur);

// The default zone of the widget data (GET /api/v1/widget/data): among the zones with an integer
// `zone_id`, the lowest id that plays a real track, else the lowest paused one, else the lowest
// id. Nothing when `zones` is not an array or holds no usable id.
std::optional<std::int64_t> zone_par_defaut(const nlohmann::json& donnees);

}  // namespace zolt::zone_cible
