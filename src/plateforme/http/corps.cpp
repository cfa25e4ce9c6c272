#include "http.hpp"

namespace zolt::http {

std::string utf8_avec_remplacement(std::string_view octets) {
  static constexpr std::string_view kRemplacement = "\xEF\xBF\xBD";
  std::string sortie;
  sortie.reserve(octets.size());
  // The WHATWG UTF-8 decoder: a sequence stops at the first byte that cannot continue it, which
  // is then read again as the start of the next one.
  std::size_t debut = 0;
  int attendus = 0;
  int vus = 0;
  unsigned char bas = 0x80;
  unsigned char haut = 0xBF;
  for (std::size_t i = 0; i < octets.size();) {
    auto b = static_cast<unsigned char>(octets[i]);
    if (attendus == 0) {
      if (b <= 0x7F) {
        sortie.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        attendus = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) bas = 0xA0;
        if (b == 0xED) haut = 0x9F;
        attendus = 2;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) bas = 0x90;
        if (b == 0xF4) haut = 0x8F;
        attendus = 3;
      } else {
        sortie += kRemplacement;
      }
      debut = i;
      ++i;
      continue;
    }
    if (b < bas || b > haut) {
      attendus = vus = 0;
      bas = 0x80;
      haut = 0xBF;
      sortie += kRemplacement;
      continue;  // this byte starts afresh
    }
    bas = 0x80;
    haut = 0xBF;
    ++i;
    if (++vus == attendus) {
      sortie.append(octets.substr(debut, i - debut));
      attendus = vus = 0;
    }
  }
  if (attendus != 0) sortie += kRemplacement;
  return sortie;
}

Resultat<nlohmann::json> lire_json(std::string_view texte) {
  using R = Resultat<nlohmann::json>;
  if (texte.substr(0, 3) == "\xEF\xBB\xBF") return R::erreur("not JSON: byte-order mark");
  try {
    return R::ok(nlohmann::json::parse(texte.begin(), texte.end()));
  } catch (const nlohmann::json::exception& e) {
    return R::erreur(std::string("not JSON: ") + e.what());
  }
}

}  // namespace zolt::http
