/*
 * Parses a reply body as one JSON document, refusing a leading UTF-8 byte-order mark before
 * handing the text to json_borne::lire.
 */
#include "http.hpp"
#include "json_borne.hpp"

namespace zolt::http {

Resultat<nlohmann::json> lire_json(std::string_view texte) {
  using R = Resultat<nlohmann::json>;
  if (texte.substr(0, 3) == "\xEF\xBB\xBF") return R::erreur("not JSON: byte-order mark");
  std::string erreur;
  auto v = json_borne::lire(texte, &erreur);
  if (!v) return R::erreur("not JSON: " + erreur);
  return R::ok(std::move(*v));
}

}  // namespace zolt::http
