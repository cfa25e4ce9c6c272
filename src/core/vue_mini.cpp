#include "vue_mini.hpp"

#include "http.hpp"

namespace zolt::vue_mini {

bool annonce_vue_mini(std::string_view texte) {
  // lire_json refuses a byte-order mark and anything after the document. Of
  // two equal keys the parser keeps the last. A plain integer without sign
  // parses as unsigned; -0, 1.0, 1e0 and anything above 2^64 - 1 do not.
  auto doc = http::lire_json(texte);
  if (!doc || !doc.valeur().is_object()) return false;
  auto it = doc.valeur().find("vue_mini");
  if (it == doc.valeur().end() || !it->is_number_unsigned()) return false;
  return it->get<std::uint64_t>() >= 1;
}

}  // namespace zolt::vue_mini
