#include "http.hpp"

namespace zolt::http {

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
