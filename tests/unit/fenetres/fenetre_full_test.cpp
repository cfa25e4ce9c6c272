#include "fenetres/fenetre_full.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "banc_fenetres.hpp"
#include "fenetres/modes.hpp"

namespace zolt::fenetre_full {
namespace {

using Requetes = std::vector<std::string>;
using FenetreFull = test::BancModes;

TEST_F(FenetreFull, ACloseRequestHidesItAndItComesBackAtItsPage) {
  executer(open_full_window(app_));
  auto full = app_->fenetre_factice("full");
  ASSERT_TRUE(full);
  full->url = "http://192.168.1.20:8888/album/7";  // the user went on
  full->journal.clear();

  EXPECT_TRUE(full->demander_fermeture()) << "the close is prevented";
  EXPECT_FALSE(full->visible);
  EXPECT_EQ(full->requetes(), (Requetes{"masquer"}));

  // Other events are left alone.
  for (auto type :
       {coquille::EvenementFenetre::Type::Focus, coquille::EvenementFenetre::Type::PerteFocus}) {
    coquille::EvenementFenetre e(type);
    full->gestionnaire(e);
    EXPECT_FALSE(e.empeche());
  }
  EXPECT_EQ(full->requetes(), (Requetes{"masquer"}));

  // Mode changes on one server load nothing.
  executer(modes::set_full_mode(app_, false));
  full->journal.clear();
  executer(modes::set_full_mode(app_, true));
  EXPECT_EQ(full->requetes(), (Requetes{"afficher", "restaurer", "donner_focus"}));
  EXPECT_TRUE(full->visible);
  EXPECT_EQ(full->url, "http://192.168.1.20:8888/album/7");
  EXPECT_EQ(lignes_avec("full_window_opened").size(), 1u) << "made once only";
}

// Shown again after a change of server, the window is sent to the new server's
// base address: on the old server's page the user would drive one server while
// the page, the media keys and the menus act on another. Only a change moves it.
TEST_F(FenetreFull, ShownAgainItFollowsAChangeOfServer) {
  struct Cas {
    std::string serveur;  // the address in use when the window is shown again
    Requetes requetes;
    std::string url;      // the page it shows then
    std::string journal;  // the start of what is logged, if anything
  };
  const std::string page = "http://192.168.1.20:8888/album/7";
  const Requetes montree{"afficher", "restaurer", "donner_focus"};
  const Cas cas[] = {
      {"http://10.0.0.9:8888/",
       {"naviguer http://10.0.0.9:8888/", "afficher", "restaurer", "donner_focus"},
       "http://10.0.0.9:8888/",
       ""},
      {"http://10.0.0.9:8888/", montree, page, ""},
      {"http://", montree, page,
       " WARN zolt_widget: full_window_bad_server_url url=http:// error="},
      {"javascript:alert(1)", montree, page,
       " WARN zolt_widget: navigation_refusee url=javascript:alert(1)"},
  };
  executer(open_full_window(app_));
  auto full = app_->fenetre_factice("full");
  ASSERT_TRUE(full);
  Requetes attendues;
  for (const auto& c : cas) {
    full->url = page;  // where the user went
    **etat_->server_url.try_write() = c.serveur;
    full->visible = false;
    full->journal.clear();
    executer(modes::set_full_mode(app_, true));
    EXPECT_EQ(full->requetes(), c.requetes) << c.serveur;
    EXPECT_EQ(full->url, c.url) << c.serveur;
    EXPECT_TRUE(full->visible) << c.serveur;
    if (!c.journal.empty()) attendues.push_back(c.journal);
  }
  auto l = lignes_avec(" WARN ");
  ASSERT_EQ(l.size(), attendues.size());
  for (std::size_t i = 0; i < l.size(); ++i) EXPECT_EQ(l[i].rfind(attendues[i], 0), 0u) << l[i];
}

// Two calls that both find no window both try to make it: the shell refuses
// the second, which logs it.
TEST_F(FenetreFull, TwoCallsAtOnceMakeOneWindowAndLogTheRefusal) {
  auto ecriture = etat_->server_url.try_write();
  ASSERT_TRUE(ecriture);
  auto a = boost::asio::co_spawn(rt_.executor(), open_full_window(app_), boost::asio::use_future);
  auto b = boost::asio::co_spawn(rt_.executor(), open_full_window(app_), boost::asio::use_future);
  // Both wait for the address: neither has made the window yet.
  EXPECT_EQ(a.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ecriture.reset();
  ASSERT_EQ(a.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(5)), std::future_status::ready);

  EXPECT_TRUE(app_->fenetre("full"));
  EXPECT_EQ(lignes_avec("full_window_opened").size(), 1u);
  auto echecs = lignes_avec("full_window_open_failed");
  ASSERT_EQ(echecs.size(), 1u);
  EXPECT_EQ(
      echecs[0].rfind("ERROR zolt_widget: full_window_open_failed url=http://192.168.1.20:8888 "
                      "error=",
                      0),
      0u)
      << echecs[0];
}

// A stored address that the navigation policy refuses (written by hand in the
// settings file) is not the window's first page either, in the two-window mode
// as in the single one: the window is made empty and the refusal logged.
TEST_F(FenetreFull, AnAddressThePolicyRefusesIsNotLoadedFirst) {
  Requetes attendues;
  for (std::string adresse : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x"}) {
    {
      auto g = etat_->server_url.try_write();
      ASSERT_TRUE(g);
      **g = adresse;
    }
    for (bool unique : {false, true}) {
      auto app = std::make_shared<test::ApplicationFactice>(rt_.executor());
      app->gerer(etat_);
      std::string cible = modes::adresse_serveur(adresse, "/?vue=mini&hote=widget");
      if (unique) {
        EXPECT_TRUE(executer(modes::afficher_vue_unique(app, false, cible)));
      } else {
        executer(modes::set_full_mode(app, true));
      }
      auto full = app->fenetre_factice("full");
      ASSERT_TRUE(full) << adresse;
      EXPECT_EQ(full->config.page, "about:blank") << adresse;
      for (const auto& r : full->requetes()) {
        EXPECT_NE(r.rfind("naviguer", 0), 0u) << adresse << ": " << r;
      }
      attendues.push_back(" WARN zolt_widget: navigation_refusee url=" +
                          (unique ? cible : adresse));
      attendues.push_back(" INFO zolt_widget: full_window_opened url=" + adresse);
      if (unique) attendues.push_back(" INFO zolt_widget: unified_window_mode full=false");
    }
  }
  Requetes l;
  for (auto& ligne : lignes()) {
    if (ligne.find("mini_layout_probe") == std::string::npos) l.push_back(ligne);
  }
  EXPECT_EQ(l, attendues);
}

}  // namespace
}  // namespace zolt::fenetre_full
