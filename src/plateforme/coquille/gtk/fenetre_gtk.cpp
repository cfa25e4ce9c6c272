// The window wrapper: requests and queries from any thread, carried out on the
// main thread against the GtkWindow and its web view.

#include "gtk/fenetre_gtk.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>

#include "gtk/application_gtk.hpp"
#include "gtk/contexte_embarque.hpp"

namespace zolt::coquille {

namespace {

// Runs `lanceur` on the main thread; it calls its argument once, from the main
// thread, with the answer; the awaiting task resumes on its own executor.
template <class R, class Lanceur>
Tache<R> attendre_principal(Application& app, Lanceur lanceur) {
  // The handler and the launcher are moved into shared pointers so that the closures carrying them
  // can be copied while each stays one object.
  auto initiation = [&app](auto suite, Lanceur l) {
    // The handler's associated executor, else the application's; the answer is posted there, so
    // the task resumes on that executor and not inside the main-thread callback.
    auto ex = boost::asio::get_associated_executor(suite, app.executeur());
    auto s = std::make_shared<decltype(suite)>(std::move(suite));
    auto lp = std::make_shared<Lanceur>(std::move(l));
    app.sur_fil_principal([s, ex, lp] {
      (*lp)(std::function<void(R)>([s, ex](R r) {
        boost::asio::post(ex, [s, r = std::move(r)]() mutable { std::move (*s)(std::move(r)); });
      }));
    });
  };
  auto attente = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(R)>(
      std::move(initiation), boost::asio::use_awaitable, std::move(lanceur));
  R r = co_await std::move(attente);
  co_return r;
}

}  // namespace

// Geometry and work area are multiplied by the scale factor: with scale 2, a monitor at x 1920 of
// 1920 × 1080 gives x 3840 and 3840 × 2160.
std::optional<Moniteur> moniteur_de(GdkMonitor* g) {
  if (!g) return std::nullopt;
  Moniteur m;
  int echelle = gdk_monitor_get_scale_factor(g);
  GdkRectangle geo, zone;
  gdk_monitor_get_geometry(g, &geo);
  gdk_monitor_get_workarea(g, &zone);
  if (const char* modele = gdk_monitor_get_model(g)) m.nom = modele;
  m.echelle = echelle;
  // GTK reports application pixels; the physical ones are scaled.
  m.x = geo.x * echelle;
  m.y = geo.y * echelle;
  m.largeur = static_cast<std::uint32_t>(geo.width * echelle);
  m.hauteur = static_cast<std::uint32_t>(geo.height * echelle);
  m.zone_largeur = static_cast<std::uint32_t>(zone.width * echelle);
  m.zone_hauteur = static_cast<std::uint32_t>(zone.height * echelle);
  return m;
}

template <class F>
void FenetreGtk::requete(F f) {
  // Nothing is awaited. The closure holds a shared pointer, so the wrapper outlives the call, and
  // once win is null the request does nothing.
  app_.sur_fil_principal([self = shared_from_this(), f = std::move(f)]() mutable {
    if (self->win) f(*self);
  });
}

template <class F>
Tache<bool> FenetreGtk::question(F f) {
  auto self = shared_from_this();
  // A window already destroyed answers false.
  auto travail = [self, f]() -> bool { return self->win ? f(*self) : false; };
  auto attente = app_.sur_fil_principal_attendre(std::move(travail), boost::asio::use_awaitable);
  bool r = co_await std::move(attente);
  co_return r;
}

template <class F>
Tache<std::optional<Moniteur>> FenetreGtk::question_moniteur(F f) {
  auto self = shared_from_this();
  auto travail = [self, f]() -> std::optional<Moniteur> {
    // A window already destroyed answers an empty optional.
    return self->win ? f(*self) : std::optional<Moniteur>();
  };
  auto attente = app_.sur_fil_principal_attendre(std::move(travail), boost::asio::use_awaitable);
  auto r = co_await std::move(attente);
  co_return r;
}

Tache<Resultat<void>> FenetreGtk::naviguer(std::string url) {
  auto self = shared_from_this();
  // The test is on vue, not win. An empty address is refused before any load, and a load goes
  // through charger for the same JIT rule as the first one.
  auto travail = [self, url]() -> Resultat<void> {
    if (!self->vue) return Resultat<void>::erreur("la fenêtre " + self->label_ + " n'existe plus");
    if (url.empty()) return Resultat<void>::erreur("adresse vide");
    charger(self->vue, url.c_str());
    return Resultat<void>::succes();
  };
  auto attente = app_.sur_fil_principal_attendre(std::move(travail), boost::asio::use_awaitable);
  auto r = co_await std::move(attente);
  co_return r;
}

Tache<Resultat<void>> FenetreGtk::executer_script(std::string script) {
  auto self = shared_from_this();
  // The answer comes from WebKit's asynchronous callback and not from the main-thread work
  // returning, hence attendre_principal and a launcher that calls fin once the evaluation has
  // finished.
  auto lanceur = [self, script](std::function<void(Resultat<void>)> fin) {
    if (!self->vue) {
      fin(Resultat<void>::erreur("la fenêtre " + self->label_ + " n'existe plus"));
      return;
    }
    // The completion goes to WebKit as user data on the heap, and the callback takes it back into
    // a unique_ptr, which frees it after its one call. The length of -1 means the script is read
    // up to its terminating NUL.
    auto* suite = new std::function<void(Resultat<void>)>(std::move(fin));
    webkit_web_view_evaluate_javascript(
        self->vue, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer p) {
          std::unique_ptr<std::function<void(Resultat<void>)>> suite(
              static_cast<std::function<void(Resultat<void>)>*>(p));
          GError* err = nullptr;
          JSCValue* v =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
          if (v) g_object_unref(v);
          // The script ran; only its completion value (a promise, say) could not
          // be handed back, and nobody reads it.
          if (err && g_error_matches(err, WEBKIT_JAVASCRIPT_ERROR,
                                     WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT)) {
            g_clear_error(&err);
          }
          // The message is copied before the error is freed.
          if (err) {
            std::string texte = err->message;
            g_error_free(err);
            (*suite)(Resultat<void>::erreur(texte));
          } else {
            (*suite)(Resultat<void>::succes());
          }
        },
        suite);
  };
  auto attente = attendre_principal<Resultat<void>>(app_, std::move(lanceur));
  auto r = co_await std::move(attente);
  co_return r;
}

void FenetreGtk::afficher() {
  requete([](FenetreGtk& f) { gtk_widget_show(GTK_WIDGET(f.win)); });
}
void FenetreGtk::masquer() {
  requete([](FenetreGtk& f) {
    // Hidden by the program (full mode hides main, say): "Tout afficher" leaves it so.
    f.masquee_par_masquer = false;
    gtk_widget_hide(GTK_WIDGET(f.win));
  });
}
void FenetreGtk::restaurer() {
  requete([](FenetreGtk& f) { gtk_window_deiconify(f.win); });
}
void FenetreGtk::donner_focus() {
  requete([](FenetreGtk& f) { f.focus_maintenant(); });
}
void FenetreGtk::regler_taille(Taille t) {
  requete([t](FenetreGtk& f) { f.taille_maintenant(t); });
}
void FenetreGtk::regler_taille_min(std::optional<Taille> t) {
  requete([t](FenetreGtk& f) {
    // A new minimum or maximum changes the hints only while the window is resizable; otherwise
    // appliquer_limites still uses taille_voulue.
    f.min = t;
    f.appliquer_limites();
  });
}
void FenetreGtk::regler_taille_max(std::optional<Taille> t) {
  requete([t](FenetreGtk& f) {
    f.max = t;
    f.appliquer_limites();
  });
}
void FenetreGtk::regler_position(double x, double y) {
  requete([x, y](FenetreGtk& f) {
    // Coordinates are rounded to the nearest pixel and passed to gtk_window_move unchanged.
    gtk_window_move(f.win, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  });
}
void FenetreGtk::centrer() {
  requete([](FenetreGtk& f) { f.centrer_maintenant(); });
}
void FenetreGtk::regler_toujours_au_dessus(bool oui) {
  requete([oui](FenetreGtk& f) {
    f.au_dessus = oui;
    gtk_window_set_keep_above(f.win, oui);
  });
}
void FenetreGtk::regler_redimensionnable(bool oui) {
  requete([oui](FenetreGtk& f) { f.redimensionnable_maintenant(oui); });
}
void FenetreGtk::regler_hors_barre_des_taches(bool oui) {
  requete([oui](FenetreGtk& f) {
    gtk_window_set_skip_taskbar_hint(f.win, oui);
    gtk_window_set_skip_pager_hint(f.win, oui);
  });
}
void FenetreGtk::regler_decorations(bool oui) {
  requete([oui](FenetreGtk& f) { gtk_window_set_decorated(f.win, oui); });
}
void FenetreGtk::quitter_plein_ecran() {
  requete([](FenetreGtk& f) { gtk_window_unfullscreen(f.win); });
}
void FenetreGtk::autoriser_plein_ecran(bool oui) {
  requete([oui](FenetreGtk& f) { f.plein_ecran_autorise = oui; });
}
void FenetreGtk::sur_evenement(GestionnaireEvenementFenetre g) {
  // The handler is replaced on the main thread, where the signal handlers read the fields.
  requete([g = std::move(g)](FenetreGtk& f) { f.gest_evenement = g; });
}

Tache<bool> FenetreGtk::est_visible() {
  return question([](FenetreGtk& f) { return f.visible_maintenant(); });
}
Tache<bool> FenetreGtk::a_le_focus() {
  return question([](FenetreGtk& f) { return gtk_window_is_active(f.win) != 0; });
}
Tache<bool> FenetreGtk::est_plein_ecran() {
  // Reads the state last stored in etat rather than asking GDK.
  return question([](FenetreGtk& f) { return (f.etat & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
}
Tache<std::optional<Moniteur>> FenetreGtk::moniteur_courant() {
  return question_moniteur([](FenetreGtk& f) { return f.moniteur_courant_maintenant(); });
}
Tache<std::optional<Moniteur>> FenetreGtk::moniteur_principal() {
  return question_moniteur([](FenetreGtk&) { return moniteur_principal_maintenant(); });
}

bool FenetreGtk::visible_maintenant() const {
  // A window that is shown but minimised answers false, and so does one whose win is null.
  return win && gtk_widget_get_visible(GTK_WIDGET(win)) && !(etat & GDK_WINDOW_STATE_ICONIFIED);
}

void FenetreGtk::focus_maintenant() {
  // GDK_CURRENT_TIME stays when the window is not yet realised or is not an X11 window.
  guint32 temps = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // Window managers refuse focus requests without a real server time.
  if (auto* gw = gtk_widget_get_window(GTK_WIDGET(win)); gw && GDK_IS_X11_WINDOW(gw)) {
    temps = gdk_x11_get_server_time(gw);
  }
#endif
  gtk_window_present_with_time(win, temps);
}

void FenetreGtk::taille_maintenant(Taille t) {
  taille_voulue = t;
  // For two seconds after this call, the configure handling may ask again for this size if another
  // one arrives.
  imposer_jusqu_a = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  appliquer_limites();
  int l = static_cast<int>(std::lround(t.largeur)), h = static_cast<int>(std::lround(t.hauteur));
  gtk_window_resize(win, l, h);
  // GTK sizes a window against the size hints it had before this pass: when
  // the limits changed just before, the size is asked again once they are out.
  struct Suite {
    std::shared_ptr<FenetreGtk> f;
    int l, h;
  };
  // The idle source holds a shared pointer to the wrapper, tests win again in case the window was
  // destroyed meanwhile, and runs once; the destroy notify frees the Suite when the source is
  // removed.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        auto* s = static_cast<Suite*>(p);
        if (s->f->win) gtk_window_resize(s->f->win, s->l, s->h);
        return G_SOURCE_REMOVE;
      },
      new Suite{shared_from_this(), l, h}, [](gpointer p) { delete static_cast<Suite*>(p); });
}

void FenetreGtk::redimensionnable_maintenant(bool oui) {
  // A window made fixed without a wanted size keeps its current one: an 800 × 600 window gets a
  // minimum and a maximum of 800 × 600.
  if (!oui && !taille_voulue) {
    int l = 0, h = 0;
    gtk_window_get_size(win, &l, &h);
    taille_voulue = Taille{double(l), double(h)};
  }
  redimensionnable = oui;
  appliquer_limites();
}

void FenetreGtk::appliquer_limites() {
  GdkGeometry g{};
  int masque = 0;
  // A resizable window uses min and max, and a fixed one uses taille_voulue for both. An empty
  // bound leaves its hint out, and a mask of 0 sets no limit.
  auto bas = redimensionnable ? min : taille_voulue;
  auto haut = redimensionnable ? max : taille_voulue;
  if (bas) {
    g.min_width = static_cast<int>(std::lround(bas->largeur));
    g.min_height = static_cast<int>(std::lround(bas->hauteur));
    masque |= GDK_HINT_MIN_SIZE;
  }
  if (haut) {
    g.max_width = static_cast<int>(std::lround(haut->largeur));
    g.max_height = static_cast<int>(std::lround(haut->hauteur));
    masque |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(win, nullptr, &g, static_cast<GdkWindowHints>(masque));
}

void FenetreGtk::centrer_maintenant() {
  // Centres on the window's monitor, else on the primary one, and does nothing without either.
  // With a work area at x 0 that is 1920 wide and a window 800 wide, x is (1920 − 800) / 2 = 560;
  // integer division drops an odd pixel.
  auto m = moniteur_courant_gdk();
  if (!m) m = gdk_display_get_primary_monitor(gdk_display_get_default());
  if (!m) return;
  GdkRectangle zone;
  gdk_monitor_get_workarea(m, &zone);
  int l = 0, h = 0;
  gtk_window_get_size(win, &l, &h);
  gtk_window_move(win, zone.x + (zone.width - l) / 2, zone.y + (zone.height - h) / 2);
}

GdkMonitor* FenetreGtk::moniteur_courant_gdk() {
  // Null before the window is realised; construire_fenetre realises every window at once, even a
  // hidden one.
  auto* gw = gtk_widget_get_window(GTK_WIDGET(win));
  if (!gw) return nullptr;
  return gdk_display_get_monitor_at_window(gdk_display_get_default(), gw);
}
std::optional<Moniteur> FenetreGtk::moniteur_courant_maintenant() {
  return moniteur_de(moniteur_courant_gdk());
}
std::optional<Moniteur> FenetreGtk::moniteur_principal_maintenant() {
  auto* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  auto* m = gdk_display_get_primary_monitor(d);
  // Without a primary monitor the display's first one is used, and with no monitor at all the
  // answer is empty.
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  return moniteur_de(m);
}

}  // namespace zolt::coquille
