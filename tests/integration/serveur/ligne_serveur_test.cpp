// The status-bar server line and its start/stop item against the fake Zolt server on loopback
// and fake system programs.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "banc_ligne.hpp"
#include "lancer_programme.hpp"

namespace zolt {
namespace {

using namespace std::chrono_literals;
using V = std::vector<std::string>;

// Each helper runs a task to its end and reads the status and action items of the fixture's menu.
class Ligne : public test::BancLigne {
 protected:
  void rafraichir() { faire(rafraichir_menu_serveur(app())); }
  void cliquer() { faire(executer_action_serveur(app())); }
  std::string etat() const { return menu->etat->texte(); }
  std::string action() const { return menu->action->texte(); }
  bool actif() const { return menu->action->actif(); }
};

// The status text depends on whether the server answers, the action text on its state, and the
// action is enabled only for a local server held by a single PID; a remote address is shown in its
// IPv4-mapped form with the action disabled.
TEST_F(Ligne, RafraichirSelonLeServeur) {
  struct Cas {
    const char* nom;
    std::string adresse;
    bool en_marche;
    const char* lsof;
    std::string etat;
    std::string action;
    bool actif;
  } cas[] = {
      {"local qui répond", url(), true, "echo 4242", "Serveur local : en marche (2.1.0)",
       "Arrêter le serveur", true},
      {"local muet", url(), false, "echo 4242", "Serveur local : arrêté", "Démarrer le serveur",
       true},
      {"port tenu par deux processus", url(), true, "printf '4242\\n17\\n'",
       "Serveur local : en marche (2.1.0)", "Arrêter le serveur", false},
      {"distant", url_distante(), true, "echo 4242",
       "Serveur [::ffff:7f00:1]:" + std::to_string(fake_->port()) + " : en marche (2.1.0)",
       "Arrêter le serveur", false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    c.en_marche ? fake_->up() : fake_->down();
    // The fake lsof prints the PIDs listening on the port, one per line.
    prog.ecrire("lsof", c.lsof);
    preparer(c.adresse);
    rafraichir();
    EXPECT_EQ(etat(), c.etat);
    EXPECT_EQ(action(), c.action);
    EXPECT_EQ(actif(), c.actif);
  }
}

// The watch runs detached and keeps going; the test waits for its text to follow the fake going
// down.
TEST_F(Ligne, LaSurveillanceRafraichitSansCesse) {
  preparer(url());
  boost::asio::co_spawn(banc->rt.executor(), surveiller_serveur(app()), boost::asio::detached);
  ASSERT_TRUE(attendre_que([&] { return etat() == "Serveur local : en marche (2.1.0)"; }));
  fake_->down();
  ASSERT_TRUE(attendre_que([&] { return etat() == "Serveur local : arrêté"; }));
  EXPECT_EQ(action(), "Démarrer le serveur");
  EXPECT_TRUE(actif());
}

// A stop through the server's own route needs no signal; the menu ends stopped and not busy.
TEST_F(Ligne, ArretParLaRouteDArret) {
  preparer(url());
  cliquer();
  EXPECT_TRUE(appels("kill").empty());
  EXPECT_EQ(lignes(), (V{" INFO zolt_widget: serveur_arrete_depuis_le_menu fait=arrêté par POST "
                         "/system/stop"}));
  EXPECT_EQ(etat(), "Serveur local : arrêté");
  EXPECT_EQ(action(), "Démarrer le serveur");
  EXPECT_FALSE(menu->occupe);
  // The fake is brought back up before its request log is read.
  fake_->up();
  auto arret = fake_->requests("POST", "/api/v1/system/stop");
  ASSERT_EQ(arret.size(), 1u);
  EXPECT_EQ(arret[0]["body"], "");
}

// The stop route answers and the port closes, but the application still shows up in pgrep, so the
// stop waits ten passes, 15 s in all, and then reports failure.
TEST_F(Ligne, ArretQuiAttendQueLApplicationDisparaisse) {
  // The stop answers 2xx, the port closes, but pgrep still finds the application every pass.
  prog.ecrire("pgrep", "exit 0");
  preparer(url());
  cliquer();
  EXPECT_EQ(appels("pgrep").size(), 10u) << "one question per pass";
  EXPECT_EQ(lignes(), (V{" WARN zolt_widget: serveur_non_arrete error=arrêté par POST "
                         "/system/stop, mais le serveur répond encore après 15 s"}));
  // The application is looked up by exact name among the processes of user 501.
  EXPECT_EQ(appels("pgrep")[0], "pgrep|-U|501|-x|Zolt Server");
}

// A 404 from the stop route falls back to SIGTERM on the PID from lsof; the fake kill brings the
// fake down so the port closes.
TEST_F(Ligne, RouteRefuseeRepliSurSigterm) {
  fake_->route({{"method", "POST"}, {"path", "/api/v1/system/stop"}, {"status", 404}});
  // The signal takes the server down: the port closes.
  prog.ecrire("kill", "curl -s --noproxy '*' -X POST " + url("/__fake/down") + " >/dev/null");
  preparer(url());
  cliquer();
  EXPECT_EQ(appels("kill"), (V{"kill|-TERM|4242"}));
  EXPECT_EQ(
      lignes(),
      (V{" INFO zolt_widget: arret_serveur_route_refusee_repli_processus statut=Some(404) "
         "pid=4242",
         " INFO zolt_widget: serveur_arrete_depuis_le_menu fait=SIGTERM envoyé au PID 4242"}));
  EXPECT_EQ(etat(), "Serveur local : arrêté");
}

// A stop route that closes the connection gives no status; after SIGTERM the fake still answers,
// so the menu stays running with its action enabled.
TEST_F(Ligne, RouteSansReponseEtServeurQuiRepondEncore) {
  fake_->route({{"method", "POST"}, {"path", "/api/v1/system/stop"}, {"mode", "close"}});
  preparer(url());
  cliquer();
  EXPECT_EQ(lignes(),
            (V{" INFO zolt_widget: arret_serveur_route_refusee_repli_processus statut=None "
               "pid=4242",
               " WARN zolt_widget: serveur_non_arrete error=SIGTERM envoyé au PID 4242, mais le "
               "serveur répond encore après 15 s"}));
  EXPECT_EQ(etat(), "Serveur local : en marche (2.1.0)");
  EXPECT_EQ(action(), "Arrêter le serveur");
  EXPECT_TRUE(actif());
}

// A 500 on the stop route leads to a fresh PID check; since the port now belongs to PID 17, no
// signal is sent and no pgrep check follows.
TEST_F(Ligne, LeProcessusAChangeAvantLeSignal) {
  fake_->route({{"method", "POST"}, {"path", "/api/v1/system/stop"}, {"status", 500}});
  // 4242 for the click's snapshot and the stop's, then another process holds the port.
  auto compte = test::citer_pour_sh((prog.dossier / "lsof.n").string());
  // Each lsof run is a new shell, so the count is kept in a file: calls 1 and 2 print 4242, every
  // later call prints 17.
  prog.ecrire("lsof", "n=$(cat " + compte + " 2>/dev/null || echo 0); n=$((n+1)); echo $n > " +
                          compte + "; if [ $n -le 2 ]; then echo 4242; else echo 17; fi");
  prog.ps({{test::pid_du_test(), "501 ligne_integration_tests"},
           {"4242", "501 zolt-server"},
           {"17", "501 zolt-server"}});
  preparer(url());
  cliquer();
  EXPECT_TRUE(appels("kill").empty());
  EXPECT_TRUE(appels("pgrep").empty()) << "no check after a refused stop";
  auto l = lignes();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1],
            " WARN zolt_widget: serveur_non_arrete error=le PID 4242 n'est plus le serveur "
            "de ce port");
  EXPECT_FALSE(menu->occupe);
}

// Starting from the menu opens the bundle in the background with the relaunch variable, waits
// until the port answers and shows no window.
TEST_F(Ligne, DemarrageDepuisLeMenu) {
  bundle();
  fake_->down();
  preparer(url());
  std::thread relance([&] {
    // The application comes up once it was opened.
    if (attendre_que([&] { return !appels("open").empty(); })) fake_->up();
  });
  cliquer();
  relance.join();
  EXPECT_EQ(appels("open"),
            (V{"open|-g|-a|" + chemin_bundle() + "|--env|ZOLT_RELANCE_APRES_MAJ=1"}));
  EXPECT_EQ(lignes(), (V{" INFO zolt_widget: serveur_local_lance programme=" + chemin_bundle(),
                         " INFO zolt_widget: serveur_local_pret",
                         " INFO zolt_widget: serveur_demarre_depuis_le_menu pret=true"}));
  EXPECT_EQ(etat(), "Serveur local : en marche (2.1.0)");
  EXPECT_EQ(action(), "Arrêter le serveur");
  EXPECT_TRUE(actif());
  EXPECT_EQ(main->requetes(), V{}) << "a start from the menu shows no window";
}

// When the started server never answers, the wait times out with a warning and the line stays
// stopped.
TEST_F(Ligne, DemarrageDontLeServeurNeRepondJamais) {
  bundle();
  fake_->down();
  preparer(url());
  cliquer();
  EXPECT_EQ(lignes(), (V{" INFO zolt_widget: serveur_local_lance programme=" + chemin_bundle(),
                         " WARN zolt_widget: serveur_local_delai_depasse",
                         " INFO zolt_widget: serveur_demarre_depuis_le_menu pret=true"}));
  EXPECT_EQ(etat(), "Serveur local : arrêté");
  EXPECT_EQ(action(), "Démarrer le serveur");
}

// When pgrep finds the application already running, nothing is opened and the start only waits for
// the port.
TEST_F(Ligne, DemarrageQuandLApplicationTourneDeja) {
  bundle();
  prog.ecrire("pgrep", "exit 0");
  fake_->down();
  preparer(url());
  cliquer();
  EXPECT_TRUE(appels("open").empty());
  auto l = lignes();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], " INFO zolt_widget: serveur_local_lance programme=" + chemin_bundle() +
                      " (déjà lancé, attente du port)");
  EXPECT_EQ(l[1], " WARN zolt_widget: serveur_local_delai_depasse");
}

// Without an installed bundle the start fails at once, under 200 ms, and the menu is left not
// busy.
TEST_F(Ligne, DemarrageSansApplication) {
  fake_->down();
  preparer(url());
  auto debut = std::chrono::steady_clock::now();
  cliquer();
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 200ms) << "no wait";
  EXPECT_EQ(lignes(), (V{" WARN zolt_widget: serveur_local_non_lance error=Zolt Server.app "
                         "introuvable dans /Applications ni ~/Applications",
                         " INFO zolt_widget: serveur_demarre_depuis_le_menu pret=false"}));
  EXPECT_EQ(action(), "Démarrer le serveur");
  EXPECT_FALSE(menu->occupe);
}

// With the Linux table for opener, applications folder and home, the bundle is still not found and
// the same message is logged.
TEST_F(Ligne, SurLInstallationLinuxLApplicationEstIntrouvable) {
  fake_->down();
  preparer(url());
  auto systeme = serveur_local::plateforme_linux();
  auto table = app()->etat<serveur_local::Plateforme>();
  table->ouvreur = systeme.ouvreur;
  table->applications = systeme.applications;
  table->home = systeme.home;
  cliquer();
  auto l = lignes();
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l[0],
            " WARN zolt_widget: serveur_local_non_lance error=Zolt Server.app introuvable "
            "dans /Applications ni ~/Applications");
}

// Twenty launch attempts keep the first start running long enough for a second click and a refresh
// to happen during it; neither opens again nor replaces the busy text.
TEST_F(Ligne, UnClicPendantUneActionNeFaitRien) {
  bundle();
  fake_->down();
  rythme.essais_lancement = 20;
  preparer(url());
  auto premier = boost::asio::co_spawn(banc->rt.executor(), executer_action_serveur(app()),
                                       boost::asio::use_future);
  ASSERT_TRUE(attendre_que([&] { return action() == "Démarrage du serveur…"; }));
  EXPECT_FALSE(actif());
  EXPECT_EQ(etat(), "Serveur local : arrêté");
  cliquer();
  rafraichir();
  EXPECT_EQ(action(), "Démarrage du serveur…") << "the refresh leaves the busy text";
  premier.get();
  EXPECT_EQ(appels("open").size(), 1u);
  EXPECT_EQ(action(), "Démarrer le serveur");
  EXPECT_FALSE(menu->occupe);
}

// A click on a remote server only refreshes: no stop request, no log, action still disabled.
TEST_F(Ligne, UnClicSurUnServeurDistantNeFaitQueRafraichir) {
  preparer(url_distante());
  cliquer();
  EXPECT_TRUE(fake_->requests("POST", "/api/v1/system/stop").empty());
  EXPECT_TRUE(lignes().empty());
  EXPECT_EQ(action(), "Arrêter le serveur");
  EXPECT_FALSE(actif());
  EXPECT_FALSE(menu->occupe);
}

// When lsof prints no PID, the click neither sends a stop nor logs anything.
TEST_F(Ligne, UnClicSurUnServeurLocalSansPidNeFaitRien) {
  prog.ecrire("lsof", "true");
  preparer(url());
  cliquer();
  EXPECT_TRUE(fake_->requests("POST", "/api/v1/system/stop").empty());
  EXPECT_TRUE(lignes().empty());
  EXPECT_FALSE(actif());
}

class SiAbsent : public Ligne {
 protected:
  // Runs the start-if-absent task; `montrer` says whether main is shown when a start happens.
  void demarrer(bool montrer) { faire(demarrer_serveur_si_absent(app(), montrer)); }
};

// A missing option, false, or a non-boolean 1 all leave the local server alone.
TEST_F(SiAbsent, OptionAbsenteOuFausse) {
  bundle();
  fake_->down();
  for (const char* r :
       {"", "{\"demarrer_serveur_local\":false}", "{\"demarrer_serveur_local\":1}"}) {
    // The empty string writes no settings file.
    if (*r) reglages(r);
    preparer(url());
    demarrer(true);
  }
  EXPECT_TRUE(prog.appels().empty());
  EXPECT_TRUE(lignes().empty());
}

// A remote address is only logged, since there is nothing local to launch.
TEST_F(SiAbsent, ServeurDistant) {
  reglages("{\"demarrer_serveur_local\":true}");
  preparer("http://192.168.1.20:8888");
  demarrer(false);
  EXPECT_EQ(
      lignes(),
      (V{" INFO zolt_widget: serveur_distant_rien_a_lancer server_url=http://192.168.1.20:8888"}));
  EXPECT_TRUE(prog.appels().empty());
}

// A local server that answers is probed once with GET / and nothing is launched.
TEST_F(SiAbsent, ServeurLocalQuiRepondDeja) {
  reglages("{\"demarrer_serveur_local\":true}");
  preparer(url());
  demarrer(true);
  EXPECT_TRUE(lignes().empty());
  EXPECT_TRUE(prog.appels().empty());
  EXPECT_EQ(fake_->requests("GET", "/").size(), 1u);
}

// A silent local server is launched on each pass; main is shown only when asked.
TEST_F(SiAbsent, ServeurLocalMuetEstLanceEtMainMontree) {
  reglages("{\"demarrer_serveur_local\":true}");
  bundle();
  fake_->down();
  for (bool montrer : {true, false}) {
    SCOPED_TRACE(montrer);
    preparer(url());
    demarrer(montrer);
    EXPECT_EQ(main->requetes(), montrer ? V{"afficher"} : V{});
  }
  // One "open" per pass.
  EXPECT_EQ(appels("open").size(), 2u);
}

}  // namespace
}  // namespace zolt
