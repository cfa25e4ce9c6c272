#pragma once
// JSON texts from outside (server replies, the settings file, page messages) read with a bound on
// nesting: a deep text would cost memory out of proportion to its size, and writing it back
// recurses once per level.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zolt::json_borne {

// Deeper than any real document the program reads.
inline constexpr std::size_t kProfondeurMax = 256;

// The value of the whole text, or nothing with the reason in `erreur`: not JSON, nested deeper
// than `profondeur_max`, or anything but white space after the value (a NUL byte included).
std::optional<nlohmann::json> lire(std::string_view texte, std::string* erreur = nullptr,
                                   std::size_t profondeur_max = kProfondeurMax);

}  // namespace zolt::json_borne
