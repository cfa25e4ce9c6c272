// The shortcut table, the menu bar built from it and the application menu
// handler, on the fake shell.

#include "programme/raccourcis.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "banc_fenetres.hpp"
#include "menus_factices.hpp"
#include "programme/actions_menu.hpp"

namespace zolt::raccourcis {
namespace {

using coquille::ActionPredefinie;
using coquille::ElementMenu;
using Lignes = std::vector<std::string>;

// Rows compared field by field in order, with a set catching any repeated id; the group numbers 0
// to 3 match the submenus the rows land in in the menu bar test below.
TEST(TableDesRaccourcis, RowsInOrderByteForByte) {
  struct Ligne {
    // nullopt for rows with no key, such as the first two.
    std::optional<std::string_view> accelerateur;
    const char* id;
    const char* libelle;
    Action action;
    int groupe;
  };
  const Ligne attendu[] = {
      {std::nullopt, "choisir_serveur", "Choisir un serveur\xE2\x80\xA6", Action::ChoisirServeur,
       0},
      {std::nullopt, "lecture_pause", "Lecture / Pause (Espace)", Action::LecturePause, 1},
      {"CmdOrCtrl+J", "piste_precedente",
       "Piste pr\xC3\xA9"
       "c\xC3\xA9"
       "dente",
       Action::PistePrecedente, 1},
      {"CmdOrCtrl+K", "piste_suivante", "Piste suivante", Action::PisteSuivante, 1},
      {"CmdOrCtrl+Up", "volume_plus", "Monter le volume", Action::VolumePlus, 1},
      {"CmdOrCtrl+Down", "volume_moins", "Baisser le volume", Action::VolumeMoins, 1},
      {"CmdOrCtrl+[", "reculer",
       "Pr\xC3\xA9"
       "c\xC3\xA9"
       "dent",
       Action::Reculer, 2},
      {"CmdOrCtrl+]", "avancer", "Suivant", Action::Avancer, 2},
      {"CmdOrCtrl+F", "rechercher", "Rechercher", Action::Rechercher, 2},
      {"CmdOrCtrl+Shift+M", "basculer_mini", "Mini-lecteur / fen\xC3\xAAtre compl\xC3\xA8te",
       Action::BasculerMini, 3},
  };
  // Size is asserted first, so the index loop never reads past either array.
  ASSERT_EQ(kTable.size(), std::size(attendu));
  std::set<std::string_view> ids;
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    const auto& r = kTable[i];
    EXPECT_EQ(r.accelerateur, attendu[i].accelerateur) << i;
    EXPECT_EQ(r.id, attendu[i].id) << i;
    EXPECT_EQ(r.libelle, attendu[i].libelle) << i;
    EXPECT_EQ(r.action, attendu[i].action) << i;
    EXPECT_EQ(r.groupe, attendu[i].groupe) << i;
    // insert reports false in .second for an id already seen.
    EXPECT_TRUE(ids.insert(r.id).second) << r.id;
  }
}

// Each accelerator string must parse to its key: CmdOrCtrl gives ctrl, Shift gives maj, letters
// come out lower case and brackets as key names, so CmdOrCtrl+[ gives ctrl with bracketleft.
TEST(TableDesRaccourcis, AcceleratorsReadAsTheirKeys) {
  const std::pair<std::string_view, coquille::Accelerateur> attendu[] = {
      {"piste_precedente", {.ctrl = true, .touche = "j"}},
      {"piste_suivante", {.ctrl = true, .touche = "k"}},
      {"volume_plus", {.ctrl = true, .touche = "Up"}},
      {"volume_moins", {.ctrl = true, .touche = "Down"}},
      {"reculer", {.ctrl = true, .touche = "bracketleft"}},
      {"avancer", {.ctrl = true, .touche = "bracketright"}},
      {"rechercher", {.ctrl = true, .touche = "f"}},
      {"basculer_mini", {.ctrl = true, .maj = true, .touche = "m"}},
  };
  for (const auto& [id, acc] : attendu) {
    for (const auto& r : kTable) {
      // Only the row with the listed id is checked; the two rows without a key are never listed
      // here.
      if (r.id != id) continue;
      ASSERT_TRUE(r.accelerateur) << id;
      auto lu = coquille::lire_accelerateur(*r.accelerateur);
      // On a parse failure the message carries the parser's error text.
      ASSERT_TRUE(lu) << id << ": " << lu.erreur();
      EXPECT_EQ(lu.valeur(), acc) << id;
    }
  }
}

// action_de needs the whole id, case and blanks included; labels, ids of other menus and a
// truncated id all give nullopt.
TEST(ActionDe, ExactIdsOnly) {
  for (const auto& r : kTable) EXPECT_EQ(action_de(r.id), r.action) << r.id;
  EXPECT_EQ(action_de("rechercher"), Action::Rechercher);
  for (std::string_view id :
       {"Rechercher", "RECHERCHER", "", "Rechercher ", "rechercher\n", "Piste suivante",
        "Choisir un serveur\xE2\x80\xA6", "quit", "open_web", "open_mini", "action_serveur",
        "demarrer_serveur", "ouverture_session", "etat_serveur", "choisir_serveu"}) {
    EXPECT_EQ(action_de(id), std::nullopt) << id;
  }
  // A view longer than the id it starts with.
  std::string_view prefixe("avancer_plus", 7);
  // The seven-character view reads avancer: only the view's length counts, not the characters
  // after it in the buffer.
  EXPECT_EQ(action_de(prefixe), Action::Avancer);
  EXPECT_EQ(action_de("avancer_plus"), std::nullopt);
}

TEST(ActionDe, DebugFormIsTheVariantName) {
  const std::pair<Action, const char*> noms[] = {
      {Action::LecturePause, "LecturePause"},
      {Action::PistePrecedente, "PistePrecedente"},
      {Action::PisteSuivante, "PisteSuivante"},
      {Action::VolumePlus, "VolumePlus"},
      {Action::VolumeMoins, "VolumeMoins"},
      {Action::Reculer, "Reculer"},
      {Action::Avancer, "Avancer"},
      {Action::Rechercher, "Rechercher"},
      {Action::BasculerMini, "BasculerMini"},
      {Action::ChoisirServeur, "ChoisirServeur"},
  };
  // debug gives the enumerator's own name for each of the ten actions.
  for (auto [a, nom] : noms) EXPECT_EQ(debug(a), nom);
}

// Names predefined actions for decrire; the final return is only reached for a value outside the
// listed ones.
const char* nom_predefini(ActionPredefinie a) {
  switch (a) {
    case ActionPredefinie::APropos:
      return "APropos";
    case ActionPredefinie::Services:
      return "Services";
    case ActionPredefinie::Masquer:
      return "Masquer";
    case ActionPredefinie::MasquerLesAutres:
      return "MasquerLesAutres";
    case ActionPredefinie::ToutAfficher:
      return "ToutAfficher";
    case ActionPredefinie::Quitter:
      return "Quitter";
    case ActionPredefinie::Annuler:
      return "Annuler";
    case ActionPredefinie::Retablir:
      return "Retablir";
    case ActionPredefinie::Couper:
      return "Couper";
    case ActionPredefinie::Copier:
      return "Copier";
    case ActionPredefinie::Coller:
      return "Coller";
    case ActionPredefinie::ToutSelectionner:
      return "ToutSelectionner";
    case ActionPredefinie::PleinEcran:
      return "PleinEcran";
    case ActionPredefinie::Minimiser:
      return "Minimiser";
    case ActionPredefinie::Maximiser:
      return "Maximiser";
    case ActionPredefinie::FermerFenetre:
      return "FermerFenetre";
  }
  return "?";
}

// One line per item: "---", "<Predefined> text", or "id text [key]".
Lignes decrire(const coquille::Menu& menu) {
  Lignes r;
  for (const auto& e : menu.elements()) {
    // A nested submenu or any other kind falls to default and shows as unexpected, so it fails the
    // line comparison.
    switch (e->genre()) {
      case ElementMenu::Genre::Separateur:
        r.push_back("---");
        break;
      case ElementMenu::Genre::Predefini:
        r.push_back(std::string("<") + nom_predefini(*e->action()) + "> " + e->texte());
        break;
      case ElementMenu::Genre::Normal: {
        // Disabled items are marked, so an inactive item never matches an expected line.
        std::string l = e->id() + " " + e->texte() + (e->actif() ? "" : " (disabled)");
        if (auto& a = e->accelerateur()) {
          // Modifiers come in a fixed order, Ctrl then Shift, as in [Ctrl+Shift+m].
          l += std::string(" [") + (a->ctrl ? "Ctrl+" : "") + (a->maj ? "Shift+" : "") + a->touche +
               "]";
        }
        r.push_back(l);
        break;
      }
      default:
        r.push_back("unexpected " + e->texte());
    }
  }
  return r;
}

// Six submenus in order, each holding its rows from the table among separators and predefined
// items; the table's rows keep their order inside a submenu.
TEST(BarreDesMenus, SixSubmenusBuiltFromTheTable) {
  boost::asio::io_context io;
  test::ApplicationFactice app(io.get_executor());
  auto barre = zolt::barre_des_menus(app);
  ASSERT_TRUE(barre) << barre.erreur();
  auto sous_menus = barre.valeur()->elements();

  const std::pair<std::string, Lignes> attendu[] = {
      {"Zolt Client",
       {"<APropos> À propos de Zolt Client", "---", "choisir_serveur Choisir un serveur…", "---",
        "<Services> Services", "---", "<Masquer> Masquer Zolt Client",
        "<MasquerLesAutres> Masquer les autres", "<ToutAfficher> Tout afficher", "---",
        "<Quitter> Quitter Zolt Client"}},
      {"Édition",
       {"<Annuler> Annuler", "<Retablir> Rétablir", "---", "<Couper> Couper", "<Copier> Copier",
        "<Coller> Coller", "<ToutSelectionner> Tout sélectionner"}},
      {"Lecture",
       {"lecture_pause Lecture / Pause (Espace)", "piste_precedente Piste précédente [Ctrl+j]",
        "piste_suivante Piste suivante [Ctrl+k]", "volume_plus Monter le volume [Ctrl+Up]",
        "volume_moins Baisser le volume [Ctrl+Down]"}},
      {"Aller",
       {"reculer Précédent [Ctrl+bracketleft]", "avancer Suivant [Ctrl+bracketright]",
        "rechercher Rechercher [Ctrl+f]"}},
      {"Présentation",
       {"basculer_mini Mini-lecteur / fenêtre complète [Ctrl+Shift+m]", "---",
        "<PleinEcran> Plein écran"}},
      {"Fenêtre",
       {"<Minimiser> Placer dans le Dock", "<Maximiser> Agrandir", "---",
        "<FermerFenetre> Fermer la fenêtre"}},
  };
  ASSERT_EQ(sous_menus.size(), std::size(attendu));
  for (std::size_t i = 0; i < sous_menus.size(); ++i) {
    // ASSERT because menu() is only meaningful on a submenu item.
    ASSERT_EQ(sous_menus[i]->genre(), ElementMenu::Genre::SousMenu) << i;
    EXPECT_EQ(sous_menus[i]->texte(), attendu[i].first);
    EXPECT_EQ(decrire(*sous_menus[i]->menu()), attendu[i].second) << attendu[i].first;
  }
}

TEST(BarreDesMenus, EachCallBuildsItsOwnItems) {
  boost::asio::io_context io;
  test::ApplicationFactice app(io.get_executor());
  auto a = zolt::barre_des_menus(app);
  auto b = zolt::barre_des_menus(app);
  ASSERT_TRUE(a && b);
  // Two calls give distinct item objects for the same id, so the bars share no items.
  EXPECT_NE(a.valeur()->chercher("rechercher"), b.valeur()->chercher("rechercher"));
}

// The handler on the fake shell: the menu bar installed, a status-bar menu with
// the items the status-bar handler serves, and `main` focused.
class GestionnaireMenu : public test::BancModes {
 protected:
  // The menu bar is installed for the full window, the application handler is registered, and main
  // starts visible and focused, so page actions have a target.
  GestionnaireMenu() {
    menus_ = test::installer_menus_factices(*app_);
    menus_->gestionnaires_application.push_back(zolt::gestionnaire_menu_application);
    auto barre = zolt::barre_des_menus(*app_);
    EXPECT_TRUE(barre);
    EXPECT_TRUE(menus_->installer_barre_de_menus(barre.valeur(), "full"));
    // A status-bar icon whose handler records what it sees.
    coquille::ConfigIcone icone;
    icone.id = "zolt";
    icone.png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto element = [](const char* id, const char* texte) {
      return ElementMenu::creer(id, texte, true).valeur();
    };
    icone.menu =
        coquille::Menu::creer({element("quit", "Quitter"), element("open_mini", "Mini-lecteur"),
                               element("choisir_serveur", "Choisir un serveur…")});
    // The icon's handler only records ids and starts nothing, so any action seen comes from the
    // application handler under test.
    icone.gestionnaire_menu = [this](coquille::Application&, const std::string& id) {
      vus_par_l_icone_.push_back(id);
    };
    EXPECT_TRUE(menus_->creer_icone(std::move(icone)));
    main_->visible = main_->focus = true;
  }

  std::vector<std::string> scripts() {
    // Scripts are copied under main's lock because tasks may append while the test polls.
    std::lock_guard l(main_->m);
    return main_->scripts;
  }
  // First item with the given predefined action in any submenu of the installed bar, or null.
  std::shared_ptr<ElementMenu> predefini(ActionPredefinie a) {
    for (const auto& s : menus_->barre->elements()) {
      for (const auto& e : s->menu()->elements()) {
        if (e->action() == a) return e;
      }
    }
    return nullptr;
  }

  std::shared_ptr<test::MenusFactices> menus_;
  std::vector<std::string> vus_par_l_icone_;
};

// quit, open_mini and the Minimiser item are not in the table and must start nothing; the three
// page actions each end in one script run in main.
TEST_F(GestionnaireMenu, TableIdsStartTheirActionOthersNothing) {
  // Ids the table does not know: status-bar items and a predefined item.
  ASSERT_TRUE(menus_->cliquer_id("quit"));
  ASSERT_TRUE(menus_->cliquer_id("open_mini"));
  auto dock = predefini(ActionPredefinie::Minimiser);
  ASSERT_TRUE(dock);
  menus_->cliquer(*dock);
  // Then three page actions, each its own task.
  for (auto id : {"reculer", "avancer", "rechercher"}) ASSERT_TRUE(menus_->cliquer_id(id));

  // The three tasks finish in no fixed order, so their scripts are compared as a multiset.
  ASSERT_TRUE(attendre_que([&] { return scripts().size() == 3; }));
  auto lus = scripts();
  std::multiset<std::string> vus(lus.begin(), lus.end());
  std::multiset<std::string> attendus{std::string(kScriptReculer), std::string(kScriptAvancer),
                                      std::string(script_rechercher())};
  EXPECT_EQ(vus, attendus);
  // One recorded shell action, and no exit code, event or chooser request: the ids outside the
  // table did nothing through this handler.
  EXPECT_EQ(menus_->actions.size(), 1u);
  EXPECT_TRUE(app_->codes_de_sortie.empty());
  EXPECT_TRUE(app_->evenements.empty());
  EXPECT_FALSE(etat_->choix_demande);
  // The full window was never made: nothing switched the mode.
  EXPECT_FALSE(app_->fenetre("full"));
}

// main starts hidden and unfocused, so the chooser must show and focus it when picked from the
// status-bar menu rather than the menu bar.
TEST_F(GestionnaireMenu, ChooserFromTheStatusBarMenuLikeFromTheMenuBar) {
  main_->visible = main_->focus = false;
  auto item = menus_->icones[0]->config.menu->chercher("choisir_serveur");
  ASSERT_TRUE(item);
  menus_->cliquer(*item);

  // The flag, the focus and the event each arrive asynchronously and are awaited separately.
  ASSERT_TRUE(attendre_que([&] { return etat_->choix_demande.load(); }));
  ASSERT_TRUE(attendre_que([&] { return main_->lire(main_->focus); }));
  ASSERT_TRUE(attendre_que([&] { return app_->nombre_evenements() == 1; }));
  EXPECT_TRUE(main_->lire(main_->visible));
  EXPECT_EQ(app_->evenements[0].first, "choisir-serveur");
  // The icon's handler saw the id too, after the application's.
  EXPECT_EQ(vus_par_l_icone_, (std::vector<std::string>{"choisir_serveur"}));
}

// Each press starts its own task, so the same script runs twice.
TEST_F(GestionnaireMenu, TwoPressesTwoTasks) {
  menus_->cliquer_id("reculer");
  menus_->cliquer_id("reculer");
  ASSERT_TRUE(attendre_que([&] { return scripts().size() == 2; }));
  EXPECT_EQ(scripts(), (std::vector<std::string>(2, std::string(kScriptReculer))));
}

}  // namespace
}  // namespace zolt::raccourcis
