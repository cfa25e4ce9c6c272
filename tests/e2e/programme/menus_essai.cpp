// A small program that shows the shell's menus for the end-to-end tests: a menu
// bar for the window `full`, a status-bar icon with its menu. It prints one line
// per event on standard output and takes orders from a second launch of itself:
//
//   zolt-menus-essai                          first launch: main hidden, the menus
//   zolt-menus-essai montrer                  show main and give it the focus
//   zolt-menus-essai full URL                 open or show the window full (a close request hides
//   it) zolt-menus-essai forme_mini|forme_complete   shape full as the display modes do
//   zolt-menus-essai regler ID texte|actif|coche VALEUR   change an item from a task
//   zolt-menus-essai lire ID                  print an item's state
//   zolt-menus-essai etat LABEL               print whether a window shows, in full screen
//   zolt-menus-essai libelles LABEL           print the text each menu item of a window shows
//   zolt-menus-essai quitter CODE             end the first launch with CODE

#include <gtk/gtk.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "constructeur.hpp"
#include "contexte.hpp"
#include "icone_etat.hpp"
#include "menus.hpp"

using namespace zolt::coquille;

namespace {

// Builds two menu trees once during preparation, installs the bar on the window `full`, and
// creates a status icon twice with the same settings so the output shows what the second creation
// returns. After that the application runs, and each order from a second launch becomes a detached
// coroutine on the application's executor. Orders find items by id in the global `menus`, so they,
// `chercher` and the icon's menu handler all depend on `preparer` having filled it first. Output
// goes through `ecrire`, which holds a mutex so lines written from pool threads and from the main
// thread come out whole.
std::mutex m_sortie;
void ecrire(const std::string& ligne) {
  std::lock_guard l(m_sortie);
  std::cout << ligne << std::endl;
}

// The two trees built by `construire_menus`: the bar for `full` and the icon's menu. `preparer`
// hands these same shared_ptr values to the service.
struct Menus {
  std::shared_ptr<Menu> barre, etat;
};

// Makes an item that is enabled unless told otherwise, with an optional accelerator such as
// "CmdOrCtrl+J". It takes `valeur()` from the creation result directly.
std::shared_ptr<ElementMenu> element(std::string id, std::string texte, bool actif = true,
                                     std::optional<std::string> acc = std::nullopt) {
  return ElementMenu::creer(std::move(id), std::move(texte), actif, std::move(acc)).valeur();
}

Menus construire_menus() {
  using A = ActionPredefinie;
  // `p` makes an item bound to a predefined action with the given text. `sep` makes a separator.
  auto p = [](A a, const char* t) { return ElementMenu::predefini(a, t); };
  auto sep = [] { return ElementMenu::separateur(); };
  auto application = ElementMenu::sous_menu(
      "Zolt Client",
      {p(A::APropos, "À propos de Zolt Client"), sep(),
       element("choisir_serveur", "Choisir un serveur…"), sep(), p(A::Services, "Services"), sep(),
       p(A::Masquer, "Masquer Zolt Client"), p(A::MasquerLesAutres, "Masquer les autres"),
       p(A::ToutAfficher, "Tout afficher"), sep(), p(A::Quitter, "Quitter Zolt Client")});
  auto edition = ElementMenu::sous_menu(
      "Édition", {p(A::Annuler, "Annuler"), p(A::Retablir, "Rétablir"), sep(),
                  p(A::Couper, "Couper"), p(A::Copier, "Copier"), p(A::Coller, "Coller"),
                  p(A::ToutSelectionner, "Tout sélectionner")});
  auto lecture = ElementMenu::sous_menu(
      "Lecture", {element("lecture_pause", "Lecture / Pause (Espace)"),
                  element("piste_precedente", "Piste précédente", true, "CmdOrCtrl+J"),
                  element("piste_suivante", "Piste suivante", true, "CmdOrCtrl+K"),
                  element("volume_plus", "Monter le volume", true, "CmdOrCtrl+Up"),
                  element("volume_moins", "Baisser le volume", true, "CmdOrCtrl+Down")});
  auto aller =
      ElementMenu::sous_menu("Aller", {element("reculer", "Précédent", true, "CmdOrCtrl+["),
                                       element("avancer", "Suivant", true, "CmdOrCtrl+]"),
                                       element("rechercher", "Rechercher", true, "CmdOrCtrl+F")});
  auto presentation = ElementMenu::sous_menu(
      "Présentation",
      {element("basculer_mini", "Mini-lecteur / fenêtre complète", true, "CmdOrCtrl+Shift+M"),
       sep(), p(A::PleinEcran, "Plein écran")});
  auto fenetre = ElementMenu::sous_menu(
      "Fenêtre", {p(A::Minimiser, "Placer dans le Dock"), p(A::Maximiser, "Agrandir"), sep(),
                  p(A::FermerFenetre, "Fermer la fenêtre")});
  Menus m;
  // Six top-level submenus, kept in the order they are given here.
  m.barre = Menu::creer({application, edition, lecture, aller, presentation, fenetre});

  // `etat_serveur` is created disabled. So is `action_serveur` below.
  m.etat =
      Menu::creer({element("etat_serveur", "Serveur : …", false), sep(),
                   element("open_web", "Fenêtre complète"), element("open_mini", "Mini-lecteur"),
                   element("choisir_serveur", "Choisir un serveur…")});
  // Inserted at index 1 of [etat_serveur, sep, open_web, …], so it lands right after
  // `etat_serveur`.
  m.etat->inserer(element("action_serveur", "Arrêter le serveur", false), 1);
  // Checkbox items. The last argument is false here and true for `demarrer_serveur`.
  m.etat->ajouter(ElementMenu::creer_case("ouverture_session",
                                          "Ouvrir Zolt Client à l'ouverture de session", true,
                                          false)
                      .valeur());
  m.etat->ajouter(ElementMenu::creer_case("demarrer_serveur",
                                          "Démarrer le serveur Zolt s'il ne tourne pas", true, true)
                      .valeur());
  m.etat->ajouter(element("quit", "Quitter"));
  return m;
}

Menus menus;

// Searches the status menu first. `choisir_serveur` exists in both trees, so `regler` and `lire`
// on that id reach the status-menu copy.
std::shared_ptr<ElementMenu> chercher(const std::string& id) {
  if (auto e = menus.etat->chercher(id)) return e;
  return menus.barre->chercher(id);
}

// A second `full` order finds the existing window and only shows and focuses it. This is how a
// window hidden by a close request comes back.
Tache<void> ouvrir_full(std::shared_ptr<Application> app, std::string url) {
  if (auto f = app->fenetre("full")) {
    f->afficher();
    f->donner_focus();
    co_return;
  }
  ConfigFenetre c;
  c.label = "full";
  c.page = url;
  c.externe = true;
  c.titre = "Zolt Client";
  c.taille = {1000, 700};
  c.taille_min = Taille{900, 600};
  // No navigation or new-window handlers: both are left empty.
  auto creation = app->creer_fenetre(DemandeFenetre{c, {}, {}});
  auto f = co_await std::move(creation);
  if (!f) {
    ecrire("full_echec " + f.erreur());
    co_return;
  }
  auto fenetre = f.valeur();
  // The close request becomes a hide, so the window stays registered as `full`, and `forme_*` and
  // `etat` keep finding it.
  fenetre->sur_evenement([fenetre](EvenementFenetre& e) {
    if (e.type() != EvenementFenetre::Type::DemandeFermeture) return;
    e.empecher();
    fenetre->masquer();
    ecrire("fermeture_empechee full");
  });
  ecrire("full_ouverte");
}

// The text the menu items under `w` show on screen, as GTK draws it (mnemonic marks left out).
void libelles_affiches(GtkWidget* w) {
  // A menu item prints the label it holds and then descends into its submenu. Children that are
  // not labels, such as separators, print nothing.
  if (GTK_IS_MENU_ITEM(w)) {
    auto* label = gtk_bin_get_child(GTK_BIN(w));
    if (label && GTK_IS_LABEL(label))
      ecrire(std::string("libelle ") + gtk_label_get_text(GTK_LABEL(label)));
    if (auto* sous = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) libelles_affiches(sous);
    return;
  }
  if (GTK_IS_CONTAINER(w)) {
    // forall also visits a container's internal children. The lambda has no capture, so it
    // converts to the plain function pointer GTK expects.
    gtk_container_forall(
        GTK_CONTAINER(w), [](GtkWidget* enfant, gpointer) { libelles_affiches(enfant); }, nullptr);
  }
}

// Every branch ends with "ordre NAME", even when it did nothing, for example an unknown label, too
// few arguments, or an order such as `masquer` that no branch handles. The only exception is
// `regler` on an unknown id, which prints only "element_absent".
Tache<void> executer_ordre(std::shared_ptr<Application> app, std::vector<std::string> a) {
  if (a.empty()) co_return;
  if (a[0] == "montrer") {
    if (auto f = app->fenetre("main")) {
      f->afficher();
      f->donner_focus();
    }
  } else if (a[0] == "full" && a.size() > 1) {
    auto t = ouvrir_full(app, a[1]);
    co_await std::move(t);
  } else if ((a[0] == "forme_mini" || a[0] == "forme_complete") && app->fenetre("full")) {
    auto f = app->fenetre("full");
    bool mini = a[0] == "forme_mini";
    // Mini caps the size at 760x4000 and sets 360x140 with a 320x140 minimum and full screen
    // forbidden. Complete removes the cap, sets 1000x700 with a 900x600 minimum and allows full
    // screen.
    f->regler_taille_max(mini ? std::optional<Taille>(Taille{760, 4000}) : std::nullopt);
    f->regler_taille_min(mini ? Taille{320, 140} : Taille{900, 600});
    f->regler_taille(mini ? Taille{360, 140} : Taille{1000, 700});
    f->autoriser_plein_ecran(!mini);
    f->afficher();
    f->donner_focus();
  } else if (a[0] == "regler" && a.size() > 3) {
    auto e = chercher(a[1]);
    if (!e) {
      ecrire("element_absent " + a[1]);
      co_return;
    }
    if (a[2] == "texte") {
      // Each setter is awaited, so "regle" is printed only once the operation has completed. Any
      // kind other than texte, actif or coche changes nothing but still prints "regle".
      auto t = e->regler_texte(a[3], boost::asio::use_awaitable);
      co_await std::move(t);
    } else if (a[2] == "actif") {
      // Any value other than "oui" counts as false.
      auto t = e->regler_actif(a[3] == "oui", boost::asio::use_awaitable);
      co_await std::move(t);
    } else if (a[2] == "coche") {
      auto t = e->regler_coche(a[3] == "oui", boost::asio::use_awaitable);
      co_await std::move(t);
    }
    ecrire("regle " + a[1]);
  } else if (a[0] == "lire" && a.size() > 1) {
    if (auto e = chercher(a[1])) {
      ecrire("element " + a[1] + " texte=" + e->texte() + " actif=" + (e->actif() ? "oui" : "non") +
             " coche=" + (e->coche() ? "oui" : "non"));
    }
  } else if (a[0] == "etat" && a.size() > 1) {
    if (auto f = app->fenetre(a[1])) {
      auto q1 = f->est_visible();
      bool v = co_await std::move(q1);
      auto q2 = f->est_plein_ecran();
      bool pe = co_await std::move(q2);
      ecrire("etat " + a[1] + " visible=" + (v ? "oui" : "non") +
             " plein_ecran=" + (pe ? "oui" : "non"));
    }
  } else if (a[0] == "libelles" && a.size() > 1) {
    // GTK calls go through the main thread. The walk picks the toplevels whose GTK role equals the
    // given label.
    auto t = app->sur_fil_principal_attendre([role = a[1]] {
      GList* liste = gtk_window_list_toplevels();
      for (GList* l = liste; l; l = l->next) {
        const char* r = gtk_window_get_role(GTK_WINDOW(l->data));
        if (r && role == r) libelles_affiches(GTK_WIDGET(l->data));
      }
      // Only the list is freed: gtk_window_list_toplevels does not add references to the windows.
      g_list_free(liste);
    });
    co_await std::move(t);
  } else if (a[0] == "quitter") {
    // With no code given, the program quits with 0.
    app->quitter(a.size() > 1 ? std::stoi(a[1]) : 0);
  }
  ecrire("ordre " + a[0]);
}

// Any button other than left or right is reported as "milieu".
const char* nom_bouton(EvenementIcone::Bouton b) {
  switch (b) {
    case EvenementIcone::Bouton::Gauche:
      return "gauche";
    case EvenementIcone::Bouton::Droit:
      return "droit";
    default:
      return "milieu";
  }
}

// If there is no menu service, preparation fails before anything is built. A failed bar install or
// a failed first icon also aborts it.
zolt::Resultat<void> preparer(Application& app) {
  auto service = service_menus(app);
  if (!service) return zolt::Resultat<void>::erreur("aucun service de menus");
  menus = construire_menus();
  auto barre = service->installer_barre_de_menus(menus.barre, "full");
  if (!barre) return barre;
  auto png = icone_barre_etat_png();
  ConfigIcone c;
  c.id = "zolt-menus-essai";
  c.png.assign(png.begin(), png.end());
  c.modele = true;
  c.infobulle = "Zolt Client";
  c.menu = menus.etat;
  // Clicking "quit" asks the application to quit with 0.
  c.gestionnaire_menu = [](Application& app, const std::string& id) {
    ecrire("menu_icone " + id);
    if (id == "quit") app.quitter(0);
    // As when the login item cannot be made: the tick the click gave is taken back.
    if (id == "ouverture_session") {
      auto e = chercher(id);
      // The tick state the handler sees right after the click is printed, then the tick is cleared
      // without waiting.
      ecrire(std::string("case ouverture_session vue=") + (e->coche() ? "oui" : "non"));
      e->regler_coche(false);
    }
  };
  c.gestionnaire_icone = [](IconeEtat& i, const EvenementIcone& e) {
    ecrire(std::string("icone ") + i.id() + " " +
           (e.type == EvenementIcone::Type::Clic ? "clic" : "autre") + " " + nom_bouton(e.bouton) +
           " " + (e.etat == EvenementIcone::EtatBouton::Relache ? "relache" : "enfonce"));
  };
  // The copy is taken before `c` is moved, so the second icon has the same id, image and handlers.
  // Its result is only printed: a failure does not fail preparation.
  auto deux = c;
  auto icone = service->creer_icone(std::move(c));
  if (!icone) return zolt::Resultat<void>::erreur("tray icon: " + icone.erreur());
  auto seconde = service->creer_icone(std::move(deux));
  ecrire("seconde_icone " + (seconde ? std::string("creee") : seconde.erreur()));
  return zolt::Resultat<void>::succes();
}

}  // namespace

// A context failure returns 101 with no message. A construction failure returns 1. A null
// application means the arguments went to the first instance, and the program returns 0 silently.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto& donnees = donnees_generees();
  auto contexte = assembler_contexte(fichiers_embarques(donnees), donnees);
  if (!contexte) return 101;
  boost::asio::thread_pool pool(2);
  Constructeur b(pool.get_executor());
  b.arguments(args)
      .instance_unique([](Application& app, std::vector<std::string> a, std::string) {
        boost::asio::co_spawn(app.executeur(), executer_ordre(app.shared_from_this(), a),
                              boost::asio::detached);
      })
      .menus([](Application&, const std::string& id) { ecrire("menu_application " + id); })
      .preparation(preparer);
  auto app = b.construire(std::move(contexte.valeur()));
  if (!app) {
    std::cerr << "construction : " << app.erreur() << "\n";
    return 1;
  }
  if (!app.valeur()) return 0;
  int code = app.valeur()->executer([](Application&, EvenementExecution& e) {
    if (e.type() == EvenementExecution::Type::Pret) ecrire("pret");
    if (e.type() == EvenementExecution::Type::DemandeSortie) {
      ecrire("demande_sortie " + std::to_string(e.code()));
    }
  });
  ecrire("fin " + std::to_string(code));
  // Stopping and joining the pool means no pool thread is still running when main returns the
  // code.
  pool.stop();
  pool.join();
  return code;
}
