// Running programs: what reaches the program, what comes back, and how failures read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "processus.hpp"

namespace zolt::processus {
namespace {

Fin executer_ok(Commande c) {
  auto r = executer(c);
  EXPECT_TRUE(r.ok()) << r.erreur();
  return r ? r.valeur() : Fin{};
}

Commande sh(std::string script, bool capturer = true) {
  return {"/bin/sh", {"-c", std::move(script)}, {}, capturer};
}

TEST(Statut, Texte) {
  struct Cas {
    Statut statut;
    const char* texte;
    bool succes;
  } cas[] = {
      {{false, 0, false}, "exit status: 0", true},
      {{false, 3, false}, "exit status: 3", false},
      {{false, 255, false}, "exit status: 255", false},
      {{true, SIGKILL, false}, "signal: 9 (SIGKILL)", false},
      {{true, SIGTERM, false}, "signal: 15 (SIGTERM)", false},
      {{true, SIGSEGV, true}, "signal: 11 (SIGSEGV) (core dumped)", false},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(c.statut.texte(), c.texte);
    EXPECT_EQ(c.statut.succes(), c.succes) << c.texte;
  }
}

TEST(Executer, StatutDeSortieEtSignal) {
  EXPECT_EQ(executer_ok(sh("exit 0")).statut.texte(), "exit status: 0");
  EXPECT_EQ(executer_ok(sh("exit 7")).statut.texte(), "exit status: 7");
  EXPECT_EQ(executer_ok(sh("kill -KILL $$")).statut.texte(), "signal: 9 (SIGKILL)");
}

TEST(Executer, SortieCaptureeSansErreurStandard) {
  auto fin = executer_ok(sh("echo dehors; echo erreur >&2; exit 4"));
  EXPECT_EQ(fin.sortie, "dehors\n");
  EXPECT_EQ(fin.statut.code, 4);
}

TEST(Executer, SortieNonCaptureeVaAuNeant) {
  auto fin = executer_ok(sh("echo perdu", false));
  EXPECT_EQ(fin.sortie, "");
  EXPECT_TRUE(fin.statut.succes());
}

TEST(Executer, EntreeStandardVide) {
  // A program that reads its input ends at once instead of waiting on the widget's terminal.
  auto fin = executer_ok({"/bin/cat", {}, {}, true});
  EXPECT_EQ(fin.sortie, "");
  EXPECT_TRUE(fin.statut.succes());
}

TEST(Executer, ArgumentsSansShell) {
  auto fin =
      executer_ok({"/usr/bin/printf", {"[%s]\\n", "a b", "$HOME", ";", "'x'", "*", ""}, {}, true});
  EXPECT_EQ(fin.sortie, "[a b]\n[$HOME]\n[;]\n['x']\n[*]\n[]\n");
}

TEST(Executer, CheminRelatifPasCherche) {
  auto r = executer({"sh", {"-c", "exit 0"}, {}, true});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), "No such file or directory (os error 2)");
}

TEST(Executer, ProgrammeImpossibleALancer) {
  auto dossier =
      std::filesystem::temp_directory_path() / ("zolt-processus-" + std::to_string(getpid()));
  std::filesystem::create_directories(dossier);
  auto fichier = dossier / "pas-executable";
  std::ofstream(fichier) << "#!/bin/sh\necho non\n";

  struct Cas {
    std::string programme;
    const char* erreur;
  } cas[] = {
      {(dossier / "absent").string(), "No such file or directory (os error 2)"},
      {fichier.string(), "Permission denied (os error 13)"},
      {dossier.string(), "Permission denied (os error 13)"},
  };
  for (const auto& c : cas) {
    auto r = executer({c.programme, {}, {}, true});
    ASSERT_FALSE(r.ok()) << c.programme;
    EXPECT_EQ(r.erreur(), c.erreur) << c.programme;
  }
  std::filesystem::remove_all(dossier);
}

TEST(Executer, EnvironnementAjoute) {
  setenv("ZOLT_TEST_GARDEE", "herite", 1);
  setenv("ZOLT_TEST_REMPLACEE", "avant", 1);
  Commande c =
      sh("echo \"$ZOLT_TEST_GARDEE $ZOLT_TEST_REMPLACEE $ZOLT_TEST_NOUVELLE\"; "
         "env | grep -c '^ZOLT_TEST_REMPLACEE='");
  c.environnement = {{"ZOLT_TEST_REMPLACEE", "apres"}, {"ZOLT_TEST_NOUVELLE", "1"}};
  EXPECT_EQ(executer_ok(c).sortie, "herite apres 1\n1\n");
  unsetenv("ZOLT_TEST_GARDEE");
  unsetenv("ZOLT_TEST_REMPLACEE");
}

TEST(Executer, GrandeSortieLueEnEntier) {
  // More than a pipe holds: reading only after the exit would wait forever.
  auto fin = executer_ok({"/usr/bin/head", {"-c", "3000000", "/dev/zero"}, {}, true});
  EXPECT_EQ(fin.sortie.size(), 3000000u);
  EXPECT_TRUE(fin.statut.succes());
}

TEST(Executer, DescripteursDuWidgetNonTransmis) {
  int fd = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(fd, 3);
  auto fin =
      executer_ok({"/bin/sh", {"-c", "test -e /proc/self/fd/" + std::to_string(fd)}, {}, true});
  EXPECT_EQ(fin.statut.texte(), "exit status: 1");
  ::close(fd);
}

TEST(Executer, SignauxDuFilAppelantNonHerites) {
  // A thread of the widget that blocks SIGTERM must not hand that mask to a server it starts:
  // the server could not be stopped any more.
  Fin fin;
  std::thread([&] {
    sigset_t masque;
    sigemptyset(&masque);
    sigaddset(&masque, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &masque, nullptr);
    fin = executer_ok(sh("kill -TERM $$; echo survivant"));
  }).join();
  EXPECT_EQ(fin.statut.texte(), "signal: 15 (SIGTERM)");
  EXPECT_EQ(fin.sortie, "");
}

TEST(Executer, SignalIgnoreParLeWidgetRetabli) {
  struct sigaction ancien {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &ancien);
  auto fin = executer_ok(sh("kill -USR1 $$; echo survivant"));
  sigaction(SIGUSR1, &ancien, nullptr);
  EXPECT_EQ(fin.statut.texte(), "signal: 10 (SIGUSR1)");
}

// A program stuck past its delay (lsof on a hung network file system) is killed with whatever it
// started, and the run reads as one ended by SIGKILL, its partial output dropped; a child that
// keeps the output open does not hold the caller either.
TEST(Executer, ProgrammeBloqueTueApresSonDelai) {
  char modele[] = "/tmp/zolt-processus-XXXXXX";
  ASSERT_NE(mkdtemp(modele), nullptr);
  std::string marque = std::string(modele) + "/encore-la";
  struct Cas {
    const char* nom;
    Commande commande;
  };
  const Cas cas[] = {
      {"silent, no capture", {"/bin/sleep", {"30"}, {}, false, std::chrono::milliseconds(300)}},
      {"partial output",
       {"/bin/sh", {"-c", "echo 4242; exec sleep 30"}, {}, true, std::chrono::milliseconds(300)}},
      {"a child keeps the pipe",
       {"/bin/sh",
        {"-c", "(sleep 1; touch " + marque + ") & echo 4242"},
        {},
        true,
        std::chrono::milliseconds(300)}},
  };
  for (const auto& c : cas) {
    auto r = executer(c.commande);
    ASSERT_TRUE(r.ok()) << c.nom << ": " << r.erreur();
    EXPECT_EQ(r.valeur().statut.texte(), "signal: 9 (SIGKILL)") << c.nom;
    EXPECT_FALSE(r.valeur().statut.succes()) << c.nom;
    EXPECT_EQ(r.valeur().sortie, "") << c.nom;
  }
  // The child of the last case was killed with its group: it never leaves its mark.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(std::filesystem::exists(marque));
  std::filesystem::remove_all(modele);
}

TEST(ErreurSysteme, Texte) {
  EXPECT_EQ(erreur_systeme(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(erreur_systeme(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace zolt::processus
