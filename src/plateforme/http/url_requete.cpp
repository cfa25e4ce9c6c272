// The one place that decides whether a text can be sent to: an absolute URL, scheme http or
// https. Parsed with curl's URL API for now.
#include <curl/curl.h>

#include <memory>

#include "http.hpp"

namespace zolt::http {

Resultat<std::string> url_de_requete(std::string_view texte) {
  using R = Resultat<std::string>;
  if (texte.find('\0') != std::string_view::npos) return R::erreur("not an absolute URL");
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return R::erreur("out of memory");
  std::string copie(texte);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, copie.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return R::erreur(std::string("not an absolute URL (") + curl_url_strerror(rc) + ")");
  }
  char* schema = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &schema, 0) != CURLUE_OK || !schema) {
    return R::erreur("not an absolute URL");
  }
  std::string s(schema);
  curl_free(schema);
  if (s != "http" && s != "https") return R::erreur("the scheme " + s + " is not http or https");
  char* complet = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &complet, 0) != CURLUE_OK || !complet) {
    return R::erreur("not an absolute URL");
  }
  std::string resultat(complet);
  curl_free(complet);
  return R::ok(std::move(resultat));
}

}  // namespace zolt::http
