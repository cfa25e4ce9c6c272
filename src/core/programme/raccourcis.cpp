/*
 * Turns the shortcut table into the application's French menu bar and turns menu events back into
 * actions. barre_des_menus builds six submenus, taking the action items from kTable group by group
 * and placing them among predefined system items; the first item that cannot be created ends the
 * build with its error. When the user picks an item, gestionnaire_menu_application looks its id up
 * with action_de and starts executer_action_menu as a detached task on the application's executor.
 * debug gives each action's name for logs.
 */
#include "programme/raccourcis.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <utility>
#include <vector>

#include "programme/actions_menu.hpp"

namespace zolt::raccourcis {

// Gives the enumerator's own spelling; a value outside the ten enumerators, such as one made by a
// cast, falls through the switch to "?".
std::string_view debug(Action a) {
  switch (a) {
    case Action::LecturePause:
      return "LecturePause";
    case Action::PistePrecedente:
      return "PistePrecedente";
    case Action::PisteSuivante:
      return "PisteSuivante";
    case Action::VolumePlus:
      return "VolumePlus";
    case Action::VolumeMoins:
      return "VolumeMoins";
    case Action::Reculer:
      return "Reculer";
    case Action::Avancer:
      return "Avancer";
    case Action::Rechercher:
      return "Rechercher";
    case Action::BasculerMini:
      return "BasculerMini";
    case Action::ChoisirServeur:
      return "ChoisirServeur";
  }
  return "?";
}

// Linear scan comparing bytes exactly: "basculer_mini" gives BasculerMini, while "Basculer_mini"
// or "" gives nothing. The ten ids in kTable are distinct, so the first match is the only one.
std::optional<Action> action_de(std::string_view id) {
  for (const auto& r : kTable) {
    if (r.id == id) return r.action;
  }
  return std::nullopt;
}

}  // namespace zolt::raccourcis

namespace zolt {

namespace {

using coquille::ActionPredefinie;
using coquille::ElementMenu;
using Element = std::shared_ptr<ElementMenu>;

// Appends the table's rows of one group, in table order.
Resultat<void> ajouter_groupe(std::vector<Element>& elements, std::uint8_t groupe) {
  // Rows are taken in table order, so a submenu lists its items as kTable does; the current table
  // gives group 0 one item, group 1 five, group 2 three and group 3 one.
  for (const auto& r : raccourcis::kTable) {
    if (r.groupe != groupe) continue;
    std::optional<std::string> accelerateur;
    // ElementMenu::creer takes an owned string, so the view is copied; the rows without an
    // accelerator (choisir_serveur, lecture_pause) pass none.
    if (r.accelerateur) accelerateur = std::string(*r.accelerateur);
    auto e = ElementMenu::creer(std::string(r.id), std::string(r.libelle), true,
                                std::move(accelerateur));
    // Returns at the first failing row; items already appended stay in the vector, but each caller
    // drops it when an error comes back.
    if (!e) return Resultat<void>::erreur(e.erreur());
    elements.push_back(std::move(e.valeur()));
  }
  return Resultat<void>::succes();
}

Element predefini(ActionPredefinie a, const char* texte) {
  return ElementMenu::predefini(a, texte);
}

}  // namespace

Resultat<std::shared_ptr<coquille::Menu>> barre_des_menus(coquille::Application&) {
  using R = Resultat<std::shared_ptr<coquille::Menu>>;
  auto sep = [] { return ElementMenu::separateur(); };

  // The application menu puts About first, then the group 0 items (the server chooser) between
  // separators, then the system items ending with Quit.
  std::vector<Element> application{predefini(ActionPredefinie::APropos, "À propos de Zolt Client"),
                                   sep()};
  if (auto r = ajouter_groupe(application, 0); !r) return R::erreur(r.erreur());
  application.insert(application.end(),
                     {sep(), predefini(ActionPredefinie::Services, "Services"), sep(),
                      predefini(ActionPredefinie::Masquer, "Masquer Zolt Client"),
                      predefini(ActionPredefinie::MasquerLesAutres, "Masquer les autres"),
                      predefini(ActionPredefinie::ToutAfficher, "Tout afficher"), sep(),
                      predefini(ActionPredefinie::Quitter, "Quitter Zolt Client")});

  std::vector<Element> edition{predefini(ActionPredefinie::Annuler, "Annuler"),
                               predefini(ActionPredefinie::Retablir, "Rétablir"),
                               sep(),
                               predefini(ActionPredefinie::Couper, "Couper"),
                               predefini(ActionPredefinie::Copier, "Copier"),
                               predefini(ActionPredefinie::Coller, "Coller"),
                               predefini(ActionPredefinie::ToutSelectionner, "Tout sélectionner")};

  // Lecture receives group 1 (play/pause, tracks, volume) and Aller group 2 (back, forward,
  // search); Présentation receives group 3, then a separator and full screen.
  std::vector<Element> lecture;
  if (auto r = ajouter_groupe(lecture, 1); !r) return R::erreur(r.erreur());
  std::vector<Element> aller;
  if (auto r = ajouter_groupe(aller, 2); !r) return R::erreur(r.erreur());
  std::vector<Element> presentation;
  if (auto r = ajouter_groupe(presentation, 3); !r) return R::erreur(r.erreur());
  presentation.push_back(sep());
  presentation.push_back(predefini(ActionPredefinie::PleinEcran, "Plein écran"));

  std::vector<Element> fenetre{predefini(ActionPredefinie::Minimiser, "Placer dans le Dock"),
                               predefini(ActionPredefinie::Maximiser, "Agrandir"), sep(),
                               predefini(ActionPredefinie::FermerFenetre, "Fermer la fenêtre")};

  // The submenus appear in the menu bar in the order of this list.
  return R::ok(coquille::Menu::creer({
      ElementMenu::sous_menu("Zolt Client", std::move(application)),
      ElementMenu::sous_menu("Édition", std::move(edition)),
      ElementMenu::sous_menu("Lecture", std::move(lecture)),
      ElementMenu::sous_menu("Aller", std::move(aller)),
      ElementMenu::sous_menu("Présentation", std::move(presentation)),
      ElementMenu::sous_menu("Fenêtre", std::move(fenetre)),
  }));
}

// Any id that is not in the table returns here at once, and nothing is started.
void gestionnaire_menu_application(coquille::Application& app, const std::string& id) {
  auto action = raccourcis::action_de(id);
  if (!action) return;
  // The task is detached, so this returns before the action runs; it receives the shared_ptr from
  // shared_from_this, which keeps the application alive for as long as the task holds it.
  boost::asio::co_spawn(app.executeur(), executer_action_menu(app.shared_from_this(), *action),
                        boost::asio::detached);
}

}  // namespace zolt
