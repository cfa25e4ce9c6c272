// The display modes against the fake Zolt server: the mini-view probe decides
// between the single window and the two windows.

#include <chrono>

#include "banc_fenetres.hpp"
#include "fake_serveur.hpp"
#include "fenetres/modes.hpp"

namespace zolt::modes {
namespace {

using nlohmann::json;
using Lignes = std::vector<std::string>;

// Creates the HTTP client shared by a fixture and throws with the client's own error text when
// creation fails, so the fixture constructor stops the test instead of keeping an empty client.
std::shared_ptr<http::Client> client() {
  auto c = http::Client::creer();
  if (!c) throw std::runtime_error(c.erreur());
  return c.valeur();
}

// One fake server serves the whole suite; each test gets a fresh bench whose server address is the
// fake's URL followed by an optional suffix.
class ModesServeur : public test::BancModes {
 protected:
  // Runs before any fixture is built, so fake_ already exists when the constructor reads its URL.
  static void SetUpTestSuite() { fake_ = new test::FakeServeur(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  // The reset clears the routes, state and recorded requests left by the previous test on the
  // shared fake.
  explicit ModesServeur(std::string suffixe = "") : BancModes(fake_->url() + suffixe, client()) {
    fake_->reset();
  }

  // Runs the probe to completion on the bench's client and returns whether the server announced a
  // mini view.
  bool sonder(const std::string& base) {
    return executer(server_has_mini_layout(etat_->client, base));
  }
  std::string url(const std::string& chemin) const { return fake_->url() + chemin; }

  static test::FakeServeur* fake_;
};

test::FakeServeur* ModesServeur::fake_ = nullptr;

// The probe still runs when full mode is asked: its 404 is logged, and the full window opens on
// the root page while main is hidden.
TEST_F(ModesServeur, ServerWithoutMiniViewGetsTheTwoWindows) {
  main_->visible = true;
  executer(set_full_mode(app_, true));

  auto full = app_->fenetre_factice("full");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->config.page, url("/"));
  EXPECT_TRUE(full->visible);
  EXPECT_FALSE(main_->visible);
  EXPECT_EQ(reglages(), R"({"full_mode":true})");
  EXPECT_EQ(lignes(),
            (Lignes{" INFO zolt_widget: mini_layout_probe_absent_keeping_two_windows url=" +
                        url("/vue-mini.json") + " status=404 Not Found",
                    " INFO zolt_widget: full_window_opened url=" + url("")}));
  // Exactly one probe, sent as a GET with an empty body.
  auto sondes = fake_->requests("GET", "/vue-mini.json");
  ASSERT_EQ(sondes.size(), 1u);
  EXPECT_EQ(sondes[0]["body"], "");
}

// A supported mini view puts the single window in mini form; the key already in the settings
// survives the write of full_mode.
TEST_F(ModesServeur, ServerWithAMiniViewGetsTheSingleWindow) {
  fake_->set_state({{"vueMini", {{"vue_mini", 1}}}});
  main_->visible = true;
  ecrire_reglages(R"({"mini_replie":true})");
  executer(set_full_mode(app_, false));

  auto full = app_->fenetre_factice("full");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->config.page, url("/?vue=mini&hote=widget")) << "made where it is shown";
  // No navigation was requested, so the mini page is set in the window's config when the window is
  // made rather than loaded afterwards.
  for (const auto& r : full->requetes()) EXPECT_NE(r.rfind("naviguer", 0), 0u) << r;
  EXPECT_EQ(full->url, url("/?vue=mini&hote=widget"));
  EXPECT_EQ(full->taille, (coquille::Taille{360, 140}));
  EXPECT_TRUE(full->au_dessus);
  EXPECT_TRUE(full->hors_barre);
  EXPECT_FALSE(full->plein_ecran_autorise);
  EXPECT_TRUE(full->visible);
  EXPECT_FALSE(main_->visible);
  EXPECT_EQ(reglages(), R"({"full_mode":false,"mini_replie":true})");
  EXPECT_EQ(lignes(), (Lignes{" INFO zolt_widget: mini_layout_probe url=" + url("/vue-mini.json") +
                                  " supported=true",
                              " INFO zolt_widget: full_window_opened url=" + url(""),
                              " INFO zolt_widget: unified_window_mode full=false"}));
}

// The first call, in full mode, gives the full page with a 900 x 600 minimum size; the second call
// probes again, finds no mini view and falls back to main, hence two probe requests.
TEST_F(ModesServeur, EachCallProbesAfresh) {
  fake_->set_state({{"vueMini", {{"vue_mini", 1}}}});
  executer(set_full_mode(app_, true));
  auto full = app_->fenetre_factice("full");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->url, url("/?hote=widget"));
  EXPECT_EQ(full->taille_min, (coquille::Taille{900, 600}));
  EXPECT_FALSE(full->hors_barre);

  // The server lost its mini view: mini mode falls back to `main`.
  fake_->set_state({{"vueMini", nullptr}});
  executer(set_full_mode(app_, false));
  EXPECT_FALSE(full->visible);
  EXPECT_TRUE(main_->visible);
  EXPECT_EQ(fake_->requests("GET", "/vue-mini.json").size(), 2u);
}

// Each route below must read as unsupported. A zero value, trailing text after the JSON, and any
// non-success status (even 503 with a valid body) all count as absent; a closed connection is
// logged as a failure. '#' stands for the probe URL in the expected lines.
TEST_F(ModesServeur, ProbeAnswersThatDoNotAnnounceTheView) {
  struct Cas {
    json route;
    std::string ligne;
  };
  const Cas cas[] = {
      {{{"json", {{"vue_mini", 0}}}}, "mini_layout_probe url=# supported=false"},
      {{{"body", "{\"vue_mini\":1} x"}}, "mini_layout_probe url=# supported=false"},
      {{{"status", 404}},
       "mini_layout_probe_absent_keeping_two_windows url=# status=404 Not Found"},
      {{{"status", 503}, {"json", {{"vue_mini", 1}}}},
       "mini_layout_probe_absent_keeping_two_windows url=# status=503 Service Unavailable"},
      {{{"status", 599}},
       "mini_layout_probe_absent_keeping_two_windows url=# status=599 <unknown status code>"},
      {{{"mode", "close"}}, "mini_layout_probe_failed_keeping_two_windows url=# error="},
  };
  for (const auto& c : cas) {
    // Only this case's route may answer, so each probe sees one reply.
    fake_->clear_routes();
    json route = c.route;
    route["path"] = "/vue-mini.json";
    fake_->route(route);
    EXPECT_FALSE(sonder(fake_->url())) << route.dump();
  }
  auto l = lignes();
  // One log line per case, in the order of the table.
  ASSERT_EQ(l.size(), std::size(cas));
  for (std::size_t i = 0; i < l.size(); ++i) {
    std::string attendu = cas[i].ligne;
    attendu.replace(attendu.find('#'), 1, url("/vue-mini.json"));
    // Only the start of each line is compared, since the error text of the closed connection
    // varies.
    EXPECT_EQ(l[i].rfind(" INFO zolt_widget: " + attendu, 0), 0u) << l[i];
  }
}

// The 302 is followed to /ailleurs, where a value of 2 counts as support, like 1.
TEST_F(ModesServeur, ProbeFollowsRedirects) {
  fake_->route(
      {{"path", "/vue-mini.json"}, {"status", 302}, {"headers", {{"Location", "/ailleurs"}}}});
  fake_->route({{"path", "/ailleurs"}, {"json", {{"vue_mini", 2}}}});
  EXPECT_TRUE(sonder(fake_->url()));
}

// A probe with no answer must give up near three seconds: at least 2.9 s and well under the
// client's ten-second limit, with a single failure line.
TEST_F(ModesServeur, ProbeGivesUpAfterThreeSeconds) {
  fake_->route({{"path", "/vue-mini.json"}, {"mode", "no-answer"}});
  auto debut = std::chrono::steady_clock::now();
  EXPECT_FALSE(sonder(fake_->url()));
  auto duree = std::chrono::steady_clock::now() - debut;
  EXPECT_GE(duree, std::chrono::milliseconds(2900));
  EXPECT_LT(duree, std::chrono::milliseconds(8000)) << "the client's 10 s limit was used";
  auto l = lignes_avec("mini_layout_probe_failed_keeping_two_windows");
  EXPECT_EQ(l.size(), 1u);
}

// A body that never finishes reads as empty, which is logged as an ordinary unsupported answer and
// not as a failure.
TEST_F(ModesServeur, ABodyThatNeverEndsReadsAsEmpty) {
  fake_->route({{"path", "/vue-mini.json"}, {"mode", "hang-body"}, {"json", {{"vue_mini", 1}}}});
  EXPECT_FALSE(sonder(fake_->url()));
  EXPECT_EQ(lignes_avec("mini_layout_probe"), (Lignes{" INFO zolt_widget: mini_layout_probe url=" +
                                                      url("/vue-mini.json") + " supported=false"}));
}

// The address is taken before the fake goes down; the only log line is the failure, with the
// client's error after error=.
TEST_F(ModesServeur, NoServerAnsweringMeansTwoWindows) {
  auto base = fake_->url();
  fake_->down();
  bool r = sonder(base);
  fake_->up();
  EXPECT_FALSE(r);
  auto l = lignes();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].rfind(" INFO zolt_widget: mini_layout_probe_failed_keeping_two_windows url=" +
                           base + "/vue-mini.json error=",
                       0),
            0u)
      << l[0];
}

// The mini view asks for full mode through its reserved path.
TEST_F(ModesServeur, TheMiniViewSwitchesToFullModeThroughItsReservedPath) {
  fake_->set_state({{"vueMini", {{"vue_mini", 1}}}});
  executer(set_full_mode(app_, false));
  auto full = app_->fenetre_factice("full");
  ASSERT_TRUE(full);
  ASSERT_EQ(full->url, url("/?vue=mini&hote=widget"));
  // The window may still navigate to its own page.
  EXPECT_TRUE(full->naviguer_page(full->url));

  // Navigation to the reserved path is refused and, instead, starts the switch to full mode.
  EXPECT_FALSE(full->naviguer_page(url("/__widget/complet")));
  // The switch runs after the navigation handler returns, so the test waits for the settings to
  // change.
  ASSERT_TRUE(attendre_que([&] { return reglages() == R"({"full_mode":true})"; }));
  EXPECT_EQ(full->url, url("/?hote=widget"));
  EXPECT_FALSE(full->hors_barre);
  EXPECT_TRUE(full->plein_ecran_autorise);
  EXPECT_EQ(fake_->requests("GET", "/vue-mini.json").size(), 2u);
  // The reserved path is intercepted in the window and is never requested from the server.
  EXPECT_TRUE(fake_->requests("GET", "/__widget/*").empty()) << "never loaded";
}

// The server address ends with two slashes.
class ModesServeurDeuxBarres : public ModesServeur {
 protected:
  ModesServeurDeuxBarres() : ModesServeur("//") {}
};

// The probe and the mini target are built with a single slash, while full_window_opened logs the
// address as given, "//" included.
TEST_F(ModesServeurDeuxBarres, OneSlashBeforeTheProbeAndTheMiniTarget) {
  fake_->set_state({{"vueMini", {{"vue_mini", 1}}}});
  executer(set_full_mode(app_, false));
  EXPECT_EQ(fake_->requests("GET", "/vue-mini.json").size(), 1u);
  auto full = app_->fenetre_factice("full");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->url, url("/?vue=mini&hote=widget"));
  auto l = lignes_avec("mini_layout_probe");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], " INFO zolt_widget: mini_layout_probe url=" + url("/vue-mini.json") +
                      " supported=true");
  EXPECT_EQ(lignes_avec("full_window_opened"),
            (Lignes{" INFO zolt_widget: full_window_opened url=" + url("//")}));
}

}  // namespace
}  // namespace zolt::modes
