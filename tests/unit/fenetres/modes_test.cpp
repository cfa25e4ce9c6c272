/*
 * Tests for the window modes. The first tests cover the pure helpers that size the full-mode
 * window and join a server address with a path. The others use the BancModes bench, whose fake
 * `app_`, `main_` and `full` windows keep a journal of requests and their state, and whose
 * settings and log lines can be read back. They drive set_full_mode, afficher_vue_unique,
 * montrer_le_widget and the queries to their end with `executer`, then check which windows were
 * made, shaped, shown or hidden, what was stored and what was logged.
 */
#include "fenetres/modes.hpp"

#include <cmath>
#include <limits>

#include "banc_fenetres.hpp"
#include "fenetres/fenetre_full.hpp"

namespace zolt::modes {
namespace {

using coquille::Taille;
using test::BancModes;
using test::moniteur;
using Requetes = std::vector<std::string>;

// taille_mode_complet takes the work area in points (pixels over scale), removes 48 from each
// side, then bounds it between 900 × 600 and 1200 × 800. For example, 2880 / 2 − 48 = 1392 and
// 1800 / 2 − 48 = 852 are both lowered to 1200 × 800. Also 1500 / 1.5 − 48 = 952 and 1050 / 1.5 −
// 48 = 652 stay as they are, and 640 − 48 = 592 and 480 − 48 = 432 are raised to 900 × 600.
TEST(TailleModeComplet, WorkAreaInPointsLess48WithinBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Cas {
    std::optional<ZoneDeTravail> zone;
    Taille attendue;
  };
  // A scale that is zero, negative, NaN or infinite gives the upper bound 1200 × 800, as does a
  // missing zone, and never a size computed from it.
  const Cas cas[] = {
      {ZoneDeTravail{2880, 1800, 2}, {1200, 800}},  // 1392 × 852, lowered
      {ZoneDeTravail{2048, 1280, 2}, {976, 600}},   // 976 stays, 592 raised
      {ZoneDeTravail{1100, 760, 1}, {1052, 712}},    {ZoneDeTravail{1500, 1050, 1.5}, {952, 652}},
      {ZoneDeTravail{640, 480, 1}, {900, 600}},      {ZoneDeTravail{1920, 1080, 0}, {1200, 800}},
      {ZoneDeTravail{1920, 1080, -1}, {1200, 800}},  {ZoneDeTravail{1920, 1080, nan}, {1200, 800}},
      {ZoneDeTravail{1920, 1080, inf}, {1200, 800}}, {std::nullopt, {1200, 800}},
  };
  for (const auto& c : cas) {
    auto t = taille_mode_complet(c.zone);
    EXPECT_EQ(t, c.attendue) << (c.zone ? c.zone->largeur : 0) << " " << t.largeur << "×"
                             << t.hauteur;
  }
}

// Every trailing slash of the base is dropped before the path is added, so one slash or two give
// the same result; an empty base gives the path alone.
TEST(AdresseServeur, TrailingSlashesAreDropped) {
  EXPECT_EQ(adresse_serveur("http://h:8888", "/vue-mini.json"), "http://h:8888/vue-mini.json");
  EXPECT_EQ(adresse_serveur("http://h:8888//", "/vue-mini.json"), "http://h:8888/vue-mini.json");
  EXPECT_EQ(adresse_serveur("http://h:8888/", "/?vue=mini&hote=widget"),
            "http://h:8888/?vue=mini&hote=widget");
  EXPECT_EQ(adresse_serveur("", "/x"), "/x");
}

using Modes = BancModes;

// The monitor under `full` is asked first, then the primary monitor seen from `full`, then the
// same two from `main`. A window's own monitor wins over the primary one.
TEST_F(Modes, WorkAreaComesFromFullThenMainThenThePrimaryMonitor) {
  EXPECT_EQ(executer(active_work_area(app_)), std::nullopt) << "no monitor known";

  main_->principal = moniteur(1920, 1080, 1);
  EXPECT_EQ(executer(active_work_area(app_)), (ZoneDeTravail{1920, 1080, 1}));
  main_->moniteur = moniteur(2880, 1800, 2);
  EXPECT_EQ(executer(active_work_area(app_)), (ZoneDeTravail{2880, 1800, 2}));

  auto full = full_existante();
  full->principal = moniteur(1280, 800, 1);
  EXPECT_EQ(executer(active_work_area(app_)), (ZoneDeTravail{1280, 800, 1}))
      << "the window full is asked first, main is not";
  full->moniteur = moniteur(2048, 1280, 2);
  EXPECT_EQ(executer(active_work_area(app_)), (ZoneDeTravail{2048, 1280, 2}));

  // A `full` whose queries fail does not fall back to `main`: the answer is nothing.
  full->echec_requetes = true;
  EXPECT_EQ(executer(active_work_area(app_)), std::nullopt) << "failed queries count as none";
}

// The height is the part of the monitor left free, here 1392 of 1440, so the size never covers
// what the system keeps for itself.
TEST_F(Modes, WorkAreaIsTheZoneLeftFreeNotTheWholeMonitor) {
  auto m = moniteur(2560, 1440, 2);
  m.zone_hauteur = 1392;
  main_->moniteur = m;
  EXPECT_EQ(executer(active_work_area(app_)), (ZoneDeTravail{2560, 1392, 2}));
}

// Without a client the probe fails: two-window mode.
TEST_F(Modes, TwoWindowFullModeCreatesFullAndHidesMain) {
  main_->visible = true;
  main_->moniteur = moniteur(2048, 1280, 2);
  executer(set_full_mode(app_, true));

  auto full = app_->fenetre_factice("full");
  ASSERT_TRUE(full);
  const auto& c = full->config;
  EXPECT_EQ(c.page, "http://192.168.1.20:8888/");
  EXPECT_TRUE(c.externe);
  EXPECT_EQ(c.titre, "Zolt Client");
  // With `main` on a 2048 × 1280 monitor at scale 2, the size is 976 × 600: 1024 − 48 = 976 stays,
  // and 640 − 48 = 592 is raised to 600.
  EXPECT_EQ(c.taille, (Taille{976, 600}));
  EXPECT_EQ(c.taille_min, (Taille{900, 600}));
  EXPECT_EQ(c.taille_max, std::nullopt);
  EXPECT_TRUE(c.redimensionnable);
  EXPECT_TRUE(c.decorations);
  EXPECT_TRUE(c.zoom_clavier);
  EXPECT_TRUE(c.visible);
  EXPECT_TRUE(full->visible);
  EXPECT_TRUE(full->plein_ecran_autorise);
  EXPECT_EQ(full->requetes(), (Requetes{"autoriser_plein_ecran"}));
  EXPECT_FALSE(main_->visible);
  // Only `full_mode` is written to the settings.
  EXPECT_EQ(reglages(), R"({"full_mode":true})");

  auto l = lignes();
  // The first log line is the failed probe of the mini view, which is what keeps two windows. The
  // second is the opening. The logged url has no trailing slash, though the page loaded has one.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0],
            " INFO zolt_widget: mini_layout_probe_failed_keeping_two_windows "
            "url=http://192.168.1.20:8888/vue-mini.json error=aucun client HTTP");
  EXPECT_EQ(l[1], " INFO zolt_widget: full_window_opened url=http://192.168.1.20:8888");
}

// A hidden, minimised `full` is only shown, restored and focused. Its page, its mini-view size and
// its taskbar state are left as they were.
TEST_F(Modes, TwoWindowFullModeBringsAnExistingFullBackWhereItWas) {
  auto full = full_existante(false);
  full->minimisee = true;
  full->taille = {360, 140};
  full->hors_barre = true;
  executer(set_full_mode(app_, true));

  EXPECT_EQ(full->requetes(), (Requetes{"afficher", "restaurer", "donner_focus"}));
  EXPECT_EQ(full->url, "http://192.168.1.20:8888/album/7");
  EXPECT_TRUE(full->visible);
  EXPECT_FALSE(full->minimisee);
  EXPECT_EQ(full->taille, (Taille{360, 140})) << "the shape of the mini view stays";
  EXPECT_TRUE(full->hors_barre);
  EXPECT_EQ(main_->requetes(), (Requetes{"masquer"}));
}

TEST_F(Modes, TwoWindowMiniModeHidesFullAndShowsMain) {
  auto full = full_existante();
  ecrire_reglages(R"({"full_mode":true,"autre":[1]})");
  executer(set_full_mode(app_, false));

  EXPECT_EQ(full->requetes(), (Requetes{"masquer"}));
  EXPECT_EQ(main_->requetes(), (Requetes{"afficher", "donner_focus"}));
  EXPECT_TRUE(main_->visible);
  EXPECT_TRUE(main_->focus);
  // Other keys such as `autre` are kept in the settings; only `full_mode` changes.
  EXPECT_EQ(reglages(), R"({"autre":[1],"full_mode":false})");
}

// A fresh app with no window at all still stores the mode, even when creating `full` is made to
// fail.
TEST_F(Modes, TheModeIsStoredWhenNoWindowExists) {
  app_ = std::make_shared<test::ApplicationFactice>(rt_.executor());
  app_->gerer(etat_);
  executer(set_full_mode(app_, false));
  EXPECT_EQ(reglages(), R"({"full_mode":false})");
  app_->echec_creation = "refusée";
  executer(set_full_mode(app_, true));
  EXPECT_EQ(reglages(), R"({"full_mode":true})");
}

// A creation failure stops nothing else. `main` is hidden and the mode is stored, and a single
// ERROR line carries the error text.
TEST_F(Modes, FullModeWithACreationFailureStillHidesMain) {
  main_->visible = true;
  app_->echec_creation = "la fenêtre ne peut pas être créée";
  executer(set_full_mode(app_, true));

  EXPECT_FALSE(app_->fenetre("full"));
  EXPECT_FALSE(main_->visible);
  EXPECT_EQ(reglages(), R"({"full_mode":true})");
  auto l = lignes_avec("full_window");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0],
            "ERROR zolt_widget: full_window_open_failed url=http://192.168.1.20:8888 "
            "error=la fenêtre ne peut pas être créée");
}

// A bench whose server address is only the scheme, so it cannot be parsed as a server address.
class AdresseInvalide : public BancModes {
 protected:
  AdresseInvalide() : BancModes("http://") {}
};

// No window is made, yet `main` is hidden and the mode is stored. One WARN line names the bad
// address.
TEST_F(AdresseInvalide, FullModeMakesNoWindowHidesMainAndStoresTheMode) {
  main_->visible = true;
  executer(set_full_mode(app_, true));

  EXPECT_FALSE(app_->fenetre("full"));
  EXPECT_FALSE(main_->visible);
  EXPECT_EQ(reglages(), R"({"full_mode":true})");
  auto l = lignes_avec("full_window");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].rfind(" WARN zolt_widget: full_window_bad_server_url url=http:// error=", 0), 0u)
      << l[0];
}

class AdresseAvecBarre : public BancModes {
 protected:
  AdresseAvecBarre() : BancModes("http://Serveur.local:8888/") {}
};

// The log shows the address as stored, with its capitals, while the page loaded is the parsed form
// with a lower-case host.
TEST_F(AdresseAvecBarre, TheAddressIsLoggedAsStoredAndLoadedAsParsed) {
  executer(fenetre_full::open_full_window(app_));
  auto full = app_->fenetre_factice("full");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->config.page, "http://serveur.local:8888/");
  EXPECT_EQ(lignes_avec("full_window_opened"),
            (Requetes{" INFO zolt_widget: full_window_opened url=http://Serveur.local:8888/"}));
}

// `full` shown as the full mode's window, 1200 × 800 on the monitors of these tests.
void a_la_forme_complete(const test::FenetreFactice& full) {
  // The full-mode shape has no maximum size and the 900 × 600 minimum. It is not pinned above
  // other windows, allows full screen, is on the taskbar and has decorations.
  EXPECT_EQ(full.taille_max, std::nullopt);
  EXPECT_EQ(full.taille_min, (Taille{900, 600}));
  EXPECT_EQ(full.taille, (Taille{1200, 800}));
  EXPECT_FALSE(full.au_dessus);
  EXPECT_TRUE(full.plein_ecran_autorise);
  EXPECT_FALSE(full.hors_barre);
  EXPECT_TRUE(full.decorations);
  EXPECT_TRUE(full.visible);
}

// The single-window steps that follow a probe that found the mini view.
TEST_F(Modes, SingleWindowFullModeShapesFullAndHidesMain) {
  main_->visible = true;
  main_->moniteur = moniteur(2880, 1800, 2);
  // With `true`, afficher_vue_unique shapes `full` for the full mode and hides `main`; its result
  // tells whether the view could be shown.
  ASSERT_TRUE(executer(afficher_vue_unique(app_, true, "http://192.168.1.20:8888/?hote=widget")));

  auto full = app_->fenetre_factice("full");
  ASSERT_TRUE(full);
  // Made at the target, and not navigated: a second load on a new web view can
  // leave it blank.
  EXPECT_EQ(full->config.page, "http://192.168.1.20:8888/?hote=widget");
  // The shape steps run in this fixed order, and the window is shown and focused only at the end.
  // autoriser_plein_ecran appears twice: once at creation, then again among the shape steps.
  EXPECT_EQ(
      full->requetes(),
      (Requetes{"autoriser_plein_ecran", "regler_taille_max", "regler_taille_min", "regler_taille",
                "regler_toujours_au_dessus", "autoriser_plein_ecran", "regler_redimensionnable",
                "regler_hors_barre_des_taches", "regler_decorations", "afficher", "donner_focus"}));
  a_la_forme_complete(*full);
  EXPECT_TRUE(full->focus);
  EXPECT_FALSE(main_->visible);
  // One line logs the opening and one logs the single-window mode. There is no probe line here
  // because no probe is run.
  EXPECT_EQ(lignes(),
            (Requetes{" INFO zolt_widget: full_window_opened url=http://192.168.1.20:8888",
                      " INFO zolt_widget: unified_window_mode full=true"}));
}

// The mini height follows `mini_replie` (140 folded, 560 open) and pinning follows `mini_epingle`.
// A missing key, or a value that is not a JSON boolean such as "true" or 0, keeps the default of
// open and pinned.
TEST_F(Modes, SingleWindowMiniModeFollowsTheFoldAndPinSettings) {
  struct Cas {
    std::string reglages;
    Taille taille;
    bool au_dessus;
  };
  const Cas cas[] = {
      {"", {360, 560}, true},
      {R"({"mini_replie":true})", {360, 140}, true},
      {R"({"mini_replie":false,"mini_epingle":false})", {360, 560}, false},
      {R"({"mini_replie":"true","mini_epingle":0})", {360, 560}, true},
  };
  auto full = full_existante();
  for (const auto& c : cas) {
    ecrire_reglages(c.reglages);
    full->journal.clear();
    full->plein_ecran = true;
    // `au_dessus` starts opposite to the expected value, so each case shows that it was set.
    full->au_dessus = !c.au_dessus;
    full->hors_barre = false;
    main_->visible = true;
    ASSERT_TRUE(executer(afficher_vue_unique(app_, false, "http://h:1/?vue=mini&hote=widget")));
    // An existing window is shown and navigated to the target, then taken out of full screen. It
    // is reshaped and shown again at the end.
    EXPECT_EQ(full->requetes(),
              (Requetes{"afficher", "restaurer", "donner_focus",
                        "naviguer http://h:1/?vue=mini&hote=widget", "quitter_plein_ecran",
                        "autoriser_plein_ecran", "regler_taille_min", "regler_taille_max",
                        "regler_taille", "regler_toujours_au_dessus", "regler_redimensionnable",
                        "regler_hors_barre_des_taches", "regler_decorations", "afficher",
                        "donner_focus"}))
        << c.reglages;
    EXPECT_EQ(full->taille, c.taille) << c.reglages;
    EXPECT_EQ(full->au_dessus, c.au_dessus) << c.reglages;
    // The mini shape's bounds are 320 × 140 to 760 × 4000. Full screen is not allowed in it, and
    // it stays off the taskbar.
    EXPECT_EQ(full->taille_min, (Taille{320, 140}));
    EXPECT_EQ(full->taille_max, (Taille{760, 4000}));
    EXPECT_FALSE(full->plein_ecran);
    EXPECT_FALSE(full->plein_ecran_autorise);
    EXPECT_TRUE(full->hors_barre);
    EXPECT_FALSE(main_->visible);
  }
}

TEST_F(Modes, MiniModeLeavesFullScreenOnlyWhenFullSaysSo) {
  auto full = full_existante();
  ASSERT_TRUE(executer(afficher_vue_unique(app_, false, "http://h:1/?vue=mini&hote=widget")));
  // With its queries failing, `full` cannot report being in full screen, so the flag set on the
  // fake is not acted on and no quitter_plein_ecran is sent.
  full->echec_requetes = true;
  full->plein_ecran = true;
  ASSERT_TRUE(executer(afficher_vue_unique(app_, false, "http://h:1/?vue=mini&hote=widget")));
  for (const auto& r : full->requetes()) EXPECT_NE(r, "quitter_plein_ecran");
}

// The server lost its mini view (here there is no client: the probe fails): the
// two-window full mode shows `full` in the full mode's shape, at the server's
// base address instead of the mini view's page.
TEST_F(Modes, TheTwoWindowFullModeUndoesTheMiniShape) {
  auto full = full_existante();
  const std::string mini = "http://192.168.1.20:8888/?vue=mini&hote=widget";
  ASSERT_TRUE(executer(afficher_vue_unique(app_, false, mini)));
  ASSERT_TRUE(full->hors_barre);
  full->journal.clear();

  // Going back to the two-window full mode restores the full-mode shape and sends `full` to the
  // base address, because the mini page would no longer work.
  executer(set_full_mode(app_, true));
  a_la_forme_complete(*full);
  EXPECT_FALSE(main_->visible);
  EXPECT_EQ(full->url, "http://192.168.1.20:8888/");
  EXPECT_EQ(reglages(), R"({"full_mode":true})");

  // Once it has that shape, it keeps the size the user gave it.
  full->taille = Taille{1000, 700};
  executer(set_full_mode(app_, false));
  full->journal.clear();
  executer(set_full_mode(app_, true));
  EXPECT_EQ(full->requetes(), (Requetes{"afficher", "restaurer", "donner_focus"}));
  EXPECT_EQ(full->taille, (Taille{1000, 700}));
}

TEST_F(Modes, SingleWindowGivesUpOnABadTargetOrAFailedNavigation) {
  // A target without a host does not parse. The call returns false and no window is made.
  EXPECT_FALSE(executer(afficher_vue_unique(app_, false, "http:///?vue=mini&hote=widget")));
  EXPECT_FALSE(app_->fenetre("full")) << "no window for a target that does not parse";

  auto full = full_existante();
  // When navigation fails, the call returns false right after the navigate request. No shape step
  // follows and `main` stays visible.
  full->echec_navigation = "la vue a refusé";
  main_->visible = true;
  EXPECT_FALSE(executer(afficher_vue_unique(app_, true, "http://h:1/?hote=widget")));
  EXPECT_EQ(full->requetes(), (Requetes{"afficher", "restaurer", "donner_focus",
                                        "naviguer http://h:1/?hote=widget"}));
  EXPECT_TRUE(main_->visible);

  auto l = lignes();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].rfind(" WARN zolt_widget: unified_bad_url url=http:///?vue=mini&hote=widget "
                       "error=",
                       0),
            0u)
      << l[0];
  EXPECT_EQ(l[1],
            " WARN zolt_widget: unified_navigate_failed url=http://h:1/?hote=widget "
            "error=la vue a refusé");
}

// The result is true only when `full` exists and is visible. A failed query counts as false, and
// the visibility of `main` plays no part.
TEST_F(Modes, FullModeActiveIsWhetherFullExistsAndIsVisible) {
  EXPECT_FALSE(executer(full_mode_active(app_)));
  main_->visible = true;
  EXPECT_FALSE(executer(full_mode_active(app_)));
  auto full = full_existante(false);
  EXPECT_FALSE(executer(full_mode_active(app_)));
  full->visible = true;
  EXPECT_TRUE(executer(full_mode_active(app_)));
  full->echec_requetes = true;
  EXPECT_FALSE(executer(full_mode_active(app_)));
}

// The visible window is brought back, `full` before `main`, with restaurer before afficher. No
// mode is applied, so no settings file is written.
TEST_F(Modes, BringingBackTheVisibleWindowFullFirst) {
  auto full = full_existante();
  full->minimisee = true;
  main_->visible = true;
  executer(montrer_le_widget(app_));
  EXPECT_EQ(full->requetes(), (Requetes{"restaurer", "afficher", "donner_focus"}));
  EXPECT_TRUE(main_->requetes().empty());
  EXPECT_FALSE(std::filesystem::exists(env_.dossier() / "config.json")) << "no mode applied";

  // With `full` hidden, `main` is the one brought back.
  full->visible = false;
  full->journal.clear();
  executer(montrer_le_widget(app_));
  EXPECT_TRUE(full->requetes().empty());
  EXPECT_EQ(main_->requetes(), (Requetes{"restaurer", "afficher", "donner_focus"}));
}

// With nothing visible, the saved mode is applied. When no mode is saved this means the mini mode,
// and `full_mode` false is then stored.
TEST_F(Modes, BringingBackWithNothingVisibleAppliesTheSavedMode) {
  auto full = full_existante(false);
  executer(montrer_le_widget(app_));
  EXPECT_EQ(full->requetes(), (Requetes{"masquer"}));
  EXPECT_EQ(main_->requetes(), (Requetes{"afficher", "donner_focus"}));
  EXPECT_EQ(reglages(), R"({"full_mode":false})");

  main_->visible = false;
  full->journal.clear();
  main_->journal.clear();
  ecrire_reglages(R"({"full_mode":true})");
  executer(montrer_le_widget(app_));
  EXPECT_EQ(full->requetes(), (Requetes{"afficher", "restaurer", "donner_focus"}));
  EXPECT_EQ(main_->requetes(), (Requetes{"masquer"}));
}

// The focused window wins, `full` before `main`. Otherwise the visible one wins, `full` before
// `main`. Otherwise there is none; for example, a focused but hidden `full` is still chosen.
TEST_F(Modes, ActiveWindowIsTheFocusedOneElseTheVisibleOne) {
  struct Cas {
    bool full_existe, full_focus, full_visible, main_focus, main_visible;
    const char* attendue;
  };
  const Cas cas[] = {
      {false, false, false, false, false, nullptr}, {false, false, false, false, true, "main"},
      {true, false, false, false, false, nullptr},  {true, false, true, true, true, "main"},
      {true, false, true, false, true, "full"},     {true, true, true, true, true, "full"},
      {true, false, false, false, true, "main"},    {true, true, false, false, false, "full"},
  };
  for (const auto& c : cas) {
    // A fresh app and `main` for each case, so a `full` from the previous case does not remain.
    app_ = std::make_shared<test::ApplicationFactice>(rt_.executor());
    main_ = ajouter_main(*app_);
    main_->focus = c.main_focus;
    main_->visible = c.main_visible;
    if (c.full_existe) {
      auto full = full_existante();
      full->focus = c.full_focus;
      full->visible = c.full_visible;
    }
    auto f = executer(fenetre_active(app_));
    if (c.attendue) {
      ASSERT_TRUE(f) << c.attendue;
      EXPECT_EQ(f->label(), c.attendue);
    } else {
      EXPECT_FALSE(f) << (f ? f->label() : "");
    }
  }
  // When both windows' queries fail, there is no active window.
  app_->fenetre_factice("main")->echec_requetes = true;
  app_->fenetre_factice("full")->echec_requetes = true;
  EXPECT_FALSE(executer(fenetre_active(app_))) << "failed queries count as no";
}

}  // namespace
}  // namespace zolt::modes
