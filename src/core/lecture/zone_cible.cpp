/*
 * Reads integer ids from JSON and picks a default zone from the widget data. zone_par_defaut
 * gathers the zones with a usable zone_id and sorts them by id. It then makes up to three passes:
 * first a zone playing a real track, then a paused one, then the lowest id.
 */
#include "lecture/zone_cible.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace zolt::zone_cible {

namespace {

using json = nlohmann::json;

// The member of an object when it has one, else null.
const json* membre(const json& objet, const char* nom) {
  if (!objet.is_object()) return nullptr;
  auto it = objet.find(nom);
  return it == objet.end() ? nullptr : &*it;
}

bool est_texte(const json* v, const char* texte) {
  return v && v->is_string() && v->get_ref<const std::string&>() == texte;
}

// Playing with something real: a track id (any value but null), or a title the server did not
// put there while it has no track yet.
bool joue_une_piste(const json& zone) {
  if (!est_texte(membre(zone, "state"), "playing")) return false;
  const json* np = membre(zone, "now_playing");
  if (!np || !np->is_object()) return false;
  const json* piste = membre(*np, "track_id");
  // Any non-null track_id counts, whatever its type, 0 and an empty string included.
  if (piste && !piste->is_null()) return true;
  const json* titre = membre(*np, "title");
  if (!titre || !titre->is_string()) return false;
  const auto& t = titre->get_ref<const std::string&>();
  return !t.empty() && t != "Recovering...";
}

}  // namespace

std::optional<std::int64_t> entier_64(const json& valeur) {
  // The library marks parsed non-negative integers as unsigned, so those are range-checked before
  // the cast; 2^63 and above give nothing.
  if (valeur.is_number_unsigned()) {
    auto u = valeur.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  // Floats fail both tests, so 2.0 gives nothing.
  if (valeur.is_number_integer()) return valeur.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> zone_par_defaut(const json& donnees) {
  const json* zones = membre(donnees, "zones");
  if (!zones || !zones->is_array()) return std::nullopt;

  std::vector<std::pair<std::int64_t, const json*>> gardees;
  for (const auto& z : *zones) {
    const json* id = membre(z, "zone_id");
    if (!id) continue;
    if (auto n = entier_64(*id)) gardees.emplace_back(*n, &z);
  }
  if (gardees.empty()) return std::nullopt;
  // The stable sort keeps document order among equal ids, so the earlier entry is tried first.
  // Example: zones 7 paused, 3 stopped and 5 playing a track sort to 3, 5, 7 and give 5; with 5
  // not playing, 7 wins.
  std::stable_sort(gardees.begin(), gardees.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  for (const auto& [id, z] : gardees) {
    if (joue_une_piste(*z)) return id;
  }
  for (const auto& [id, z] : gardees) {
    if (est_texte(membre(*z, "state"), "paused")) return id;
  }
  return gardees.front().first;
}

}  // namespace zolt::zone_cible
