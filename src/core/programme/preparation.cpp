#include "programme/preparation.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "fenetres/fenetre_full.hpp"
#include "fenetres/modes.hpp"
#include "lecture/centre_multimedia.hpp"
#include "programme/ouverture_session.hpp"
#include "programme/raccourcis.hpp"
#include "runtime.hpp"
#include "serveur/lancement.hpp"
#include "serveur/ligne_serveur.hpp"
#include "socle/etats_menus.hpp"
#include "socle/journal.hpp"
#include "socle/reglages.hpp"

namespace zolt::preparation {

namespace j = journal;
using coquille::Application;
using coquille::ElementMenu;
using runtime::Task;

namespace {

constexpr const char* kCible = "zolt_widget";

void lancer(Application& app, Task<void> tache) {
  boost::asio::co_spawn(app.executeur(), std::move(tache), boost::asio::detached);
}

Task<void> tache_open_web(std::shared_ptr<Application> app) {
  auto demarrage = demarrer_serveur_si_absent(app, false);
  co_await std::move(demarrage);
  auto mode = modes::set_full_mode(app, true);
  co_await std::move(mode);
}

Task<void> tache_mode(std::shared_ptr<Application> app, bool full) {
  auto mode = modes::set_full_mode(app, full);
  co_await std::move(mode);
}

Task<void> tache_session(std::shared_ptr<Application> app) {
  auto demarrage = demarrer_serveur_si_absent(app, false);
  co_await std::move(demarrage);
  auto rafraichir = rafraichir_menu_serveur(app);
  co_await std::move(rafraichir);
}

Task<void> tache_action_serveur(std::shared_ptr<Application> app) {
  auto action = executer_action_serveur(app);
  co_await std::move(action);
}

// The label of the window the icon acts on, then hide it or apply the mode.
Task<void> tache_icone(std::shared_ptr<Application> app, bool mode_enregistre) {
  auto requete = modes::full_mode_active(app);
  bool full = co_await std::move(requete);
  auto f = app->fenetre(full ? "full" : "main");
  bool visible = false;
  if (f) {
    auto question = f->est_visible();
    visible = co_await std::move(question);
  }
  if (visible) {
    f->masquer();
    co_return;
  }
  auto mode = modes::set_full_mode(app, mode_enregistre);
  co_await std::move(mode);
}

Resultat<std::shared_ptr<ElementMenu>> element(std::string id, std::string texte, bool actif) {
  return ElementMenu::creer(std::move(id), std::move(texte), actif);
}

}  // namespace

Resultat<void> preparer(Application& app, const Entrees& entrees) {
  using R = Resultat<void>;
  // `main` is only shown and hidden: a close request (Ctrl+W, the window manager's) hides it as
  // the page's close button does. Closed, it would be gone for the rest of the run, and with it
  // the program when it was the last window.
  if (auto main = app.fenetre("main")) {
    main->sur_evenement(fenetre_full::cacher_a_la_fermeture(main));
  }

  auto menus = coquille::service_menus(app);
  if (!menus) return R::erreur("aucun service de menus");

  // No activation policy on Linux: a program with windows has its place in the task bar.
  // The menu bar sits above the page of `full`.
  auto barre = barre_des_menus(app);
  if (!barre) return R::erreur(barre.erreur());
  if (auto r = menus->installer_barre_de_menus(barre.valeur(), "full"); !r) return r;

  // The plain items of the status-bar menu.
  auto quit = element("quit", "Quitter", true);
  auto open_web = element("open_web", "Fenêtre complète", true);
  auto open_mini = element("open_mini", "Mini-lecteur", true);
  auto choisir = element("choisir_serveur", "Choisir un serveur…", true);
  auto etat = element("etat_serveur", "Serveur : …", false);
  auto action = element("action_serveur", "Arrêter le serveur", false);
  for (auto* e : {&quit, &open_web, &open_mini, &choisir, &etat, &action}) {
    if (!*e) return R::erreur(e->erreur());
  }
  auto separateur = ElementMenu::separateur();

  // The start/stop action stands right after the server line.
  auto menu = coquille::Menu::creer(
      {etat.valeur(), separateur, open_web.valeur(), open_mini.valeur(), choisir.valeur()});
  menu->inserer(action.valeur(), 1);

  // The server line's items, kept up to date by the server monitor.
  auto menu_serveur = std::make_shared<MenuServeur>();
  menu_serveur->etat = etat.valeur();
  menu_serveur->action = action.valeur();
  app.gerer(menu_serveur);

  // The login item's tick shows whether its file exists now.
  auto session =
      ElementMenu::creer_case("ouverture_session", "Ouvrir Zolt Client à l'ouverture de session",
                              true, ouverture_session::active());
  if (!session) return R::erreur(session.erreur());
  menu->ajouter(session.valeur());
  app.gerer(std::make_shared<CaseOuvertureSession>(CaseOuvertureSession{session.valeur()}));

  // The start-server option's tick shows the stored option.
  auto demarrer =
      ElementMenu::creer_case("demarrer_serveur", "Démarrer le serveur Zolt s'il ne tourne pas",
                              true, reglages::lire_cfg_bool("demarrer_serveur_local", false));
  if (!demarrer) return R::erreur(demarrer.erreur());
  menu->ajouter(demarrer.valeur());
  app.gerer(std::make_shared<CaseDemarrageServeur>(CaseDemarrageServeur{demarrer.valeur()}));

  menu->ajouter(quit.valeur());

  // The icon's image is part of the program: one that does not decode is a defect.
  coquille::ConfigIcone icone;
  icone.id = "zolt-client";
  icone.png = entrees.icone_png;
  icone.modele = true;
  icone.infobulle = "Zolt Client";
  icone.menu = menu;
  icone.gestionnaire_menu = gestionnaire_barre_etat;
  icone.gestionnaire_icone = gestionnaire_icone;
  if (auto r = menus->creer_icone(std::move(icone)); !r) return R::erreur("tray icon");

  // Now Playing and the media keys, the server monitor, then the launch task (or, for a launch
  // by the login item, the session task, which shows no window).
  if (entrees.centre_multimedia) centre_multimedia::installer(app, entrees.centre_multimedia());
  lancer(app, surveiller_serveur(app.shared_from_this()));
  if (ouverture_session::lance_par_la_session(entrees.arguments)) {
    j::info(kCible, "ouvert_par_la_session_sans_fenetre");
    lancer(app, tache_session(app.shared_from_this()));
  } else {
    lancer(app, tache_de_lancement(app.shared_from_this()));
  }
  return R::succes();
}

void gestionnaire_barre_etat(Application& app, const std::string& id) {
  if (id == "quit") {
    app.quitter(0);
  } else if (id == "open_web") {
    lancer(app, tache_open_web(app.shared_from_this()));
  } else if (id == "open_mini") {
    lancer(app, tache_mode(app.shared_from_this(), false));
  } else if (id == "action_serveur") {
    lancer(app, tache_action_serveur(app.shared_from_this()));
  } else if (id == "demarrer_serveur") {
    auto c = app.etat<CaseDemarrageServeur>();
    if (!c) return;
    bool actif = c->element && c->element->coche();
    reglages::ecrire_cfg_bool("demarrer_serveur_local", actif);
    j::info(kCible, "option_demarrer_serveur_local", {j::booleen("actif", actif)});
  } else if (id == "ouverture_session") {
    auto c = app.etat<CaseOuvertureSession>();
    if (!c) return;
    bool voulu = c->element && c->element->coche();
    if (auto r = ouverture_session::regler(voulu); !r) {
      j::warn(kCible, "ouverture_session_non_reglee",
              {j::booleen("voulu", voulu), j::texte("error", r.erreur())});
    }
    bool reel = ouverture_session::active();
    if (c->element) c->element->regler_coche(reel);
    j::info(kCible, "ouverture_session", {j::booleen("voulu", voulu), j::booleen("reel", reel)});
  }
}

void gestionnaire_icone(coquille::IconeEtat& icone, const coquille::EvenementIcone& e) {
  using E = coquille::EvenementIcone;
  if (e.type != E::Type::Clic || e.bouton != E::Bouton::Gauche ||
      e.etat != E::EtatBouton::Relache) {
    return;
  }
  auto& app = icone.application();
  // Read now, at the click, as the mode to apply if nothing is visible.
  bool mode = reglages::saved_full_mode();
  lancer(app, tache_icone(app.shared_from_this(), mode));
}

}  // namespace zolt::preparation
