// Menu and shortcut actions against the fake Zolt server and the fake shell:
// playback requests for the target zone, volume steps along the zone's curve,
// scripts in the page of the active window, the mini/full switch.

#include "programme/actions_menu.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "banc_fenetres.hpp"
#include "fake_serveur.hpp"
#include "fenetres/modes.hpp"
#include "socle/reglages.hpp"

namespace zolt {
namespace {

using nlohmann::json;
using raccourcis::Action;
using Lignes = std::vector<std::string>;

// A real HTTP client for the fixture; if creation fails, this throws so the test errors out
// instead of running with a null client.
std::shared_ptr<http::Client> client() {
  auto c = http::Client::creer();
  if (!c) throw std::runtime_error(c.erreur());
  return c.valeur();
}

// Takes the write lock on etat.zone, stores the zone, and releases the lock when the guard goes
// out of scope at the end of the coroutine.
runtime::Task<void> choisir(AppState& etat, std::int64_t zone) {
  auto ecriture = etat.zone.write();
  auto garde = co_await std::move(ecriture);
  *garde = zone;
}

// One fake server serves the whole suite: it is created once in SetUpTestSuite and reset by each
// test's constructor, so routes and recorded requests never carry over from one test to the next.
class ActionsMenu : public test::BancModes {
 protected:
  static void SetUpTestSuite() { fake_ = new test::FakeServeur(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  ActionsMenu() : BancModes(fake_->url(), client()) { fake_->reset(); }

  // executer runs the action to completion, so every request and log line it causes exists before
  // the test's assertions run.
  void agir(Action a) { executer(executer_action_menu(app_, a)); }
  void choisir_zone(std::int64_t zone) { executer(choisir(*etat_, zone)); }
  // Paths of the requests other than reads.
  Lignes ecritures() {
    Lignes r;
    // Each recorded request is a JSON object with "method" and "path"; the result keeps arrival
    // order as "METHOD /path".
    for (auto& q : fake_->requests()) {
      if (q["method"] != "GET")
        r.push_back(q["method"].get<std::string>() + " " + q["path"].get<std::string>());
    }
    return r;
  }
  std::string url(const std::string& chemin) const { return fake_->url() + chemin; }

  static test::FakeServeur* fake_;
};

test::FakeServeur* ActionsMenu::fake_ = nullptr;

TEST_F(ActionsMenu, PlaybackActionsGoToTheChosenZone) {
  struct Cas {
    Action action;
    std::int64_t zone;
    std::string requete;
  };
  // In the default model zone 1 plays and zone 2 is paused.
  const Cas cas[] = {
      {Action::LecturePause, 1, "POST /api/v1/zones/1/pause"},
      {Action::LecturePause, 2, "POST /api/v1/zones/2/resume"},
      {Action::PistePrecedente, 3, "POST /api/v1/zones/3/previous"},
      {Action::PisteSuivante, 3, "POST /api/v1/zones/3/next"},
  };
  // Requests are cleared and the zone chosen before each case, so ecritures() holds only that
  // case's single write.
  for (const auto& c : cas) {
    fake_->clear_requests();
    choisir_zone(c.zone);
    agir(c.action);
    EXPECT_EQ(ecritures(), Lignes{c.requete}) << raccourcis::debug(c.action);
  }
  // A successful playback request writes no log line.
  EXPECT_EQ(lignes(), Lignes{});
}

TEST_F(ActionsMenu, WithoutZoneOrWidgetDataTheZoneIsOne) {
  // With no zone chosen and widget data failing with 500, the action falls back to zone 1.
  fake_->route({{"path", "/api/v1/widget/data"}, {"status", 500}, {"body", "boom"}});
  agir(Action::PisteSuivante);
  EXPECT_EQ(ecritures(), Lignes{"POST /api/v1/zones/1/next"});
}

TEST_F(ActionsMenu, WithoutZoneTheServersDefaultZone) {
  // With no zone chosen, the zone listed in the widget data (here 2) becomes the target.
  fake_->route({{"path", "/api/v1/widget/data"},
                {"json", {{"zones", json::array({{{"zone_id", 2}, {"state", "paused"}}})}}}});
  agir(Action::PistePrecedente);
  EXPECT_EQ(ecritures(), Lignes{"POST /api/v1/zones/2/previous"});
}

TEST_F(ActionsMenu, RefusedPlaybackRequestIsLogged) {
  choisir_zone(2);
  fake_->route({{"method", "POST"}, {"path", "/api/v1/zones/2/next"}, {"status", 500}});
  agir(Action::PisteSuivante);
  // The server is taken down between the two actions, so the second request fails to connect; up()
  // restores it for later tests.
  fake_->down();
  agir(Action::PistePrecedente);
  fake_->up();
  auto l = lignes();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0],
            " WARN zolt_widget: action_lecture_echouee action=PisteSuivante zone_id=2 "
            "error=/api/v1/zones/2/next → 500 Internal Server Error");
  // The connection error text is not fixed, so only the prefix is checked, and the length check
  // below proves the error part is not empty.
  EXPECT_EQ(l[1].rfind(" WARN zolt_widget: action_lecture_echouee action=PistePrecedente "
                       "zone_id=2 error=",
                       0),
            0u)
      << l[1];
  EXPECT_GT(l[1].size(), std::string(" WARN zolt_widget: action_lecture_echouee "
                                     "action=PistePrecedente zone_id=2 error=")
                             .size());
}

TEST_F(ActionsMenu, VolumeStepsFollowTheZonesCurve) {
  struct Cas {
    const char* nom;
    json zone;
    Action action;
    double attendu;
  };
  // The steps are 5 points each: 89+5=94 gives 10^(-0.18), and 89-5=84 gives
  // 10^(-60·0.16/20)=10^(-0.48). Linear 0.98+0.05 is capped at 1.0, and 0.3-0.05 gives 0.25 for a
  // zone with no curve. A db60 zone at 0.0 stays at 0.0.
  const Cas cas[] = {
      // db60 at 0.5 stands at 89 points; 94 points is 10^(-60·0.06/20).
      {"db60 up",
       {{"volume", 0.5}, {"volume_curve", "db60"}},
       Action::VolumePlus,
       std::pow(10.0, -0.18)},
      {"db60 down",
       {{"volume", 0.5}, {"volume_curve", "db60"}},
       Action::VolumeMoins,
       std::pow(10.0, -0.48)},
      {"db60 at the bottom", {{"volume", 0.0}, {"volume_curve", "db60"}}, Action::VolumeMoins, 0.0},
      {"linear near the top",
       {{"volume", 0.98}, {"volume_curve", "linear"}},
       Action::VolumePlus,
       1.0},
      {"linear down", {{"volume", 0.3}}, Action::VolumeMoins, 0.25},
  };
  // Zone 4 stays chosen; each case lists a decoy zone 3 first, so the action must pick its zone by
  // id and not by position.
  choisir_zone(4);
  for (const auto& c : cas) {
    fake_->clear_requests();
    // Clearing routes stops the previous case's zone list from answering this case.
    fake_->clear_routes();
    json zone = c.zone;
    zone["id"] = 4;
    fake_->route({{"path", "/api/v1/zones"},
                  {"json", {{"zones", json::array({{{"id", 3}, {"volume", 0.1}}, zone})}}}});
    agir(c.action);
    auto puts = fake_->requests("PUT", "/api/v1/zones/4/volume");
    ASSERT_EQ(puts.size(), 1u) << c.nom;
    // No other PUT is sent, and the body has the single key "volume" stored as a float, even when
    // the value is 1.0 or 0.0.
    EXPECT_EQ(fake_->requests("PUT").size(), 1u) << c.nom;
    auto corps = json::parse(puts[0]["body"].get<std::string>());
    ASSERT_EQ(corps.size(), 1u) << c.nom;
    ASSERT_TRUE(corps["volume"].is_number_float()) << c.nom << " " << corps.dump();
    EXPECT_NEAR(corps["volume"].get<double>(), c.attendu, 1e-9) << c.nom;
  }
  EXPECT_EQ(lignes(), Lignes{});
}

TEST_F(ActionsMenu, VolumeStepOnTheDefaultModel) {
  choisir_zone(1);
  agir(Action::VolumePlus);
  auto puts = fake_->requests("PUT", "/api/v1/zones/1/volume");
  ASSERT_EQ(puts.size(), 1u);
  // Zone 1 of the fake's default model, checked within 1e-4.
  EXPECT_NEAR(json::parse(puts[0]["body"].get<std::string>())["volume"].get<double>(), 0.6607,
              1e-4);
}

TEST_F(ActionsMenu, VolumeWithoutUsableZoneListSendsNothing) {
  // In turn: zone 7 absent, a volume that is not a number, an array where an object is expected, a
  // 500 reply, truncated JSON and a closed connection.
  const json routes[] = {
      {{"json", {{"zones", json::array({{{"id", 1}, {"volume", 0.5}}})}}}},  // zone absent
      {{"json", {{"zones", json::array({{{"id", 7}, {"volume", "fort"}}})}}}},
      {{"json", json::array({{{"id", 7}}})}},
      {{"status", 500}, {"body", "boom"}},
      {{"body", "{\"zones\": ["}},
      {{"mode", "close"}},
  };
  choisir_zone(7);
  for (const auto& r : routes) {
    fake_->clear_routes();
    json route = r;
    route["path"] = "/api/v1/zones";
    fake_->route(route);
    agir(Action::VolumeMoins);
  }
  fake_->down();
  agir(Action::VolumePlus);
  fake_->up();
  EXPECT_EQ(ecritures(), Lignes{});
  // Six routes plus the server being down give seven identical INFO lines, and no write is ever
  // sent.
  EXPECT_EQ(lignes(), Lignes(std::size(routes) + 1,
                             " INFO zolt_widget: raccourci_volume_zone_inconnue zone_id=7"));
}

TEST_F(ActionsMenu, VolumeReplyIsNeverChecked) {
  choisir_zone(2);
  fake_->route(
      {{"method", "PUT"}, {"path", "/api/v1/zones/2/volume"}, {"status", 500}, {"body", "boom"}});
  agir(Action::VolumePlus);
  EXPECT_EQ(ecritures(), Lignes{"PUT /api/v1/zones/2/volume"});
  // A 500 reply to the volume PUT produces no log line.
  EXPECT_EQ(lignes(), Lignes{});
}

class ActionsPage : public ActionsMenu {
 protected:
  // The window's scripts are copied while holding its mutex f.m.
  std::vector<std::string> scripts(test::FenetreFactice& f) {
    std::lock_guard l(f.m);
    return f.scripts;
  }
};

TEST_F(ActionsPage, ScriptsGoToTheActiveWindow) {
  struct Cas {
    Action action;
    bool full_visible, full_focus, main_visible, main_focus;
    const char* cible;  // nullptr: no window
    std::string_view script;
  };
  // In these cases the focused window gets the script. With nothing focused, the visible window
  // gets it, and full is checked before main. With nothing visible, no window gets it.
  const Cas cas[] = {
      {Action::Reculer, true, true, true, false, "full", kScriptReculer},
      {Action::Avancer, true, false, true, true, "main", kScriptAvancer},
      {Action::Rechercher, true, false, false, false, "full", script_rechercher()},
      {Action::Rechercher, false, false, true, false, "main", script_rechercher()},
      {Action::Reculer, false, false, false, false, nullptr, kScriptReculer},
  };
  // One full window is reused; its scripts and flags are reset for every case.
  auto full = full_existante();
  for (const auto& c : cas) {
    full->scripts.clear();
    main_->scripts.clear();
    full->visible = c.full_visible;
    full->focus = c.full_focus;
    main_->visible = c.main_visible;
    main_->focus = c.main_focus;
    agir(c.action);
    auto vus_full = scripts(*full), vus_main = scripts(*main_);
    // A null target maps to "none", so the three branches can compare strings.
    std::string cible = c.cible ? c.cible : "none";
    if (cible == "full") {
      EXPECT_EQ(vus_full, Lignes{std::string(c.script)}) << raccourcis::debug(c.action);
      EXPECT_EQ(vus_main, Lignes{});
    } else if (cible == "main") {
      EXPECT_EQ(vus_main, Lignes{std::string(c.script)}) << raccourcis::debug(c.action);
      EXPECT_EQ(vus_full, Lignes{});
    } else {
      EXPECT_EQ(vus_full, Lignes{});
      EXPECT_EQ(vus_main, Lignes{});
    }
  }
  EXPECT_EQ(lignes(), Lignes{});
  // Page scripts send no HTTP request and log nothing, even when no window receives them.
  EXPECT_EQ(fake_->requests().size(), 0u);
}

TEST_F(ActionsPage, SearchScriptIsTheOneLine) {
  // As its file stands: no line end added, none at its end.
  std::string_view rechercher = script_rechercher();
  EXPECT_EQ(rechercher.size(), 346u);
  EXPECT_EQ(rechercher.find('\n'), std::string_view::npos);
  // The widget's own page has the field the script looks for.
  std::ifstream page(std::string(ZOLT_SOURCES) + "/ui/index.html");
  std::string html(std::istreambuf_iterator<char>(page), {});
  EXPECT_NE(html.find("id=\"search-input\""), std::string::npos);
  EXPECT_NE(rechercher.find("#search-input"), std::string_view::npos);
}

TEST_F(ActionsPage, RefusedScriptIsLogged) {
  main_->visible = main_->focus = true;
  // echec_script makes the window refuse the script, and the refusal is logged as WARN with its
  // error text.
  main_->echec_script = "la vue refuse";
  agir(Action::Rechercher);
  EXPECT_EQ(lignes(),
            Lignes{" WARN zolt_widget: action_menu_echouee action=Rechercher error=la vue refuse"});
}

TEST_F(ActionsMenu, SwitchGoesToTheOtherMode) {
  // Two windows, full shown: to mini.
  auto full = full_existante(true);
  // Each switch flips which window is visible and also rewrites the saved mode.
  reglages::remember_mode(true);
  agir(Action::BasculerMini);
  EXPECT_FALSE(full->visible);
  EXPECT_TRUE(main_->visible);
  EXPECT_FALSE(reglages::saved_full_mode());

  // Full hidden: to full.
  agir(Action::BasculerMini);
  EXPECT_TRUE(full->visible);
  EXPECT_FALSE(main_->visible);
  EXPECT_TRUE(reglages::saved_full_mode());
}

TEST_F(ActionsMenu, SwitchFromTheSingleWindowsMiniShape) {
  // The server's mini view shows in `full`, which stays visible in mini mode.
  fake_->set_state({{"vueMini", {{"vue_mini", 1}}}});
  executer(modes::set_full_mode(app_, false));
  auto full = app_->fenetre_factice("full");
  ASSERT_TRUE(full);
  ASSERT_TRUE(full->visible);
  EXPECT_EQ(full->url, url("/?vue=mini&hote=widget"));

  agir(Action::BasculerMini);
  EXPECT_EQ(full->url, url("/?hote=widget"));
  EXPECT_TRUE(reglages::saved_full_mode());

  agir(Action::BasculerMini);
  EXPECT_EQ(full->url, url("/?vue=mini&hote=widget"));
  EXPECT_FALSE(reglages::saved_full_mode());
}

// Choosing a server sets choix_demande, hides full, shows and focuses main, and emits exactly one
// "choisir-serveur" event.
TEST_F(ActionsMenu, ChooserRequestReachesThePage) {
  auto full = full_existante(true);
  agir(Action::ChoisirServeur);
  EXPECT_TRUE(etat_->choix_demande);
  EXPECT_FALSE(full->visible);
  EXPECT_TRUE(main_->visible);
  EXPECT_TRUE(main_->focus);
  ASSERT_EQ(app_->evenements.size(), 1u);
  EXPECT_EQ(app_->evenements[0].first, "choisir-serveur");
}

}  // namespace
}  // namespace zolt
