// The embedded page's files, served on our own scheme with their security policy.

#include <libsoup/soup.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/application_gtk.hpp"

namespace zolt::coquille {

// Answers a request on the embedded scheme. Only a URL whose origin is the embedded one reaches
// the files; any other gets a 404 "introuvable" without touching them.
void servir_schema(WebKitURISchemeRequest* requete, gpointer p) {
  auto* app = static_cast<ApplicationGtk*>(p);
  ReponseFichier r;
  if (origine_de(webkit_uri_scheme_request_get_uri(requete)) == Origine::Embarquee) {
    r = servir_fichier(app->contexte(), webkit_uri_scheme_request_get_path(requete));
  } else {
    r = ReponseFichier{404, "text/plain", "introuvable", {}};
  }
  // The body is copied into GBytes and streamed with its exact length, so an empty body gives a
  // zero-length response.
  auto* octets = g_bytes_new(r.corps.data(), r.corps.size());
  auto* flux = g_memory_input_stream_new_from_bytes(octets);
  auto* rep = webkit_uri_scheme_response_new(flux, static_cast<gint64>(r.corps.size()));
  // Only status 200 reads "OK"; every other status is labelled "Not Found".
  webkit_uri_scheme_response_set_status(rep, static_cast<guint>(r.statut),
                                        r.statut == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(rep, r.type_mime.c_str());
  auto* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The Content-Security-Policy header is sent only when servir_fichier provided one.
  if (r.csp) soup_message_headers_append(entetes, "Content-Security-Policy", r.csp->c_str());
  webkit_uri_scheme_response_set_http_headers(rep, entetes);
  webkit_uri_scheme_request_finish_with_response(requete, rep);
  g_object_unref(rep);
  g_object_unref(flux);
  g_bytes_unref(octets);
}

}  // namespace zolt::coquille
