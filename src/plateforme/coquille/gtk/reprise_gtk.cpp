// A page whose web process ended, or whose load stopped with nothing shown,
// loaded again, when `RepriseVue` says: what the web view reports of its loads
// and its process, and the scheduled load. A page's own reload ends its process
// on purpose, for a new one.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "gtk/application_gtk.hpp"
#include "gtk/contexte_embarque.hpp"

namespace zolt::coquille {

namespace {

using Garde = std::shared_ptr<FenetreGtk>;

void retirer_image_figee(FenetreGtk& f) {
  if (!f.image_figee) return;
  f.image_figee.reset();
  if (f.vue) gtk_widget_queue_draw(GTK_WIDGET(f.vue));
}

// Removed a little after the new document's load is over, time for its script to read the
// server and paint what it shows; at the latest after a bound, whatever the new process does.
constexpr guint kImageApresChargementMs = 300, kImageAuPlusMs = 10000;
// The wait for the page's image before its process is ended without one.
constexpr guint kImageAttendueMs = 1000;

// Only the image it was set for: a later renewal has its own.
void retirer_image_figee_dans(FenetreGtk& f, guint ms) {
  struct Retrait {
    Garde f;
    const cairo_surface_t* image;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Retrait*>(p);
        if (r->f->image_figee.get() == r->image) retirer_image_figee(*r->f);
        return G_SOURCE_REMOVE;
      },
      new Retrait{f.shared_from_this(), f.image_figee.get()},
      [](gpointer p) { delete static_cast<Retrait*>(p); });
}

// Fitted to the view, whatever the scale the image was taken at and the view's size since.
gboolean sur_dessin(GtkWidget* vue, cairo_t* cr, gpointer p) {
  auto* image = static_cast<FenetreGtk*>(p)->image_figee.get();
  if (!image) return FALSE;
  cairo_save(cr);
  if (cairo_surface_get_type(image) == CAIRO_SURFACE_TYPE_IMAGE) {
    double ex = 1, ey = 1;
    cairo_surface_get_device_scale(image, &ex, &ey);
    double l = cairo_image_surface_get_width(image) / ex;
    double h = cairo_image_surface_get_height(image) / ey;
    if (l > 0 && h > 0) {
      cairo_scale(cr, gtk_widget_get_allocated_width(vue) / l,
                  gtk_widget_get_allocated_height(vue) / h);
    }
  }
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// Renewal N ends the web process, once, with the page's image or without.
void terminer_pour_renouveler(FenetreGtk& f, unsigned n, cairo_surface_t* image) {
  if (f.renouvellement_en_attente != n || !f.vue) {
    if (image) cairo_surface_destroy(image);
    return;
  }
  f.renouvellement_en_attente.reset();
  f.image_figee.reset(image);
  if (image) retirer_image_figee_dans(f, kImageAuPlusMs);
  f.renouvellement_demande = true;
  webkit_web_view_terminate_web_process(f.vue);
}

struct Renouvellement {
  Garde f;
  unsigned n;
};

void sur_image_prise(GObject* vue, GAsyncResult* res, gpointer p) {
  std::unique_ptr<Renouvellement> r(static_cast<Renouvellement*>(p));
  terminer_pour_renouveler(*r->f, r->n,
                           webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(vue), res, nullptr));
}

void sur_chargement(WebKitWebView*, WebKitLoadEvent e, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  if (e == WEBKIT_LOAD_STARTED) {
    f->reprise.chargement_commence();
    f->renouvellement_demande = false;
  }
  if (e == WEBKIT_LOAD_COMMITTED) f->reprise.chargement_montre();
  if (e == WEBKIT_LOAD_FINISHED && f->image_figee) {
    retirer_image_figee_dans(*f, kImageApresChargementMs);
  }
}

// A failed load shows WebKit's error page; one cancelled (by the next load) shows nothing.
gboolean sur_echec_chargement(WebKitWebView*, WebKitLoadEvent, gchar*, GError* e, gpointer p) {
  if (!g_error_matches(e, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    static_cast<FenetreGtk*>(p)->reprise.chargement_montre();
    retirer_image_figee(*static_cast<FenetreGtk*>(p));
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
  bool renouvellement =
      std::exchange(f->renouvellement_demande, false) && r == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
  const char* raison = renouvellement                                  ? "renouvellement"
                       : r == WEBKIT_WEB_PROCESS_CRASHED               ? "plantage"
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

// The page's image is taken first, which also leaves the decision that asked for the renewal
// before the process ends; a process that does not give it within a bound is ended all the same.
// The end of the process then loads the page again, as for any other end.
void renouveler_processus(FenetreGtk& f) {
  if (f.renouvellement_en_attente || f.renouvellement_demande || f.reprise_prevue || !f.vue) return;
  unsigned n = ++f.renouvellements;
  f.renouvellement_en_attente = n;
  webkit_web_view_get_snapshot(f.vue, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, sur_image_prise,
                               new Renouvellement{f.shared_from_this(), n});
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kImageAttendueMs,
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Renouvellement*>(p);
        terminer_pour_renouveler(*r->f, r->n, nullptr);
        return G_SOURCE_REMOVE;
      },
      new Renouvellement{f.shared_from_this(), n},
      [](gpointer p) { delete static_cast<Renouvellement*>(p); });
}

void connecter_reprise(FenetreGtk& f) {
  auto* vue = f.vue;
  g_signal_connect(vue, "load-changed", G_CALLBACK(sur_chargement), &f);
  g_signal_connect(vue, "load-failed", G_CALLBACK(sur_echec_chargement), &f);
  g_signal_connect(vue, "notify::is-loading", G_CALLBACK(sur_fin_de_chargement), &f);
  g_signal_connect(vue, "web-process-terminated", G_CALLBACK(sur_processus_termine), &f);
  g_signal_connect_after(vue, "draw", G_CALLBACK(sur_dessin), &f);
}

}  // namespace zolt::coquille
