// A page whose web process ended, or whose load stopped with nothing shown,
// loaded again, when `RepriseVue` says: what the web view reports of its loads
// and its process, and the scheduled load.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "gtk/application_gtk.hpp"
#include "gtk/contexte_embarque.hpp"

namespace zolt::coquille {

namespace {

void sur_chargement(WebKitWebView*, WebKitLoadEvent e, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  if (e == WEBKIT_LOAD_STARTED) f->reprise.chargement_commence();
  if (e == WEBKIT_LOAD_COMMITTED) f->reprise.chargement_montre();
}

// A failed load shows WebKit's error page; one cancelled (by the next load) shows nothing.
gboolean sur_echec_chargement(WebKitWebView*, WebKitLoadEvent, gchar*, GError* e, gpointer p) {
  if (!g_error_matches(e, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    static_cast<FenetreGtk*>(p)->reprise.chargement_montre();
  }
  return FALSE;
}

// The page is loaded again at its current address (the first one when it never had one), at once
// or at the end of the wait that keeps a page that always dies from looping; the program is told.
void reprendre(FenetreGtk& f, const char* raison) {
  if (f.reprise_prevue || !f.vue) return;
  const char* courante = webkit_web_view_get_uri(f.vue);
  std::string url = courante && *courante ? courante : f.premiere_adresse;
  auto attente = f.reprise.attente();
  f.reprise_prevue = true;
  if (f.app_.reprises_) f.app_.reprises_({f.label_, url, raison});
  struct Reprise {
    std::shared_ptr<FenetreGtk> f;
    std::string url;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(attente.count()),
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Reprise*>(p);
        r->f->reprise_prevue = false;
        if (r->f->vue) charger(r->f->vue, r->url.c_str());
        return G_SOURCE_REMOVE;
      },
      new Reprise{f.shared_from_this(), std::move(url)},
      [](gpointer p) { delete static_cast<Reprise*>(p); });
}

void sur_processus_termine(WebKitWebView*, WebKitWebProcessTerminationReason r, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  f->reprise.processus_termine();
  const char* raison = r == WEBKIT_WEB_PROCESS_CRASHED                 ? "plantage"
                       : r == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memoire_depassee"
                                                                       : "arret_demande";
  reprendre(*f, raison);
}

// A load that stops with nothing shown, neither failed nor reported as the end of its web
// process: the process was ended for WebKit's own reasons (its network process asked for it)
// before it showed anything, and WebKit's own reload found nothing to reload. Looked at once WebKit
// is done, so that a reload of its own, which has the view loading again, is not doubled.
void sur_fin_de_chargement(WebKitWebView* vue, GParamSpec*, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  if (webkit_web_view_is_loading(vue) || !f->reprise.rien_d_affiche()) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        auto& f = *static_cast<std::shared_ptr<FenetreGtk>*>(p);
        if (f->vue && !webkit_web_view_is_loading(f->vue) &&
            f->reprise.arret_sans_rien_d_affiche()) {
          reprendre(*f, "rien_affiche");
        }
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<FenetreGtk>(f->shared_from_this()),
      [](gpointer p) { delete static_cast<std::shared_ptr<FenetreGtk>*>(p); });
}

}  // namespace

void connecter_reprise(FenetreGtk& f) {
  auto* vue = f.vue;
  g_signal_connect(vue, "load-changed", G_CALLBACK(sur_chargement), &f);
  g_signal_connect(vue, "load-failed", G_CALLBACK(sur_echec_chargement), &f);
  g_signal_connect(vue, "notify::is-loading", G_CALLBACK(sur_fin_de_chargement), &f);
  g_signal_connect(vue, "web-process-terminated", G_CALLBACK(sur_processus_termine), &f);
}

}  // namespace zolt::coquille
