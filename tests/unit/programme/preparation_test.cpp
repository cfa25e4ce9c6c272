// The status-bar icon and menu handlers of set-up, on the fake shell and menus: what a click
// shows or hides, the mode stored, and the login item's tick after a failure.

#include "programme/preparation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "banc_fenetres.hpp"
#include "menus_factices.hpp"
#include "socle/etats_menus.hpp"

namespace zolt::preparation {
namespace {

using coquille::ConfigIcone;
using coquille::ElementMenu;
using coquille::EvenementIcone;

// The icon and a status-bar menu holding the items under test, with set-up's two handlers.
class Preparation : public test::BancModes {
 protected:
  Preparation() {
    menus_ = test::installer_menus_factices(*app_);
    session_ = ElementMenu::creer_case("ouverture_session",
                                       "Ouvrir Zolt Client à l'ouverture de session", true, false)
                   .valeur();
    ConfigIcone c;
    c.id = "zolt-client";
    c.png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    c.menu = coquille::Menu::creer(
        {ElementMenu::creer("open_web", "Fenêtre complète", true).valeur(),
         ElementMenu::creer("open_mini", "Mini-lecteur", true).valeur(), session_});
    c.gestionnaire_menu = gestionnaire_barre_etat;
    c.gestionnaire_icone = gestionnaire_icone;
    EXPECT_TRUE(menus_->creer_icone(std::move(c)));
    app_->gerer(std::make_shared<CaseOuvertureSession>(CaseOuvertureSession{session_}));
  }

  // The settings are replaced through a new file at each write: its inode tells a write.
  ino_t inode() const {
    struct stat s {};
    return ::stat((env_.dossier() / "config.json").c_str(), &s) == 0 ? s.st_ino : 0;
  }

  std::shared_ptr<test::MenusFactices> menus_;
  std::shared_ptr<ElementMenu> session_;
};

enum class Geste { Icone, FenetreComplete, MiniLecteur };
enum class Depart { FullVisible, MainVisible, Aucune };

TEST_F(Preparation, IconAndModeItemsShowHideOrApplyTheMode) {
  struct Cas {
    Geste geste;
    Depart depart;
    bool mode_enregistre;
    bool full_visible, main_visible;  // afterwards
    bool mode_stocke;                 // full_mode afterwards
  };
  std::vector<Cas> cas = {
      // The icon hides the visible window, full first; with none visible, the saved mode.
      {Geste::Icone, Depart::FullVisible, true, false, false, true},
      {Geste::Icone, Depart::FullVisible, false, false, false, false},
      {Geste::Icone, Depart::MainVisible, true, false, false, true},
      {Geste::Icone, Depart::MainVisible, false, false, false, false},
      {Geste::Icone, Depart::Aucune, true, true, false, true},
      {Geste::Icone, Depart::Aucune, false, false, true, false},
  };
  // The two items apply their own mode whatever was shown or saved.
  for (auto depart : {Depart::FullVisible, Depart::MainVisible, Depart::Aucune}) {
    for (bool mode : {true, false}) {
      cas.push_back({Geste::FenetreComplete, depart, mode, true, false, true});
      cas.push_back({Geste::MiniLecteur, depart, mode, false, true, false});
    }
  }
  const char* gestes[] = {"icon", "Fenêtre complète", "Mini-lecteur"};
  const char* departs[] = {"full visible", "main visible", "neither visible"};
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(gestes[int(c.geste)]) + ", " + departs[int(c.depart)] +
                 ", saved full " + (c.mode_enregistre ? "true" : "false"));
    auto full = app_->fenetre_factice("full");
    if (!full) full = full_existante(false);
    full->visible = c.depart == Depart::FullVisible;
    main_->visible = c.depart == Depart::MainVisible;
    full->journal.clear();
    main_->journal.clear();
    ecrire_reglages(c.mode_enregistre ? R"({"full_mode":true})" : R"({"full_mode":false})");
    const auto ecrit = inode();

    switch (c.geste) {
      case Geste::Icone:
        menus_->evenement_icone(EvenementIcone{});
        break;
      case Geste::FenetreComplete:
        ASSERT_TRUE(menus_->cliquer_id("open_web"));
        break;
      case Geste::MiniLecteur:
        ASSERT_TRUE(menus_->cliquer_id("open_mini"));
        break;
    }
    const std::string stocke = c.mode_stocke ? R"({"full_mode":true})" : R"({"full_mode":false})";
    if (c.geste == Geste::Icone && c.depart != Depart::Aucune) {
      // A hide is only a hide: no mode is applied, nothing is stored.
      auto masquee = c.depart == Depart::FullVisible ? full : main_;
      auto autre = c.depart == Depart::FullVisible ? main_ : full;
      EXPECT_TRUE(attendre_que([&] { return !masquee->requetes().empty(); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(masquee->requetes(), std::vector<std::string>{"masquer"});
      EXPECT_TRUE(autre->requetes().empty());
      EXPECT_EQ(inode(), ecrit);
    } else {
      // Storing the mode is the last step of the task.
      EXPECT_TRUE(attendre_que([&] { return inode() != ecrit; }));
    }
    EXPECT_EQ(full->lire(full->visible), c.full_visible);
    EXPECT_EQ(main_->lire(main_->visible), c.main_visible);
    EXPECT_EQ(reglages(), stocke);
  }
}

TEST_F(Preparation, OtherIconEventsDoNothing) {
  main_->visible = true;
  using E = EvenementIcone;
  for (E e : {E{E::Type::Clic, E::Bouton::Gauche, E::EtatBouton::Enfonce},
              E{E::Type::Clic, E::Bouton::Droit, E::EtatBouton::Relache},
              E{E::Type::DoubleClic, E::Bouton::Gauche, E::EtatBouton::Relache},
              E{E::Type::Entree, E::Bouton::Gauche, E::EtatBouton::Relache}}) {
    menus_->evenement_icone(e);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(main_->requetes().empty());
  EXPECT_FALSE(app_->fenetre("full"));
}

TEST_F(Preparation, LoginItemFailureWarnsThenTheTickShowsTheRealState) {
  // The autostart folder cannot be made: a file stands where its parent should be.
  std::ofstream(env_.racine() / "config") << "not a folder";
  ASSERT_TRUE(menus_->cliquer_id("ouverture_session"));

  auto l = lignes();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].rfind(" WARN zolt_widget: ouverture_session_non_reglee voulu=true error=", 0), 0u)
      << l[0];
  EXPECT_EQ(l[1], " INFO zolt_widget: ouverture_session voulu=true reel=false");
  EXPECT_FALSE(session_->coche()) << "the tick goes away again";
}

}  // namespace
}  // namespace zolt::preparation
