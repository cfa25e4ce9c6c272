// Opens a link in the desktop's default browser.

#include <gio/gio.h>

#include "constructeur.hpp"

namespace zolt::coquille {

namespace {

// Opens a URL with the desktop's default handler for its scheme, through GIO.
class OuvreurSysteme : public OuvreurNavigateur {
 public:
  Resultat<void> ouvrir(const std::string& url) override {
    GError* err = nullptr;
    // The GError's message becomes the error text, or a fixed text when GIO gave none; the error
    // is freed in both cases.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      std::string texte = err ? err->message : "échec de l'ouverture";
      if (err) g_error_free(err);
      return Resultat<void>::erreur(texte);
    }
    return Resultat<void>::succes();
  }
};

}  // namespace

std::shared_ptr<OuvreurNavigateur> ouvreur_systeme() {
  return std::make_shared<OuvreurSysteme>();
}

}  // namespace zolt::coquille
