// The process queries and the stop, run against fake ps, lsof, pgrep and kill.
#include <gtest/gtest.h>

#include "programmes_factices.hpp"
#include "serveur/etat_serveur.hpp"

namespace zolt::etat_serveur {
namespace {

using test::pid_du_test;
using test::Programmes;
using V = std::vector<std::string>;

// Programmes records each run as the program name and its arguments joined by '|'. This is a ps
// query for the uid and command of the pid that follows.
const std::string kPsWidget = "ps|-o|uid=,ucomm=|-p|";

// Fixture in which every fake program lives in one Programmes, whose table() hands their paths to
// the code under test.
class Serveur : public ::testing::Test {
 protected:
  // ps knows the widget (user 501) and a server process 4242 of the same user.
  void SetUp() override {
    // The test's own pid stands for the widget. Its uid (501) is the user that the listeners and
    // pgrep are checked against.
    prog.ps({{pid_du_test(), "  501 test_serveur\n"}, {"4242", "  501 zolt-server\n"}});
  }
  Programmes prog;
};

// Output is read even though the program exits with status 3. The invalid byte \377 comes back as
// U+FFFD, whose UTF-8 form is ef bf bd. A program that does not exist gives nullopt.
TEST_F(Serveur, SortieDeLitLaSortieQuelQueSoitLeStatut) {
  prog.ecrire("p", "printf 'a\\377b'; exit 3");
  EXPECT_EQ(sortie_de(prog.chemin("p"), {"1", "2", "3", "4"}),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(prog.appels(), V{"p|1|2|3|4"});
  EXPECT_EQ(sortie_de(prog.chemin("absent"), {"1", "2", "3", "4"}), std::nullopt);
}

// One ps is run per pid asked for. A pid the fake ps does not know (7) gives nullopt.
TEST_F(Serveur, UidEtNom) {
  using P = std::pair<std::uint32_t, std::string>;
  EXPECT_EQ(uid_et_nom(4242, prog.table()), (P{501, "zolt-server"}));
  EXPECT_EQ(uid_et_nom(7, prog.table()), std::nullopt);
  EXPECT_EQ(prog.appels(), (V{kPsWidget + "4242", kPsWidget + "7"}));

  // A failing ps that still prints is read all the same.
  prog.ecrire("ps", "echo '12 bavard'; exit 1");
  EXPECT_EQ(uid_et_nom(1, prog.table()), (P{12, "bavard"}));
}

// The port for lsof comes from the address: an explicit port, or else 80 for http and 443 for
// https. Blanks around the address and the case of the host make no difference. Each lookup runs
// ps on the widget, then lsof for TCP listeners, then ps on each pid lsof printed.
TEST_F(Serveur, PidDuServeurDemandeLeBonPort) {
  struct Cas {
    const char* adresse;
    const char* option;
  } cas[] = {
      {"http://127.0.0.1", "-iTCP:80"},         {"https://localhost/", "-iTCP:443"},
      {"http://127.0.0.1:8888/", "-iTCP:8888"}, {" \thttp://[::1]:9000 \n", "-iTCP:9000"},
      {"http://LOCALHOST:443", "-iTCP:443"},
  };
  prog.ecrire("lsof", "echo 4242");
  for (const auto& c : cas) {
    // The call log is cleared so that each case's runs are checked alone.
    prog.oublier();
    EXPECT_EQ(pid_du_serveur(c.adresse, prog.table()), 4242u) << c.adresse;
    EXPECT_EQ(prog.appels(), (V{kPsWidget + pid_du_test(),
                                std::string("lsof|-b|-w|-nP|") + c.option + "|-sTCP:LISTEN|-t",
                                kPsWidget + "4242"}))
        << c.adresse;
  }
}

// Two identical lsof lines are read as one listener, so only one ps is run for 4242.
TEST_F(Serveur, PidDuServeurUnEcouteurRepeteEstUnSeul) {
  prog.ecrire("lsof", "printf '4242\\n4242\\n'");
  EXPECT_EQ(pid_du_serveur("http://127.0.0.1:8888", prog.table()), 4242u);
  EXPECT_EQ(prog.appels().size(), 3u) << "ps widget, lsof, one ps for the listener";
}

// Each case gives nullopt: no listener, no lsof, two distinct server processes, a listener of uid
// 0, a listener with a name that differs or differs only in case, or a pid that ps no longer
// knows.
TEST_F(Serveur, PidDuServeurAbsent) {
  struct Cas {
    const char* nom;
    const char* lsof;  // shell body, nullptr: lsof missing
    std::map<std::string, std::string> ps;
  } cas[] = {
      {"personne n'écoute", "exit 1", {}},
      {"lsof introuvable", nullptr, {}},
      {"deux processus", "printf '4242\\n4343\\n'", {{"4343", "501 zolt-server"}}},
      {"autre utilisateur", "echo 4343", {{"4343", "0 zolt-server"}}},
      {"autre programme", "echo 4343", {{"4343", "501 zolt-serverd"}}},
      {"majuscule", "echo 4343", {{"4343", "501 Zolt-server"}}},
      {"processus disparu", "echo 4343", {}},
  };
  for (const auto& c : cas) {
    // A fresh Programmes per case keeps the fixture's table and an earlier case's lsof from
    // leaking in.
    Programmes p;
    auto sorties = c.ps;
    // The widget and 4242 are known in every case, so only the case's own entries change the
    // result.
    sorties[pid_du_test()] = "501 test_serveur";
    sorties["4242"] = "501 zolt-server";
    p.ps(sorties);
    if (c.lsof) p.ecrire("lsof", c.lsof);
    EXPECT_EQ(pid_du_serveur("http://127.0.0.1:8888", p.table()), std::nullopt) << c.nom;
  }
}

// Names the server accepts: an upper-case ".EXE" form and a full path.
TEST_F(Serveur, PidDuServeurAccepteLesNomsDuServeur) {
  for (const char* nom : {"ZOLT-SERVER.EXE", "/opt/zolt/zolt-server"}) {
    Programmes p;
    p.ps({{pid_du_test(), "501 test_serveur"}, {"4343", std::string("501 ") + nom}});
    p.ecrire("lsof", "echo 4343");
    EXPECT_EQ(pid_du_serveur("http://127.0.0.1:8888", p.table()), 4343u) << nom;
  }
}

// When ps cannot name the widget's user, lsof is never run and the only call is that first ps.
TEST_F(Serveur, PidDuServeurSansPsPourLeWidgetNeLancePasLsof) {
  prog.ps({{"4242", "501 zolt-server"}});
  prog.ecrire("lsof", "echo 4242");
  EXPECT_EQ(pid_du_serveur("http://127.0.0.1:8888", prog.table()), std::nullopt);
  EXPECT_EQ(prog.appels(), V{kPsWidget + pid_du_test()});
}

// An address with no readable scheme and host runs no program at all, not even ps on the widget.
TEST_F(Serveur, PidDuServeurAdresseIllisibleNeLanceRien) {
  prog.ecrire("lsof", "echo 4242");
  for (const char* adresse : {"", "127.0.0.1:8888", "http://", "pas une adresse"}) {
    EXPECT_EQ(pid_du_serveur(adresse, prog.table()), std::nullopt) << adresse;
  }
  EXPECT_TRUE(prog.appels().empty());
}

// pgrep is limited to the widget's uid taken from ps. Its exit status decides: 0 gives true, 1
// gives false, and a missing pgrep gives false.
TEST_F(Serveur, AppletPresente) {
  prog.ecrire("pgrep", "exit 0");
  EXPECT_TRUE(applet_presente(prog.table()));
  EXPECT_EQ(prog.appels(), (V{kPsWidget + pid_du_test(), "pgrep|-U|501|-x|Zolt Server"}));

  prog.oublier();
  prog.ecrire("pgrep", "exit 1");
  EXPECT_FALSE(applet_presente(prog.table()));

  prog.oublier();
  std::filesystem::remove(prog.chemin("pgrep"));
  EXPECT_FALSE(applet_presente(prog.table()));
}

// With no ps, no uid is known, so pgrep runs without -U and matches any user.
TEST_F(Serveur, AppletPresenteSansPsChercheTousLesUtilisateurs) {
  std::filesystem::remove(prog.chemin("ps"));
  prog.ecrire("pgrep", "exit 0");
  EXPECT_TRUE(applet_presente(prog.table()));
  EXPECT_EQ(prog.appels(), V{"pgrep|-x|Zolt Server"});
}

// Before signalling, lsof is run again to check that the pid still listens on the address's port;
// only then is kill -TERM sent.
TEST_F(Serveur, ArreterLePid) {
  prog.ecrire("lsof", "echo 4242");
  prog.ecrire("kill", "exit 0");
  auto r = arreter_le_pid("http://127.0.0.1:8888", 4242, prog.table());
  ASSERT_TRUE(r.ok()) << r.erreur();
  EXPECT_EQ(r.valeur(), "SIGTERM envoyé au PID 4242");
  EXPECT_EQ(prog.appels().back(), "kill|-TERM|4242");
}

// When the listener is gone, or another pid (17) listens, kill is never run. A kill that fails, is
// killed, or hangs past its 5 s delay is reported with its own text. A missing kill is reported
// from the operating system error and leaves no kill in the call log.
TEST_F(Serveur, ArreterLePidEchecs) {
  struct Cas {
    const char* nom;
    const char* lsof;
    const char* kill;  // nullptr: kill missing
    const char* erreur;
    bool kill_lance;
  } cas[] = {
      {"n'écoute plus", "exit 1", "exit 0", "le PID 4242 n'est plus le serveur de ce port", false},
      {"un autre écoute", "echo 17", "exit 0", "le PID 4242 n'est plus le serveur de ce port",
       false},
      {"kill refuse", "echo 4242", "exit 1", "kill -TERM 4242 a échoué (exit status: 1)", true},
      {"kill tué", "echo 4242", "kill -KILL $$", "kill -TERM 4242 a échoué (signal: 9 (SIGKILL))",
       true},
      {"kill introuvable", "echo 4242", nullptr, "kill : No such file or directory (os error 2)",
       false},
      // Killed at its delay by the widget: the text must not read as a server killed.
      {"kill bloqué", "echo 4242", "exec sleep 30",
       "kill -TERM 4242 a échoué (délai de 5 s dépassé)", true},
  };
  for (const auto& c : cas) {
    Programmes p;
    p.ps({{pid_du_test(), "501 test_serveur"},
          {"4242", "501 zolt-server"},
          {"17", "501 zolt-server"}});
    p.ecrire("lsof", c.lsof);
    if (c.kill) p.ecrire("kill", c.kill);
    auto r = arreter_le_pid("http://127.0.0.1:8888", 4242, p.table());
    ASSERT_FALSE(r.ok()) << c.nom;
    EXPECT_EQ(r.erreur(), c.erreur) << c.nom;
    auto appels = p.appels();
    // rfind with position 0 only matches at the start, so this tests whether the last run was
    // kill.
    EXPECT_EQ(!appels.empty() && appels.back().rfind("kill|", 0) == 0, c.kill_lance) << c.nom;
  }
}

TEST_F(Serveur, ArreterLePidRefuseLesIdsQueKillLitAutrement) {
  // kill reads 4294967295 as -1 (every process of the user) and 0 as its own process group. Even
  // with a ps and an lsof that vouch for them, no program is run for such ids.
  prog.ecrire("ps", "echo '501 zolt-server'");
  prog.ecrire("kill", "exit 0");
  // Zero and every id above 2147483647 are refused before ps or lsof runs. Ids from 2147483648 up
  // fall outside the signed 32-bit range, where 4294967295 reads as -1.
  for (std::uint32_t pid : {0u, 4294967295u, 4294967294u, 2147483648u}) {
    prog.ecrire("lsof", "echo " + std::to_string(pid));
    prog.oublier();
    auto r = arreter_le_pid("http://127.0.0.1:8888", pid, prog.table());
    ASSERT_FALSE(r.ok()) << pid;
    EXPECT_EQ(r.erreur(), "le PID " + std::to_string(pid) + " n'est plus le serveur de ce port");
    EXPECT_TRUE(prog.appels().empty()) << pid;
  }
  // 2147483647, the largest signed 32-bit value, is still accepted and signalled.
  prog.ecrire("lsof", "echo 2147483647");
  EXPECT_TRUE(arreter_le_pid("http://127.0.0.1:8888", 2147483647u, prog.table()).ok());
}

}  // namespace
}  // namespace zolt::etat_serveur
