// The one place that decides whether a text can be sent to: an absolute URL by the URL
// Standard, scheme http or https. Curl gets the serialised form.
#include "http.hpp"
#include "url.hpp"

namespace zolt::http {

Resultat<std::string> url_de_requete(std::string_view texte) {
  using R = Resultat<std::string>;
  auto u = url::parse(texte);
  if (!u) return R::erreur("not an absolute URL (" + u.erreur() + ")");
  const auto& schema = u.valeur().scheme();
  if (schema != "http" && schema != "https") {
    return R::erreur("the scheme " + std::string(schema) + " is not http or https");
  }
  return R::ok(u.valeur().href());
}

}  // namespace zolt::http
