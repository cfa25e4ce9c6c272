// The shell on GTK 3 + WebKitGTK 4.1: one GtkWindow and one WebKitWebView per
// label, every web view on one web context, the embedded page served on our own
// scheme, the page bridge over a script message handler with reply.

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "constructeur.hpp"
#include "dossiers.hpp"
#include "gtk/menus_gtk.hpp"
#include "gtk/natif.hpp"
#include "instance_unique.hpp"
#include "json_borne.hpp"
#include "operations.hpp"

namespace zolt::coquille {

namespace {

using nlohmann::json;

class ApplicationGtk;

constexpr const char* monde_pont = "zolt";

// Runs in the bridge's world: carries the calls that the page's bridge sends as
// DOM events on the top document to the message handler, and the answers back.
// Only strings cross between the worlds.
constexpr const char* script_relais = R"js(
(function () {
  'use strict';
  var poste = window.webkit.messageHandlers.zolt;
  document.addEventListener('zolt:appel', function (e) {
    if (typeof e.detail !== 'string') return;
    var appel;
    try { appel = JSON.parse(e.detail); } catch (err) { return; }
    function repondre(brut) {
      document.dispatchEvent(new CustomEvent('zolt:reponse',
        { detail: JSON.stringify({ id: appel.id, brut: brut }) }));
    }
    poste.postMessage(JSON.stringify({ cmd: appel.cmd, args: appel.args })).then(repondre,
      function (err) {
        repondre(JSON.stringify({ ok: false, erreur: err && err.message ? err.message : String(err) }));
      });
  });
})();
)js";

// Runs in every frame, in a world of its own that pages cannot reach: tells the
// shell whether the user's last press or key went to the page itself or to one
// of its frames, which WebKit does not say of a navigation.
constexpr const char* monde_gestes = "zolt-gestes";
constexpr const char* script_gestes = R"js(
(function () {
  var dans_la_page = location.ancestorOrigins.length === 0;
  function noter() { window.webkit.messageHandlers.zoltGeste.postMessage(dans_la_page); }
  addEventListener('mousedown', noter, true);
  addEventListener('keydown', noter, true);
})();
)js";

// Runs `lanceur` on the main thread; it calls its argument once, from the main
// thread, with the answer; the awaiting task resumes on its own executor.
template <class R, class Lanceur>
Tache<R> attendre_principal(Application& app, Lanceur lanceur) {
  auto initiation = [&app](auto suite, Lanceur l) {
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

json moniteur_json(const Moniteur& m) {
  return {{"name", m.nom},
          {"position", {{"x", m.x}, {"y", m.y}}},
          {"size", {{"width", m.largeur}, {"height", m.hauteur}}},
          {"workArea", {{"width", m.zone_largeur}, {"height", m.zone_hauteur}}},
          {"scaleFactor", m.echelle}};
}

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

class FenetreGtk : public Fenetre, public std::enable_shared_from_this<FenetreGtk> {
 public:
  FenetreGtk(ApplicationGtk& app, std::string label) : app_(app), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }

  void afficher() override {
    requete([](FenetreGtk& f) { gtk_widget_show(GTK_WIDGET(f.win)); });
  }
  void masquer() override {
    requete([](FenetreGtk& f) { gtk_widget_hide(GTK_WIDGET(f.win)); });
  }
  void restaurer() override {
    requete([](FenetreGtk& f) { gtk_window_deiconify(f.win); });
  }
  void donner_focus() override {
    requete([](FenetreGtk& f) { f.focus_maintenant(); });
  }
  void regler_taille(Taille t) override {
    requete([t](FenetreGtk& f) { f.taille_maintenant(t); });
  }
  void regler_taille_min(std::optional<Taille> t) override {
    requete([t](FenetreGtk& f) {
      f.min = t;
      f.appliquer_limites();
    });
  }
  void regler_taille_max(std::optional<Taille> t) override {
    requete([t](FenetreGtk& f) {
      f.max = t;
      f.appliquer_limites();
    });
  }
  void regler_position(double x, double y) override {
    requete([x, y](FenetreGtk& f) {
      gtk_window_move(f.win, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    });
  }
  void centrer() override {
    requete([](FenetreGtk& f) { f.centrer_maintenant(); });
  }
  void regler_toujours_au_dessus(bool oui) override {
    requete([oui](FenetreGtk& f) {
      f.au_dessus = oui;
      gtk_window_set_keep_above(f.win, oui);
    });
  }
  void regler_redimensionnable(bool oui) override {
    requete([oui](FenetreGtk& f) { f.redimensionnable_maintenant(oui); });
  }
  void regler_hors_barre_des_taches(bool oui) override {
    requete([oui](FenetreGtk& f) {
      gtk_window_set_skip_taskbar_hint(f.win, oui);
      gtk_window_set_skip_pager_hint(f.win, oui);
    });
  }
  void regler_decorations(bool oui) override {
    requete([oui](FenetreGtk& f) { gtk_window_set_decorated(f.win, oui); });
  }
  void quitter_plein_ecran() override {
    requete([](FenetreGtk& f) { gtk_window_unfullscreen(f.win); });
  }
  void autoriser_plein_ecran(bool oui) override {
    requete([oui](FenetreGtk& f) { f.plein_ecran_autorise = oui; });
  }

  Tache<bool> est_visible() override {
    return question([](FenetreGtk& f) { return gtk_widget_get_visible(GTK_WIDGET(f.win)) != 0; });
  }
  Tache<bool> a_le_focus() override {
    return question([](FenetreGtk& f) { return gtk_window_is_active(f.win) != 0; });
  }
  Tache<bool> est_plein_ecran() override {
    return question([](FenetreGtk& f) { return (f.etat & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
  }
  Tache<std::optional<Moniteur>> moniteur_courant() override {
    return question_moniteur([](FenetreGtk& f) { return f.moniteur_courant_maintenant(); });
  }
  Tache<std::optional<Moniteur>> moniteur_principal() override {
    return question_moniteur([](FenetreGtk&) { return moniteur_principal_maintenant(); });
  }

  Tache<Resultat<void>> naviguer(std::string url) override;
  Tache<Resultat<void>> executer_script(std::string script) override;

  void sur_evenement(GestionnaireEvenementFenetre g) override {
    requete([g = std::move(g)](FenetreGtk& f) { f.gest_evenement = g; });
  }

  // --- main thread only below ---
  void focus_maintenant() {
    guint32 temps = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // Window managers refuse focus requests without a real server time.
    if (auto* gw = gtk_widget_get_window(GTK_WIDGET(win)); gw && GDK_IS_X11_WINDOW(gw)) {
      temps = gdk_x11_get_server_time(gw);
    }
#endif
    gtk_window_present_with_time(win, temps);
  }

  void taille_maintenant(Taille t) {
    taille_voulue = t;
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
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
          auto* s = static_cast<Suite*>(p);
          if (s->f->win) gtk_window_resize(s->f->win, s->l, s->h);
          return G_SOURCE_REMOVE;
        },
        new Suite{shared_from_this(), l, h}, [](gpointer p) { delete static_cast<Suite*>(p); });
  }

  // A window that may not be resized keeps GTK's resizable flag and gets equal
  // minimum and maximum sizes instead: GTK would otherwise size it from the web
  // view's natural size.
  void redimensionnable_maintenant(bool oui) {
    if (!oui && !taille_voulue) {
      int l = 0, h = 0;
      gtk_window_get_size(win, &l, &h);
      taille_voulue = Taille{double(l), double(h)};
    }
    redimensionnable = oui;
    appliquer_limites();
  }

  void appliquer_limites() {
    GdkGeometry g{};
    int masque = 0;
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

  void centrer_maintenant() {
    auto m = moniteur_courant_gdk();
    if (!m) m = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!m) return;
    GdkRectangle zone;
    gdk_monitor_get_workarea(m, &zone);
    int l = 0, h = 0;
    gtk_window_get_size(win, &l, &h);
    gtk_window_move(win, zone.x + (zone.width - l) / 2, zone.y + (zone.height - h) / 2);
  }

  GdkMonitor* moniteur_courant_gdk() {
    auto* gw = gtk_widget_get_window(GTK_WIDGET(win));
    if (!gw) return nullptr;
    return gdk_display_get_monitor_at_window(gdk_display_get_default(), gw);
  }
  std::optional<Moniteur> moniteur_courant_maintenant() {
    return moniteur_de(moniteur_courant_gdk());
  }
  static std::optional<Moniteur> moniteur_principal_maintenant() {
    auto* d = gdk_display_get_default();
    if (!d) return std::nullopt;
    auto* m = gdk_display_get_primary_monitor(d);
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    return moniteur_de(m);
  }

  ApplicationGtk& app_;
  std::string label_;
  GtkWindow* win = nullptr;  // null once destroyed
  GtkBox* boite = nullptr;
  WebKitWebView* vue = nullptr;
  bool redimensionnable = true;
  bool au_dessus = false;
  bool plein_ecran_autorise = true;
  bool zoom_clavier = false;
  std::optional<Taille> min, max, taille_voulue;
  // Until then a configure with another size asks for the wanted one again: a
  // busy window manager may apply a size against hints that have since changed.
  std::chrono::steady_clock::time_point imposer_jusqu_a{};
  GdkWindowState etat = GdkWindowState(0);
  GestionnaireNavigation navigation;
  GestionnaireNouvelleFenetre nouvelle_fenetre;
  GestionnaireEvenementFenetre gest_evenement;
  bool geste_dans_un_cadre = false;  // the user's last press or key went to a frame
  // Events the current page listens to (cleared when a new document starts).
  std::set<std::string> ecoutes;
  // The last primary press on the page, for a window drag started by the page.
  struct {
    guint bouton = 0;
    double x = 0, y = 0;
    guint32 temps = 0;
  } appui;

 private:
  template <class F>
  void requete(F f);
  template <class F>
  Tache<bool> question(F f);
  template <class F>
  Tache<std::optional<Moniteur>> question_moniteur(F f);
};

// Main-thread queue: work posted from other threads runs in the order posted.
class FilePrincipale {
 public:
  void poster(std::function<void()> f) {
    std::lock_guard l(m_);
    file_.push_back(std::move(f));
    if (!programmee_) {
      programmee_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &FilePrincipale::vider, this, nullptr);
    }
  }

 private:
  static gboolean vider(gpointer p) {
    auto* self = static_cast<FilePrincipale*>(p);
    std::deque<std::function<void()>> lot;
    {
      std::lock_guard l(self->m_);
      lot.swap(self->file_);
      self->programmee_ = false;
    }
    for (auto& f : lot) f();
    return G_SOURCE_REMOVE;
  }
  std::mutex m_;
  std::deque<std::function<void()>> file_;
  bool programmee_ = false;
};

class ApplicationGtk : public ApplicationBureau {
 public:
  ApplicationGtk(boost::asio::any_io_executor ex, Contexte ctx) : ex_(std::move(ex)) {
    contexte_ = std::move(ctx);
    fil_principal_ = std::this_thread::get_id();
  }

  void sur_fil_principal(std::function<void()> f) override {
    if (est_fil_principal()) {
      f();
    } else {
      file_.poster(std::move(f));
    }
  }
  bool est_fil_principal() const override { return std::this_thread::get_id() == fil_principal_; }

  std::shared_ptr<Fenetre> fenetre(std::string_view label) const override {
    std::lock_guard l(m_fenetres_);
    auto it = fenetres_.find(label);
    return it == fenetres_.end() ? nullptr : it->second;
  }

  Tache<Resultat<std::shared_ptr<Fenetre>>> creer_fenetre(DemandeFenetre d) override {
    using R = Resultat<std::shared_ptr<Fenetre>>;
    if (!reserver(d.config.label)) co_return R::erreur(texte_label_pris(d.config.label));
    auto self = std::static_pointer_cast<ApplicationGtk>(shared_from_this());
    // Named callables and awaitables: g++ 12 mishandles non-trivial temporaries
    // inside co_await expressions.
    auto travail = [self, d = std::move(d)]() mutable {
      return self->construire_fenetre(std::move(d));
    };
    auto attente = sur_fil_principal_attendre(std::move(travail), boost::asio::use_awaitable);
    auto r = co_await std::move(attente);
    co_return r;
  }

  void emettre(const std::string& nom, const json& charge) override {
    auto script = "window.__ZOLT__&&window.__ZOLT__.__recevoir(" +
                  json{{"event", nom}, {"payload", charge}}.dump(-1, ' ', false,
                                                                 json::error_handler_t::replace) +
                  ")";
    sur_fil_principal([this, nom, script] {
      for (auto& f : toutes_les_fenetres()) {
        if (f->vue && f->ecoutes.count(nom)) {
          webkit_web_view_evaluate_javascript(f->vue, script.c_str(), -1, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
        }
      }
    });
  }

  Resultat<void> ouvrir_url(const std::string& url) override {
    if (!ouvreur_) return Resultat<void>::erreur("aucun service d'ouverture de liens");
    return ouvreur_->ouvrir(url);
  }

  void quitter(int code) override {
    sur_fil_principal([this, code] {
      code_ = code;
      if (boucle_) g_main_loop_quit(boucle_);
    });
  }

  const Contexte& contexte() const override { return contexte_; }
  boost::asio::any_io_executor executeur() const override { return ex_; }

  int executer(RappelExecution rappel) override;
  void evenement_menu(const std::string& id) override {
    for (auto& g : menus_) g(*this, id);
  }

  // --- set by the builder ---
  std::shared_ptr<OuvreurNavigateur> ouvreur_;
  Distributeur distributeur_;
  std::vector<GestionnaireMenu> menus_;
  Preparation preparation_;
  RappelInstance rappel_instance_;
  std::vector<std::function<void(Fenetre&)>> creations_;  // main thread
  std::unique_ptr<InstanceUnique> instance_;
  WebKitWebContext* web_ = nullptr;

  // --- main thread ---
  Resultat<std::shared_ptr<Fenetre>> construire_fenetre(DemandeFenetre d);
  void traiter_message(FenetreGtk& f, JSCValue* valeur, WebKitScriptMessageReply* reponse);
  void operation_integree(FenetreGtk& appelante, const std::string& nom, const json& args,
                          const Reponse& r);
  void fenetre_detruite(FenetreGtk& f);
  void demande_sortie(int code);

  std::vector<std::shared_ptr<FenetreGtk>> toutes_les_fenetres() const {
    std::lock_guard l(m_fenetres_);
    std::vector<std::shared_ptr<FenetreGtk>> r;
    for (auto& [_, f] : fenetres_) r.push_back(f);
    return r;
  }

 private:
  static std::string texte_label_pris(const std::string& label) {
    return "une fenêtre nommée « " + label + " » existe déjà";
  }
  bool reserver(const std::string& label) {
    std::lock_guard l(m_fenetres_);
    if (fenetres_.count(label) || reservees_.count(label)) return false;
    reservees_.insert(label);
    return true;
  }

  boost::asio::any_io_executor ex_;
  Contexte contexte_;
  std::thread::id fil_principal_;
  FilePrincipale file_;
  mutable std::mutex m_fenetres_;
  std::map<std::string, std::shared_ptr<FenetreGtk>, std::less<>> fenetres_;
  std::set<std::string> reservees_;
  // Destroyed windows stay allocated: late signals and queued work still point at them.
  std::vector<std::shared_ptr<FenetreGtk>> detruites_;
  GMainLoop* boucle_ = nullptr;
  int code_ = 0;
  RappelExecution rappel_;
};

template <class F>
void FenetreGtk::requete(F f) {
  app_.sur_fil_principal([self = shared_from_this(), f = std::move(f)]() mutable {
    if (self->win) f(*self);
  });
}

template <class F>
Tache<bool> FenetreGtk::question(F f) {
  auto self = shared_from_this();
  auto travail = [self, f]() -> bool { return self->win ? f(*self) : false; };
  auto attente = app_.sur_fil_principal_attendre(std::move(travail), boost::asio::use_awaitable);
  bool r = co_await std::move(attente);
  co_return r;
}

template <class F>
Tache<std::optional<Moniteur>> FenetreGtk::question_moniteur(F f) {
  auto self = shared_from_this();
  auto travail = [self, f]() -> std::optional<Moniteur> {
    return self->win ? f(*self) : std::optional<Moniteur>();
  };
  auto attente = app_.sur_fil_principal_attendre(std::move(travail), boost::asio::use_awaitable);
  auto r = co_await std::move(attente);
  co_return r;
}

Tache<Resultat<void>> FenetreGtk::naviguer(std::string url) {
  auto self = shared_from_this();
  auto travail = [self, url]() -> Resultat<void> {
    if (!self->vue) return Resultat<void>::erreur("la fenêtre " + self->label_ + " n'existe plus");
    if (url.empty()) return Resultat<void>::erreur("adresse vide");
    webkit_web_view_load_uri(self->vue, url.c_str());
    return Resultat<void>::succes();
  };
  auto attente = app_.sur_fil_principal_attendre(std::move(travail), boost::asio::use_awaitable);
  auto r = co_await std::move(attente);
  co_return r;
}

Tache<Resultat<void>> FenetreGtk::executer_script(std::string script) {
  auto self = shared_from_this();
  auto lanceur = [self, script](std::function<void(Resultat<void>)> fin) {
    if (!self->vue) {
      fin(Resultat<void>::erreur("la fenêtre " + self->label_ + " n'existe plus"));
      return;
    }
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

// --- GTK and WebKit signal handlers ---

gboolean sur_suppression(GtkWidget*, GdkEvent*, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  EvenementFenetre e(EvenementFenetre::Type::DemandeFermeture);
  if (f->gest_evenement) f->gest_evenement(e);
  return e.empeche() ? TRUE : FALSE;
}

void sur_destruction(GtkWidget*, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  f->app_.fenetre_detruite(*f);
}

gboolean sur_focus(GtkWidget*, GdkEventFocus* e, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  EvenementFenetre ev(e->in ? EvenementFenetre::Type::Focus : EvenementFenetre::Type::PerteFocus);
  if (f->gest_evenement) f->gest_evenement(ev);
  return FALSE;
}

gboolean sur_configuration(GtkWidget*, GdkEventConfigure* e, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  if (f->taille_voulue && std::chrono::steady_clock::now() < f->imposer_jusqu_a) {
    int l = static_cast<int>(std::lround(f->taille_voulue->largeur));
    int h = static_cast<int>(std::lround(f->taille_voulue->hauteur));
    if (e->width != l || e->height != h) gtk_window_resize(f->win, l, h);
  }
  return FALSE;
}

gboolean sur_etat(GtkWidget*, GdkEventWindowState* e, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  f->etat = e->new_window_state;
  // The window manager (a key binding, say) cannot put it in full screen either.
  if ((e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) && !f->plein_ecran_autorise) {
    gtk_window_unfullscreen(f->win);
  }
  return FALSE;
}

gboolean sur_touche(GtkWidget*, GdkEventKey* e, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  if (!f->zoom_clavier || !(e->state & GDK_CONTROL_MASK) || !f->vue) return FALSE;
  double z = webkit_web_view_get_zoom_level(f->vue);
  switch (e->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      z = std::min(z * 1.2, 5.0);
      break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      z = std::max(z / 1.2, 0.2);
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      z = 1.0;
      break;
    default:
      return FALSE;
  }
  webkit_web_view_set_zoom_level(f->vue, z);
  return TRUE;
}

gboolean sur_appui(GtkWidget*, GdkEventButton* e, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  if (e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS) {
    f->appui.bouton = e->button;
    f->appui.x = e->x_root;
    f->appui.y = e->y_root;
    f->appui.temps = e->time;
  }
  return FALSE;
}

// A drop from anywhere but the page itself (another program, another window) would make the web
// view load what was dropped: it is refused before the web view sees it.
gboolean sur_survol_depot(GtkWidget* vue, GdkDragContext* c, gint, gint, guint temps, gpointer) {
  if (gtk_drag_get_source_widget(c) == vue) return FALSE;
  gdk_drag_status(c, static_cast<GdkDragAction>(0), temps);
  return TRUE;
}

gboolean sur_depot(GtkWidget* vue, GdkDragContext* c, gint, gint, guint temps, gpointer) {
  if (gtk_drag_get_source_widget(c) == vue) return FALSE;
  gtk_drag_finish(c, FALSE, FALSE, temps);
  return TRUE;
}

gboolean sur_plein_ecran(WebKitWebView* vue, gpointer p) {
  if (static_cast<FenetreGtk*>(p)->plein_ecran_autorise) return FALSE;
  // TRUE keeps the window as it is; the page, which would otherwise believe
  // itself in full screen, is told to leave it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer v) -> gboolean {
        webkit_web_view_evaluate_javascript(
            WEBKIT_WEB_VIEW(v),
            "document.fullscreenElement && document.exitFullscreen ? document.exitFullscreen()"
            " : document.webkitExitFullscreen && document.webkitExitFullscreen();",
            -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(vue), g_object_unref);
  return TRUE;
}

gboolean sur_decision(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                      gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  auto* requete = webkit_navigation_action_get_request(action);
  std::string url = requete ? webkit_uri_request_get_uri(requete) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (f->nouvelle_fenetre) f->nouvelle_fenetre(url);
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  bool geste = webkit_navigation_action_is_user_gesture(action);
  if (f->navigation && !f->navigation({url, !(geste && f->geste_dans_un_cadre), geste})) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  return FALSE;
}

gboolean sur_geste(WebKitUserContentManager*, JSCValue* dans_la_page,
                   WebKitScriptMessageReply* reponse, gpointer p) {
  static_cast<FenetreGtk*>(p)->geste_dans_un_cadre = !jsc_value_to_boolean(dans_la_page);
  auto* rien = jsc_value_new_null(jsc_value_get_context(dans_la_page));
  webkit_script_message_reply_return_value(reponse, rien);
  g_object_unref(rien);
  return TRUE;
}

GtkWidget* sur_creation(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  auto* requete = webkit_navigation_action_get_request(action);
  if (f->nouvelle_fenetre) f->nouvelle_fenetre(requete ? webkit_uri_request_get_uri(requete) : "");
  return nullptr;  // no page ever opens a window of its own
}

void sur_chargement(WebKitWebView*, WebKitLoadEvent e, gpointer p) {
  if (e == WEBKIT_LOAD_COMMITTED) static_cast<FenetreGtk*>(p)->ecoutes.clear();
}

void sur_message(WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* reponse,
                 gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  f->app_.traiter_message(*f, valeur, reponse);
}

void servir_schema(WebKitURISchemeRequest* requete, gpointer p) {
  auto* app = static_cast<ApplicationGtk*>(p);
  ReponseFichier r;
  if (origine_de(webkit_uri_scheme_request_get_uri(requete)) == Origine::Embarquee) {
    r = servir_fichier(app->contexte(), webkit_uri_scheme_request_get_path(requete));
  } else {
    r = ReponseFichier{404, "text/plain", "introuvable", {}};
  }
  auto* octets = g_bytes_new(r.corps.data(), r.corps.size());
  auto* flux = g_memory_input_stream_new_from_bytes(octets);
  auto* rep = webkit_uri_scheme_response_new(flux, static_cast<gint64>(r.corps.size()));
  webkit_uri_scheme_response_set_status(rep, static_cast<guint>(r.statut),
                                        r.statut == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(rep, r.type_mime.c_str());
  auto* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (r.csp) soup_message_headers_append(entetes, "Content-Security-Policy", r.csp->c_str());
  webkit_uri_scheme_response_set_http_headers(rep, entetes);
  webkit_uri_scheme_request_finish_with_response(requete, rep);
  g_object_unref(rep);
  g_object_unref(flux);
  g_bytes_unref(octets);
}

// --- ApplicationGtk ---

Resultat<std::shared_ptr<Fenetre>> ApplicationGtk::construire_fenetre(DemandeFenetre d) {
  using R = Resultat<std::shared_ptr<Fenetre>>;
  const auto& c = d.config;
  auto f = std::make_shared<FenetreGtk>(*this, c.label);
  f->navigation = std::move(d.navigation);
  f->nouvelle_fenetre = std::move(d.nouvelle_fenetre);
  f->zoom_clavier = c.zoom_clavier;
  f->redimensionnable = c.redimensionnable;
  f->au_dessus = c.toujours_au_dessus;
  f->min = c.taille_min;
  f->max = c.taille_max;

  auto* ucm = webkit_user_content_manager_new();
  for (const auto& s : contexte_.scripts_pont) {
    auto* script =
        webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  // The message handler lives in a script world of its own, reached only by the
  // relay injected in the top frame: a frame of another origin inside a page
  // cannot post to it and borrow the page's origin.
  auto* relais = webkit_user_script_new_for_world(
      script_relais, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, monde_pont, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, relais);
  webkit_user_script_unref(relais);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zolt", monde_pont);
  g_signal_connect(ucm, "script-message-with-reply-received::zolt", G_CALLBACK(sur_message),
                   f.get());
  auto* gestes = webkit_user_script_new_for_world(
      script_gestes, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, monde_gestes, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, gestes);
  webkit_user_script_unref(gestes);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zoltGeste",
                                                                         monde_gestes);
  g_signal_connect(ucm, "script-message-with-reply-received::zoltGeste", G_CALLBACK(sur_geste),
                   f.get());

  auto* vue = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_,
                                           "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  if (!vue) {
    std::lock_guard l(m_fenetres_);
    reservees_.erase(c.label);
    return R::erreur("impossible de créer la vue web de « " + c.label + " »");
  }
  auto* reglages = webkit_web_view_get_settings(vue);
  webkit_settings_set_hardware_acceleration_policy(reglages,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(reglages, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(reglages, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(reglages, FALSE);

  auto* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  f->win = win;
  f->vue = vue;
  gtk_window_set_title(win, c.titre.c_str());
  gtk_window_set_role(win, c.label.c_str());
  // A vertical box, so that a menu bar can go above the web view.
  f->boite = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(f->boite, GTK_WIDGET(vue), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(f->boite));
  int l = static_cast<int>(std::lround(c.taille.largeur));
  int h = static_cast<int>(std::lround(c.taille.hauteur));
  gtk_window_set_default_size(win, l, h);
  f->taille_voulue = c.taille;
  f->appliquer_limites();
  gtk_window_set_decorated(win, c.decorations);
  gtk_window_set_deletable(win, c.fermable);
  gtk_window_set_keep_above(win, c.toujours_au_dessus);
  gtk_window_set_skip_taskbar_hint(win, c.hors_barre_des_taches);
  gtk_window_set_skip_pager_hint(win, c.hors_barre_des_taches);
  gtk_window_set_focus_on_map(win, c.focus);
  // The installed theme icon, named by the identifier, gives every size; else the built-in one.
  const auto& id = contexte_.identite.identifiant;
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), id.c_str())) {
    gtk_window_set_icon_name(win, id.c_str());
  } else if (contexte_.icone_rgba.size() == 32 * 32 * 4) {
    auto* octets = g_bytes_new_static(contexte_.icone_rgba.data(), contexte_.icone_rgba.size());
    auto* icone = gdk_pixbuf_new_from_bytes(octets, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(win, icone);
    g_object_unref(icone);
    g_bytes_unref(octets);
  }

  g_signal_connect(win, "delete-event", G_CALLBACK(sur_suppression), f.get());
  g_signal_connect(win, "destroy", G_CALLBACK(sur_destruction), f.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(sur_focus), f.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(sur_focus), f.get());
  g_signal_connect(win, "window-state-event", G_CALLBACK(sur_etat), f.get());
  g_signal_connect(win, "configure-event", G_CALLBACK(sur_configuration), f.get());
  g_signal_connect(win, "key-press-event", G_CALLBACK(sur_touche), f.get());
  g_signal_connect(vue, "button-press-event", G_CALLBACK(sur_appui), f.get());
  g_signal_connect(vue, "enter-fullscreen", G_CALLBACK(sur_plein_ecran), f.get());
  g_signal_connect(vue, "decide-policy", G_CALLBACK(sur_decision), f.get());
  g_signal_connect(vue, "create", G_CALLBACK(sur_creation), f.get());
  g_signal_connect(vue, "load-changed", G_CALLBACK(sur_chargement), f.get());
  g_signal_connect(vue, "drag-motion", G_CALLBACK(sur_survol_depot), nullptr);
  g_signal_connect(vue, "drag-drop", G_CALLBACK(sur_depot), nullptr);

  {
    std::lock_guard l(m_fenetres_);
    reservees_.erase(c.label);
    fenetres_.emplace(c.label, f);
  }
  gtk_widget_show(GTK_WIDGET(vue));
  gtk_widget_show(GTK_WIDGET(f->boite));
  for (auto& rappel : creations_) rappel(*f);
  if (c.maximisee) gtk_window_maximize(win);
  if (c.plein_ecran) gtk_window_fullscreen(win);
  // Realised at once, so that a hidden window already exists for the window
  // system and answers monitor queries.
  gtk_widget_realize(GTK_WIDGET(win));
  if (c.visible) gtk_widget_show(GTK_WIDGET(win));

  std::string url = c.externe ? c.page
                              : std::string(schema_embarque) + "://" + std::string(hote_embarque) +
                                    "/" + (c.page.starts_with("/") ? c.page.substr(1) : c.page);
  webkit_web_view_load_uri(vue, url.c_str());
  return R::ok(f);
}

void ApplicationGtk::fenetre_detruite(FenetreGtk& f) {
  bool derniere = false;
  {
    std::lock_guard l(m_fenetres_);
    auto it = fenetres_.find(f.label_);
    if (it != fenetres_.end() && it->second.get() == &f) {
      detruites_.push_back(it->second);
      fenetres_.erase(it);
    }
    derniere = fenetres_.empty();
  }
  f.win = nullptr;
  f.boite = nullptr;
  f.vue = nullptr;
  if (derniere) demande_sortie(0);
}

void ApplicationGtk::demande_sortie(int code) {
  EvenementExecution e(EvenementExecution::Type::DemandeSortie, code);
  if (rappel_) rappel_(*this, e);
  if (!e.empeche()) quitter(code);
}

void ApplicationGtk::traiter_message(FenetreGtk& f, JSCValue* valeur,
                                     WebKitScriptMessageReply* brute) {
  webkit_script_message_reply_ref(brute);
  auto* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(valeur)));
  // The page's promise gets a JSON envelope; the bridge script unwraps it.
  auto envoi = [this, brute, ctx](bool ok, nlohmann::ordered_json v) {
    using oj = nlohmann::ordered_json;
    auto texte = (ok ? oj{{"ok", true}, {"valeur", std::move(v)}}
                     : oj{{"ok", false}, {"erreur", std::move(v)}})
                     .dump(-1, ' ', false, oj::error_handler_t::replace);
    sur_fil_principal([brute, ctx, texte] {
      auto* js = jsc_value_new_string(ctx, texte.c_str());
      webkit_script_message_reply_return_value(brute, js);
      g_object_unref(js);
      webkit_script_message_reply_unref(brute);
      g_object_unref(ctx);
    });
  };

  std::string nom;
  json args = json::object();
  if (jsc_value_is_string(valeur)) {
    char* s = jsc_value_to_string(valeur);
    try {
      auto m = json_borne::lire(s).value_or(json());
      nom = m.at("cmd").get<std::string>();
      if (m.contains("args") && m["args"].is_object()) args = m["args"];
    } catch (const std::exception&) {
    }
    g_free(s);
  }
  Reponse r(nom, envoi);
  if (nom.empty()) {
    r.rejeter("appel mal formé");
    return;
  }
  const char* uri = f.vue ? webkit_web_view_get_uri(f.vue) : nullptr;
  Appelant appelant{f.label_, f.label_, uri ? origine_de(uri) : Origine::Distante};
  auto verdict = verifier_appel(contexte_.permissions, nom, appelant);
  if (!verdict) {
    r.rejeter(verdict.erreur());
    return;
  }
  if (est_operation_integree(nom)) {
    operation_integree(f, nom, args, r);
    return;
  }
  if (!distributeur_) {
    r.rejeter("commande inconnue : " + nom);
    return;
  }
  // A dispatcher that throws must not take the event loop down: the call fails.
  try {
    distributeur_(*this, Appel{nom, std::move(args), f.label_, f.label_, appelant.origine, r});
  } catch (const std::exception& e) {
    r.rejeter(e.what());
  } catch (...) {
    r.rejeter("la commande " + nom + " a échoué");
  }
}

void ApplicationGtk::operation_integree(FenetreGtk& appelante, const std::string& nom,
                                        const json& args, const Reponse& r) {
  // Window operations act on the calling window, or on the one named by "label".
  std::shared_ptr<FenetreGtk> cible = appelante.shared_from_this();
  if (args.contains("label") && args["label"].is_string()) {
    std::lock_guard l(m_fenetres_);
    auto it = fenetres_.find(args["label"].get<std::string>());
    cible = it == fenetres_.end() ? nullptr : it->second;
  }
  auto& id = contexte_.identite;
  if (nom.starts_with("window.") && (!cible || !cible->win)) {
    r.rejeter("fenêtre introuvable");
    return;
  }
  auto nombre = [&](const char* cle) {
    return args.contains(cle) && args[cle].is_number() ? args[cle].get<double>() : 0.0;
  };
  auto* w = cible ? cible->win : nullptr;
  auto* gw = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
  int echelle = w ? gtk_widget_get_scale_factor(GTK_WIDGET(w)) : 1;

  if (nom == "window.show") {
    gtk_widget_show(GTK_WIDGET(w));
  } else if (nom == "window.hide") {
    gtk_widget_hide(GTK_WIDGET(w));
  } else if (nom == "window.setFocus") {
    cible->focus_maintenant();
  } else if (nom == "window.setPosition") {
    gtk_window_move(w, static_cast<int>(nombre("x")), static_cast<int>(nombre("y")));
  } else if (nom == "window.center") {
    cible->centrer_maintenant();
  } else if (nom == "window.startDragging") {
    if (!cible->appui.bouton) return r.rejeter("aucun appui en cours");
    gtk_window_begin_move_drag(w, static_cast<gint>(cible->appui.bouton),
                               static_cast<gint>(cible->appui.x), static_cast<gint>(cible->appui.y),
                               cible->appui.temps);
  } else if (nom == "window.toggleMaximize") {
    if (cible->etat & GDK_WINDOW_STATE_MAXIMIZED) {
      gtk_window_unmaximize(w);
    } else if (cible->redimensionnable) {
      gtk_window_maximize(w);
    }
  } else if (nom == "window.close") {
    gtk_window_close(w);
  } else if (nom == "window.minimize") {
    gtk_window_iconify(w);
  } else if (nom == "window.setAlwaysOnTop") {
    cible->au_dessus = args.value("alwaysOnTop", false);
    gtk_window_set_keep_above(w, cible->au_dessus);
  } else if (nom == "window.isVisible") {
    return r.resoudre(gtk_widget_get_visible(GTK_WIDGET(w)) != 0);
  } else if (nom == "window.isFocused") {
    return r.resoudre(gtk_window_is_active(w) != 0);
  } else if (nom == "window.isFullscreen") {
    return r.resoudre((cible->etat & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  } else if (nom == "window.isMaximized") {
    return r.resoudre((cible->etat & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  } else if (nom == "window.isMinimized") {
    return r.resoudre((cible->etat & GDK_WINDOW_STATE_ICONIFIED) != 0);
  } else if (nom == "window.isDecorated") {
    return r.resoudre(gtk_window_get_decorated(w) != 0);
  } else if (nom == "window.isResizable") {
    return r.resoudre(cible->redimensionnable);
  } else if (nom == "window.isAlwaysOnTop") {
    return r.resoudre(cible->au_dessus);
  } else if (nom == "window.isClosable") {
    return r.resoudre(gtk_window_get_deletable(w) != 0);
  } else if (nom == "window.isMaximizable" || nom == "window.isMinimizable" ||
             nom == "window.isEnabled") {
    return r.resoudre(true);
  } else if (nom == "window.title") {
    const char* t = gtk_window_get_title(w);
    return r.resoudre(t ? t : "");
  } else if (nom == "window.scaleFactor") {
    return r.resoudre(echelle);
  } else if (nom == "window.innerSize" || nom == "window.outerSize") {
    int l = 0, h = 0;
    gtk_window_get_size(w, &l, &h);
    if (nom == "window.outerSize" && gw) {
      GdkRectangle cadre;
      gdk_window_get_frame_extents(gw, &cadre);
      l = cadre.width;
      h = cadre.height;
    }
    return r.resoudre(json{{"width", l * echelle}, {"height", h * echelle}});
  } else if (nom == "window.innerPosition" || nom == "window.outerPosition") {
    int x = 0, y = 0;
    if (gw && nom == "window.innerPosition") gdk_window_get_origin(gw, &x, &y);
    if (gw && nom == "window.outerPosition") gdk_window_get_root_origin(gw, &x, &y);
    return r.resoudre(json{{"x", x * echelle}, {"y", y * echelle}});
  } else if (nom == "window.currentMonitor" || nom == "window.primaryMonitor") {
    auto m = nom == "window.currentMonitor" ? cible->moniteur_courant_maintenant()
                                            : FenetreGtk::moniteur_principal_maintenant();
    return r.resoudre(m ? moniteur_json(*m) : json());
  } else if (nom == "window.getAll") {
    json labels = json::array();
    for (auto& f : toutes_les_fenetres()) labels.push_back(f->label_);
    return r.resoudre(labels);
  } else if (nom == "event.listen" || nom == "event.unlisten") {
    auto evt = args.value("event", std::string());
    if (evt.empty()) return r.rejeter("nom d'événement manquant");
    if (nom == "event.listen") {
      appelante.ecoutes.insert(evt);
    } else {
      appelante.ecoutes.erase(evt);
    }
  } else if (nom == "event.emit") {
    emettre(args.value("event", std::string()), args.value("payload", json()));
  } else if (nom == "event.emitTo") {
    std::lock_guard l(m_fenetres_);
    auto it = fenetres_.find(args.value("target", std::string()));
    auto evt = args.value("event", std::string());
    if (it != fenetres_.end() && it->second->vue && it->second->ecoutes.count(evt)) {
      auto script = "window.__ZOLT__&&window.__ZOLT__.__recevoir(" +
                    json{{"event", evt}, {"payload", args.value("payload", json())}}.dump() + ")";
      webkit_web_view_evaluate_javascript(it->second->vue, script.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  } else if (nom == "app.name") {
    return r.resoudre(id.nom);
  } else if (nom == "app.version") {
    return r.resoudre(id.version);
  } else if (nom == "app.identifier") {
    return r.resoudre(id.identifiant);
  } else if (nom == "app.shellVersion") {
    return r.resoudre(std::to_string(webkit_get_major_version()) + "." +
                      std::to_string(webkit_get_minor_version()) + "." +
                      std::to_string(webkit_get_micro_version()));
  } else if (nom == "webview.setZoom") {
    if (appelante.vue) webkit_web_view_set_zoom_level(appelante.vue, nombre("value"));
  } else if (nom == "opener.openUrl") {
    auto res = ouvrir_url(args.value("url", std::string()));
    if (!res) return r.rejeter(res.erreur());
  } else {
    return r.rejeter("opération non prise en charge : " + nom);
  }
  r.resoudre(nullptr);
}

int ApplicationGtk::executer(RappelExecution rappel) {
  rappel_ = std::move(rappel);
  boucle_ = g_main_loop_new(nullptr, FALSE);
  // The context's windows, then set-up, once the loop runs.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) -> gboolean {
        auto* self = static_cast<ApplicationGtk*>(p);
        for (const auto& c : self->contexte_.fenetres) {
          if (!self->reserver(c.label)) continue;
          auto f = self->construire_fenetre(DemandeFenetre{c, {}, {}});
          if (!f) {
            std::cerr << f.erreur() << "\n";
            self->code_ = 1;
            g_main_loop_quit(self->boucle_);
            return G_SOURCE_REMOVE;
          }
        }
        if (self->instance_) {
          self->instance_->ecouter(self->ex_, [self](Transmission t) {
            if (!self->rappel_instance_) return;
            try {
              self->rappel_instance_(*self, std::move(t.arguments), std::move(t.dossier));
            } catch (const std::exception& e) {
              std::cerr << "instance unique : " << e.what() << "\n";
            }
          });
        }
        if (self->preparation_) {
          auto r = self->preparation_(*self);
          if (!r) {
            std::cerr << r.erreur() << "\n";
            self->code_ = 1;
            g_main_loop_quit(self->boucle_);
            return G_SOURCE_REMOVE;
          }
        }
        EvenementExecution pret(EvenementExecution::Type::Pret);
        if (self->rappel_) self->rappel_(*self, pret);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(boucle_);
  EvenementExecution fin(EvenementExecution::Type::Sortie, code_);
  if (rappel_) rappel_(*this, fin);
  g_main_loop_unref(boucle_);
  boucle_ = nullptr;
  return code_;
}

class OuvreurSysteme : public OuvreurNavigateur {
 public:
  Resultat<void> ouvrir(const std::string& url) override {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      std::string texte = err ? err->message : "échec de l'ouverture";
      if (err) g_error_free(err);
      return Resultat<void>::erreur(texte);
    }
    return Resultat<void>::succes();
  }
};

}  // namespace

GtkWindow* fenetre_native(Fenetre& f) {
  auto* g = dynamic_cast<FenetreGtk*>(&f);
  return g ? g->win : nullptr;
}
GtkBox* boite_native(Fenetre& f) {
  auto* g = dynamic_cast<FenetreGtk*>(&f);
  return g ? g->boite : nullptr;
}
WebKitWebView* vue_native(Fenetre& f) {
  auto* g = dynamic_cast<FenetreGtk*>(&f);
  return g ? g->vue : nullptr;
}

bool plein_ecran_permis(Fenetre& f) {
  auto* g = dynamic_cast<FenetreGtk*>(&f);
  return g && g->plein_ecran_autorise;
}

void sur_chaque_fenetre(Application& app, std::function<void(Fenetre&)> f) {
  auto* a = dynamic_cast<ApplicationGtk*>(&app);
  if (!a) return;
  for (auto& fenetre : a->toutes_les_fenetres()) f(*fenetre);
  a->creations_.push_back(std::move(f));
}

void demander_sortie(Application& app, int code) {
  if (auto* a = dynamic_cast<ApplicationGtk*>(&app)) a->demande_sortie(code);
}

std::shared_ptr<OuvreurNavigateur> ouvreur_systeme() {
  return std::make_shared<OuvreurSysteme>();
}

struct Constructeur::Impl {
  boost::asio::any_io_executor ex;
  RappelInstance rappel_instance;
  std::function<void(const std::string&)> instance_seule;
  bool instance_voulue = false;
  std::shared_ptr<OuvreurNavigateur> ouvreur;
  Distributeur distributeur;
  std::vector<GestionnaireMenu> menus;
  Preparation preparation;
  std::vector<std::string> arguments;
};

Constructeur::Constructeur(boost::asio::any_io_executor runtime) : impl_(std::make_unique<Impl>()) {
  impl_->ex = std::move(runtime);
}
Constructeur::~Constructeur() = default;
Constructeur::Constructeur(Constructeur&&) noexcept = default;

Constructeur& Constructeur::instance_unique(RappelInstance rappel,
                                            std::function<void(const std::string&)> seul) {
  impl_->instance_voulue = true;
  impl_->rappel_instance = std::move(rappel);
  impl_->instance_seule = std::move(seul);
  return *this;
}
Constructeur& Constructeur::ouvreur_navigateur(std::shared_ptr<OuvreurNavigateur> o) {
  impl_->ouvreur = o ? std::move(o) : ouvreur_systeme();
  return *this;
}
Constructeur& Constructeur::commandes(Distributeur d) {
  impl_->distributeur = std::move(d);
  return *this;
}
Constructeur& Constructeur::menus(GestionnaireMenu g) {
  impl_->menus.push_back(std::move(g));
  return *this;
}
Constructeur& Constructeur::preparation(Preparation p) {
  impl_->preparation = std::move(p);
  return *this;
}
Constructeur& Constructeur::arguments(std::vector<std::string> a) {
  impl_->arguments = std::move(a);
  return *this;
}

Resultat<std::shared_ptr<ApplicationBureau>> Constructeur::construire(Contexte contexte) {
  using R = Resultat<std::shared_ptr<ApplicationBureau>>;
  std::unique_ptr<InstanceUnique> instance;
  if (impl_->instance_voulue) {
    std::error_code ec;
    auto dossier = std::filesystem::current_path(ec).string();
    auto pris = prendre_ou_transmettre(chemin_socket(contexte.identite.identifiant),
                                       Transmission{impl_->arguments, dossier});
    if (!pris) {
      std::cerr << "instance unique indisponible : " << pris.erreur() << "\n";
      if (impl_->instance_seule) impl_->instance_seule(pris.erreur());
    } else if (!pris.valeur()) {
      return R::ok(nullptr);  // handed over to the running instance
    } else {
      instance = std::move(pris.valeur());
    }
  }
  // Keep-above and skip-task-bar need X11; Wayland ignores them.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) {
    return R::erreur("impossible d'initialiser GTK : aucun affichage disponible");
  }
  // The windows' class is the identifier, which also names the desktop entry and the icon.
  gdk_set_program_class(contexte.identite.identifiant.c_str());
  auto app = std::make_shared<ApplicationGtk>(impl_->ex, std::move(contexte));
  app->ouvreur_ = impl_->ouvreur;
  app->distributeur_ = std::move(impl_->distributeur);
  app->menus_ = std::move(impl_->menus);
  app->preparation_ = std::move(impl_->preparation);
  app->rappel_instance_ = std::move(impl_->rappel_instance);
  app->instance_ = std::move(instance);
  for (auto& e : enregistrements_) e(*app);
  app->gerer<ServiceMenus>(creer_service_menus(*app));

  // One web context for every window; its cache under the application's identifier.
  const auto& id = app->contexte().identite.identifiant;
  // The folder the start-up purge removes: the same lookup, not GLib's own.
  auto dossier_cache = dossiers::cache_dir();
  auto cache =
      (dossier_cache ? dossier_cache->string() : std::string(g_get_user_cache_dir())) + "/" + id;
  auto donnees = std::string(g_get_user_data_dir()) + "/" + id;
  auto* gestion = webkit_website_data_manager_new("base-cache-directory", cache.c_str(),
                                                  "base-data-directory", donnees.c_str(), nullptr);
  app->web_ = webkit_web_context_new_with_website_data_manager(gestion);
  g_object_unref(gestion);
  webkit_web_context_register_uri_scheme(app->web_, std::string(schema_embarque).c_str(),
                                         servir_schema, app.get(), nullptr);
  return R::ok(app);
}

}  // namespace zolt::coquille
