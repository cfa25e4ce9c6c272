/*
 * Tests how the widget's navigation and new-window handlers treat each kind of address, and how
 * the widget actions fold, unfold, pin and switch modes. A `full` window is opened through the
 * display modes. Its recorded handlers are then called as the embedded view would call them, or
 * `garder_navigation` / `garder_nouvelle_fenetre` are called directly with a `LimiteNavigateur`
 * driven by a test clock. Results are read back from the fake application's opened URLs, the
 * window's size and requests, the saved settings, the shared `zone` and the log. Actions run
 * asynchronously, so several checks poll with `attendre_que` or sleep briefly before reading the
 * log.
 */
#include "fenetres/navigation.hpp"

#include "banc_fenetres.hpp"
#include "fenetres/fenetre_full.hpp"

namespace zolt::navigation {
namespace {

using coquille::Taille;
using Lignes = std::vector<std::string>;
namespace action = vue_mini::action;

// Fixture over the display-mode bench: `app_`, `etat_`, the log and the settings file come from
// `BancModes`.
class Navigation : public test::BancModes {
 protected:
  // `full` as the display modes make it, with its handlers.
  std::shared_ptr<test::FenetreFactice> ouvrir_full() {
    // Runs the opening task to its end, so the handlers exist before the fake window is fetched.
    executer(fenetre_full::open_full_window(app_));
    auto full = app_->fenetre_factice("full");
    EXPECT_TRUE(full);
    // Drops the requests the opening made, so later checks of `requetes()` see only what the test
    // caused.
    full->journal.clear();
    return full;
  }
  // Returns -1 when the lock cannot be taken at once, nullopt when no zone is set, otherwise the
  // zone id. A busy lock therefore never reads as "no zone".
  std::optional<std::int64_t> zone() {
    auto g = etat_->zone.try_read();
    return g ? **g : std::optional<std::int64_t>(-1);
  }
  // The log after the window was opened.
  Lignes lignes_apres_ouverture() {
    auto l = lignes();
    // Only the first line is dropped, and only if it is the opening line; every other line is
    // kept.
    if (!l.empty() && l[0].find("full_window_opened") != std::string::npos) l.erase(l.begin());
    return l;
  }
};

TEST_F(Navigation, FullLoadsTheServerPagesActsOnReservedPathsAndSendsTheRestAway) {
  auto full = ouvrir_full();
  // The page in the window's own config must load, or the widget could never show the server.
  EXPECT_TRUE(full->naviguer_page(full->config.page)) << "the first load";
  EXPECT_TRUE(full->naviguer_page("http://192.168.1.20:8888/albums/7"));
  EXPECT_TRUE(full->naviguer_page("about:blank"));

  // A reserved path is not loaded (false) but still acts: folding saves the setting and shrinks
  // the window to 360×140. Both happen asynchronously, hence the wait.
  EXPECT_FALSE(full->naviguer_page("http://192.168.1.20:8888/__widget/replier"));
  ASSERT_TRUE(attendre_que([&] { return reglages() == R"({"mini_replie":true})"; }));
  EXPECT_EQ(full->taille, (Taille{360, 140}));

  // Another origin, the user's click: the browser. A second one within the second is refused.
  EXPECT_FALSE(full->naviguer_page("http://serveur.local:8888/albums/7"));
  EXPECT_FALSE(full->naviguer_page("https://192.168.1.20:8888/"));
  // Only one URL reached the browser: the rate-limited one did not.
  EXPECT_EQ(app_->urls_ouvertes, (Lignes{"http://serveur.local:8888/albums/7"}));

  // A trailing slash makes the reserved path unknown, so it is refused and logged rather than
  // loaded as a page.
  EXPECT_FALSE(full->naviguer_page("http://192.168.1.20:8888/__widget/complet/"));
  EXPECT_FALSE(full->naviguer_page("javascript:alert(1)"));
  EXPECT_FALSE(full->naviguer_page("data:text/html,<b>x</b>"));
  EXPECT_FALSE(full->naviguer_page("http://[::1"));
  // An address handed to the browser logs nothing here, while every refusal logs a warning with
  // its URL.
  EXPECT_EQ(lignes_apres_ouverture(),
            (Lignes{" INFO zolt_widget: mini_replie replie=true",
                    " WARN zolt_widget: navigation_refusee url=https://192.168.1.20:8888/",
                    " WARN zolt_widget: navigation_refusee "
                    "url=http://192.168.1.20:8888/__widget/complet/",
                    " WARN zolt_widget: navigation_refusee url=javascript:alert(1)",
                    " WARN zolt_widget: navigation_refusee url=data:text/html,<b>x</b>",
                    " WARN zolt_widget: navigation_refusee url=http://[::1"}));
}

TEST_F(Navigation, NewWindowsAreNeverOpenedInTheWidget) {
  // Clicks a second apart, each within the browser's limit.
  auto maintenant = std::chrono::steady_clock::time_point{};
  // Each read of the clock adds a second, so every request is already past the browser's
  // one-second limit.
  LimiteNavigateur limite([&] { return maintenant += std::chrono::seconds(1); });
  auto demander = [&](const std::string& u) {
    // The fields are the URL, whether the main frame asked and whether a user gesture did.
    garder_nouvelle_fenetre(*app_, {u, true, true}, limite);
  };
  // A new window is never loaded in the widget, not even for the server's own origin; it goes to
  // the browser instead.
  demander("http://192.168.1.20:8888/albums/7");  // same origin: the browser
  demander("https://example.org/artiste");
  demander("mailto:marc@example.org");
  demander("about:blank");
  demander("http://192.168.1.20:8888/__widget/zone/");
  demander("http://192.168.1.20:8888/__widget/zone/4");
  // Only the zone path with an id acts; the bare `/zone/` above was refused.
  ASSERT_TRUE(attendre_que([&] { return zone() == 4; }));
  // The zone is written before its log line, so the log is read a moment later.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its log line follows
  EXPECT_EQ(app_->urls_ouvertes,
            (Lignes{"http://192.168.1.20:8888/albums/7", "https://example.org/artiste"}));
  EXPECT_EQ(lignes_apres_ouverture(),
            (Lignes{" WARN zolt_widget: nouvelle_fenetre_refusee "
                    "url=mailto:marc@example.org",
                    " WARN zolt_widget: nouvelle_fenetre_refusee url=about:blank",
                    " WARN zolt_widget: nouvelle_fenetre_refusee "
                    "url=http://192.168.1.20:8888/__widget/zone/",
                    " INFO zolt_widget: zone_visee_signalee zone_id=4"}));
}

// While the address is being written the handlers give up at once: no wait on
// the main thread, nothing logged, nothing opened.
TEST_F(Navigation, TheHandlersNeverWaitForTheAddress) {
  auto full = ouvrir_full();
  {
    // While a writer holds the server address, every handler call below must return at once,
    // refusing and doing nothing.
    auto ecriture = etat_->server_url.try_write();
    ASSERT_TRUE(ecriture);
    EXPECT_FALSE(full->naviguer_page("http://192.168.1.20:8888/albums/7"));
    full->demander_fenetre("https://example.org/");
    full->demander_fenetre("http://192.168.1.20:8888/__widget/zone/4");
  }
  {
    // A writer that waits behind a reader keeps new readers out too.
    auto lecture = etat_->server_url.try_read();
    ASSERT_TRUE(lecture);
    // This writer waits behind the read guard held above.
    auto ecrivain = boost::asio::co_spawn(
        rt_.executor(),
        [](AppState& e) -> runtime::Task<void> {
          auto w = e.server_url.write();
          auto g = co_await std::move(w);
          *g = "http://10.0.0.9:8888";
        }(*etat_),
        boost::asio::use_future);
    // Once the writer is queued, even a fresh `try_read` fails, so the handlers face the same busy
    // lock as with a held writer.
    ASSERT_TRUE(attendre_que([&] { return !etat_->server_url.try_read(); }));
    // Refused at once: the fold does not happen and nothing is saved or logged.
    EXPECT_FALSE(full->naviguer_page("http://192.168.1.20:8888/__widget/replier"));
    // Releasing the reader lets the queued writer store the new address.
    lecture.reset();
    ASSERT_EQ(ecrivain.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
  // After the write, only the new origin counts as the server's, so its pages load.
  EXPECT_TRUE(full->naviguer_page("http://10.0.0.9:8888/")) << "the new address counts";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Checked after a short wait: nothing attempted while the lock was busy acts later.
  EXPECT_TRUE(app_->urls_ouvertes.empty());
  EXPECT_TRUE(full->requetes().empty());
  // nullopt rather than -1: the lock is free and no zone was ever set.
  EXPECT_EQ(zone(), std::nullopt);
  EXPECT_TRUE(lignes_apres_ouverture().empty());
}

TEST_F(Navigation, LinksForTheBrowser) {
  auto ouvrir = [&](const std::string& texte) {
    // `valeur()` assumes every text here parses as a URL.
    ouvrir_dans_le_navigateur(*app_, url::parse(texte).valeur());
  };
  // The space reaches the browser percent-encoded.
  ouvrir("https://example.org/a b");
  ouvrir("file:///etc/passwd");
  ouvrir("mailto:marc@example.org");
  // From here the fake opener fails with this message. The attempted URL is still listed, and the
  // error is logged with it.
  app_->echec_ouverture = "aucun navigateur";
  ouvrir("http://example.org/");
  EXPECT_EQ(app_->urls_ouvertes, (Lignes{"https://example.org/a%20b", "http://example.org/"}));
  EXPECT_EQ(lignes(), (Lignes{" WARN zolt_widget: lien_externe_refuse url=file:///etc/passwd",
                              " WARN zolt_widget: lien_externe_refuse url=mailto:marc@example.org",
                              " WARN zolt_widget: lien_externe_non_ouvert url=http://example.org/ "
                              "error=aucun navigateur"}));
}

TEST_F(Navigation, FoldUnfoldAndPinActOnFullAndTheSettings) {
  auto full = ouvrir_full();
  full->au_dessus = true;
  // Folding sets the window to 360×140 and saves `mini_replie`. `executer` waits for the task, so
  // no polling is needed here.
  executer(executer_action(app_, action::Replier{}));
  EXPECT_EQ(full->taille, (Taille{360, 140}));
  EXPECT_EQ(reglages(), R"({"mini_replie":true})");
  executer(executer_action(app_, action::Deplier{}));
  EXPECT_EQ(full->taille, (Taille{360, 560}));
  // Pinning toggles the window's always-on-top state. Starting from true, the first press clears
  // it and saves both settings.
  executer(executer_action(app_, action::Epingler{}));
  EXPECT_FALSE(full->au_dessus);
  EXPECT_EQ(reglages(), R"({"mini_epingle":false,"mini_replie":false})");
  executer(executer_action(app_, action::Epingler{}));
  EXPECT_TRUE(full->au_dessus);
  EXPECT_EQ(reglages(), R"({"mini_epingle":true,"mini_replie":false})");
  // Each action sends exactly one request to the window: two size changes, then two on-top
  // changes, in call order.
  EXPECT_EQ(full->requetes(), (Lignes{"regler_taille", "regler_taille", "regler_toujours_au_dessus",
                                      "regler_toujours_au_dessus"}));
  EXPECT_EQ(lignes_apres_ouverture(), (Lignes{" INFO zolt_widget: mini_replie replie=true",
                                              " INFO zolt_widget: mini_replie replie=false",
                                              " INFO zolt_widget: mini_epingle epingle=false",
                                              " INFO zolt_widget: mini_epingle epingle=true"}));
}

TEST_F(Navigation, ActionsOtherThanZoneNeedFull) {
  // Without a `full` window, these three actions do nothing: no window is created, no request
  // reaches `main`, and no settings file is written.
  for (vue_mini::ActionWidget a :
       {vue_mini::ActionWidget{action::Complet{}}, vue_mini::ActionWidget{action::Epingler{}},
        vue_mini::ActionWidget{action::Replier{}}}) {
    executer(executer_action(app_, a));
  }
  EXPECT_FALSE(app_->fenetre("full"));
  EXPECT_TRUE(main_->requetes().empty());
  EXPECT_FALSE(std::filesystem::exists(env_.dossier() / "config.json"));

  // A zone action needs no window: it only sets the shared zone and logs.
  executer(executer_action(app_, action::Zone{7}));
  EXPECT_EQ(zone(), 7);
  EXPECT_EQ(lignes(), (Lignes{" INFO zolt_widget: zone_visee_signalee zone_id=7"}));
}

TEST_F(Navigation, CompletSwitchesToFullMode) {
  auto full = ouvrir_full();
  // The window states start inverted, so the switch can be seen in both windows.
  full->visible = false;
  main_->visible = true;
  // The complet path is refused as a load but switches mode: `full_mode` is saved, `full` is shown
  // and `main` is hidden.
  EXPECT_FALSE(full->naviguer_page("http://192.168.1.20:8888/__widget/complet"));
  ASSERT_TRUE(attendre_que([&] { return reglages() == R"({"full_mode":true})"; }));
  EXPECT_TRUE(full->visible);
  EXPECT_FALSE(main_->visible);
}

// What a page of the server can make the widget do: its frames and its scripts never reach the
// browser; the user's own navigations do, once a second.
TEST_F(Navigation, OnlyTheUsersOwnNavigationsReachTheBrowserOnceASecond) {
  using std::chrono::milliseconds;
  auto maintenant = std::chrono::steady_clock::time_point{};
  // The clock stays where the table puts it: each row advances it by `apres` before the call.
  LimiteNavigateur limite([&] { return maintenant; });
  const std::string propre = "http://192.168.1.20:8888/albums/7";
  const std::string autre = "https://example.org/disque";
  const std::string reserve = "http://192.168.1.20:8888/__widget/zone/5";
  struct Cas {
    const char* quoi;
    std::string url;
    bool cadre_principal, geste;
    milliseconds apres;  // time since the previous row
    bool chargee;
    bool navigateur;  // handed to the browser
  };
  // Expected results are per row. Own-origin frames load whether clicked or not. Frames of another
  // origin are refused and never reach the browser, clicked or not. A main-frame script without a
  // gesture is refused. The first click opens; 999 ms later a click is refused; 1 ms after that
  // (exactly 1000 ms after the first) it opens again, so a full second suffices.
  const Cas cas[] = {
      {"own frame", propre, false, false, milliseconds(0), true, false},
      {"own frame, clicked", propre, false, true, milliseconds(0), true, false},
      {"frame of another origin", autre, false, false, milliseconds(0), false, false},
      {"frame of another origin, clicked", autre, false, true, milliseconds(0), false, false},
      {"script of the page", autre, true, false, milliseconds(0), false, false},
      {"user's click", autre, true, true, milliseconds(0), false, true},
      {"second click within the second", autre, true, true, milliseconds(999), false, false},
      {"a second later", autre, true, true, milliseconds(1), false, true},
      {"reserved path in a frame", reserve, false, false, milliseconds(2000), false, false},
      {"refused in a frame", "data:text/html,x", false, false, milliseconds(0), false, false},
  };
  for (const auto& c : cas) {
    // The clock is advanced before the call, so `apres` is measured from the previous row's call.
    maintenant += c.apres;
    auto avant = app_->urls_ouvertes.size();
    EXPECT_EQ(garder_navigation(*app_, {c.url, c.cadre_principal, c.geste}, limite), c.chargee)
        << c.quoi;
    EXPECT_EQ(app_->urls_ouvertes.size() - avant, c.navigateur ? 1u : 0u) << c.quoi;
  }
  // A reserved path asked for by a frame still acts, although the frame's load is refused.
  ASSERT_TRUE(attendre_que([&] { return zone() == 5; })) << "a frame's reserved path acts";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Four refusals for the other origin (two frames, the script and the click within the second)
  // and one for `data:`. The clicks handed to the browser log no refusal.
  auto refusees = lignes_avec("navigation_refusee");
  EXPECT_EQ(refusees, (Lignes{" WARN zolt_widget: navigation_refusee url=" + autre,
                              " WARN zolt_widget: navigation_refusee url=" + autre,
                              " WARN zolt_widget: navigation_refusee url=" + autre,
                              " WARN zolt_widget: navigation_refusee url=" + autre,
                              " WARN zolt_widget: navigation_refusee url=data:text/html,x"}));
}

// A request for a new window reaches the browser as a navigation does: on the user's action, at
// most once a second, and within the same limit, so that one click opens one tab however many
// times its handler asks, by a new window or by a navigation.
TEST_F(Navigation, NewWindowsReachTheBrowserOnTheUsersActionOnceASecondWithTheNavigations) {
  using std::chrono::milliseconds;
  auto maintenant = std::chrono::steady_clock::time_point{};
  // Both handlers share one limit, so a new window and a navigation draw on the same second.
  auto [naviguer, nouvelle] = gestionnaires(app_, [&] { return maintenant; });
  const std::string propre = "http://192.168.1.20:8888/albums/7";
  const std::string autre = "https://example.org/disque";
  struct Cas {
    const char* quoi;
    bool fenetre;  // a new window, else a navigation
    std::string url;
    bool cadre_principal, geste;
    int fois;
    milliseconds apres;  // time since the previous row
    std::size_t navigateur;
  };
  // Timeline traced from the first clicked row at t=0. Twenty opens at t=0 give one tab. The
  // navigation at t=10 ms is refused. The link at t=1000 opens. Clicks at t=1350 and t=1700 are
  // refused, t=2000 opens and t=2350 is refused. A refused mailto does not use up the second, so
  // the click at the same instant opens. A frame's clicked window at t=4350 opens once. The
  // navigation at t=5350 opens, and the window right after it is refused.
  const Cas cas[] = {
      {"a script's window.open", true, autre, true, false, 1, milliseconds(0), 0},
      {"a script's window.open of the server", true, propre, true, false, 1, milliseconds(0), 0},
      {"one click, twenty window.open", true, autre, true, true, 20, milliseconds(0), 1},
      {"the same click's navigation", false, autre, true, true, 1, milliseconds(10), 0},
      {"a click on a link to a new window", true, propre, true, true, 1, milliseconds(990), 1},
      {"clicked again", true, propre, true, true, 1, milliseconds(350), 0},
      {"clicked again", true, propre, true, true, 1, milliseconds(350), 0},
      {"clicked again, a second after the first", true, propre, true, true, 1, milliseconds(300),
       1},
      {"clicked again", true, propre, true, true, 1, milliseconds(350), 0},
      {"a mailto link clicked", true, "mailto:marc@example.org", true, true, 1, milliseconds(1000),
       0},
      {"which leaves the second to the next click", true, autre, true, true, 1, milliseconds(0), 1},
      {"one click in a frame, twenty window.open", true, autre, false, true, 20, milliseconds(1000),
       1},
      {"a navigation clicked a second later", false, autre, true, true, 1, milliseconds(1000), 1},
      {"then a new window at once", true, autre, true, true, 1, milliseconds(0), 0},
  };
  for (const auto& c : cas) {
    maintenant += c.apres;
    auto avant = app_->urls_ouvertes.size();
    for (int i = 0; i < c.fois; ++i) {
      if (c.fenetre) {
        nouvelle({c.url, c.cadre_principal, c.geste});
      } else {
        // A navigation handed to the browser still returns false, since the widget itself never
        // loads it.
        EXPECT_FALSE(naviguer({c.url, c.cadre_principal, c.geste})) << c.quoi;
      }
    }
    EXPECT_EQ(app_->urls_ouvertes.size() - avant, c.navigateur) << c.quoi;
  }
  // Every request that reached no browser says so.
  EXPECT_EQ(lignes_avec("nouvelle_fenetre_refusee").size(), 2u + 19 + 3 + 1 + 19 + 1);
  EXPECT_EQ(lignes_avec("navigation_refusee").size(), 1u);

  // A reserved path acts whoever asks, as often as it is asked.
  nouvelle({"http://192.168.1.20:8888/__widget/zone/6", true, false});
  ASSERT_TRUE(attendre_que([&] { return zone() == 6; }));
}

class NavigationAdresseInvalide : public test::BancModes {
 protected:
  // A server address without a scheme does not parse as a URL.
  NavigationAdresseInvalide() : BancModes("192.168.1.20:8888") {}
};

TEST_F(NavigationAdresseInvalide, EveryNavigationIsRefused) {
  // A default-constructed limit: with no valid base, no request gets as far as the browser check.
  LimiteNavigateur limite;
  for (std::string u : {"about:blank", "http://192.168.1.20:8888/", "https://example.org/"}) {
    EXPECT_FALSE(garder_navigation(*app_, {u, true, true}, limite)) << u;
  }
  EXPECT_TRUE(app_->urls_ouvertes.empty());
  // One refusal logged per request.
  EXPECT_EQ(lignes().size(), 3u);
}

TEST_F(Navigation, HandlersOutliveNoApplication) {
  auto full = ouvrir_full();
  // Copies of the handlers outlive both the application and the window released below.
  auto navigation = full->navigation;
  auto nouvelle = full->nouvelle_fenetre;
  app_.reset();
  full.reset();
  // With the application gone, the handler returns false and the new-window handler does nothing,
  // instead of touching freed state.
  EXPECT_FALSE(navigation({"http://192.168.1.20:8888/"}));
  nouvelle({"https://example.org/"});
}

}  // namespace
}  // namespace zolt::navigation
