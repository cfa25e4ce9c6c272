// Running programs: what reaches the program, what comes back, and how failures read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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
      {{false, 0, false, {}}, "exit status: 0", true},
      {{false, 3, false, {}}, "exit status: 3", false},
      {{false, 255, false, {}}, "exit status: 255", false},
      {{true, SIGKILL, false, {}}, "signal: 9 (SIGKILL)", false},
      {{true, SIGTERM, false, {}}, "signal: 15 (SIGTERM)", false},
      {{true, SIGSEGV, true, {}}, "signal: 11 (SIGSEGV) (core dumped)", false},
      // Killed at its delay: the text says so, not the signal the caller sent.
      {{true, SIGKILL, false, std::chrono::seconds(5)}, "délai de 5 s dépassé", false},
      {{false, 0, false, std::chrono::milliseconds(1500)}, "délai de 1500 ms dépassé", false},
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
// started, and the run reads as timed out, its partial output dropped; a child that keeps the
// output open does not hold the caller either.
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
        {"-c", "(sleep 1; touch \"$1\") & echo 4242", "sh", marque},
        {},
        true,
        std::chrono::milliseconds(300)}},
  };
  for (const auto& c : cas) {
    auto r = executer(c.commande);
    ASSERT_TRUE(r.ok()) << c.nom << ": " << r.erreur();
    EXPECT_EQ(r.valeur().statut.texte(), "délai de 300 ms dépassé") << c.nom;
    EXPECT_FALSE(r.valeur().statut.succes()) << c.nom;
    EXPECT_EQ(r.valeur().sortie, "") << c.nom;
  }
  // The child of the last case was killed with its group: it never leaves its mark.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(std::filesystem::exists(marque));
  std::filesystem::remove_all(modele);
}

// A file system that never answers, as a hung network mount: a FUSE mount whose server takes
// every request and answers none. A process that looks a path up in it waits for the answer, and
// once the request is taken even SIGKILL cannot end that wait (state D): it dies only when the
// file system lets go, here when the server's side is closed.
class SystemeMuet {
 public:
  SystemeMuet() {
    char modele[] = "/tmp/zolt-muet-XXXXXX";
    if (!mkdtemp(modele)) return;
    point_ = modele;
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    auto options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("zolt-muet", point_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      return;
    }
    monte_ = true;
    if (::pipe2(arret_, O_CLOEXEC) != 0) return;
    serveur_ = std::thread([this] { servir(); });
  }
  ~SystemeMuet() {
    lacher();
    if (monte_) ::umount2(point_.c_str(), MNT_DETACH);
    if (!point_.empty()) ::rmdir(point_.c_str());
  }
  SystemeMuet(const SystemeMuet&) = delete;
  SystemeMuet& operator=(const SystemeMuet&) = delete;

  bool pret() const { return serveur_.joinable(); }
  std::string chemin(const std::string& nom) const { return point_ + "/" + nom; }
  // Lookups taken and left unanswered.
  int recherches() const { return recherches_.load(); }

  // The file system lets go: every pending request fails, and its process goes on (or dies).
  void lacher() {
    if (serveur_.joinable()) {
      char c = 0;
      (void)!::write(arret_[1], &c, 1);
      serveur_.join();
    }
    for (int* fd : {&fd_, &arret_[0], &arret_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  void servir() {
    std::vector<char> tampon(1 << 20);
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {arret_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      ssize_t n = ::read(fd_, tampon.data(), tampon.size());
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) continue;
      fuse_in_header entete;
      std::memcpy(&entete, tampon.data(), sizeof entete);
      if (entete.opcode == FUSE_LOOKUP) ++recherches_;
      if (entete.opcode != FUSE_INIT) continue;
      struct {
        fuse_out_header entete;
        fuse_init_out init;
      } reponse{};
      reponse.entete.len = sizeof reponse;
      reponse.entete.unique = entete.unique;
      reponse.init.major = FUSE_KERNEL_VERSION;
      reponse.init.minor = FUSE_KERNEL_MINOR_VERSION;
      reponse.init.max_write = 4096;
      reponse.init.time_gran = 1;
      (void)!::write(fd_, &reponse, sizeof reponse);
    }
  }

  std::string point_;
  int fd_ = -1;
  int arret_[2] = {-1, -1};
  bool monte_ = false;
  std::thread serveur_;
  std::atomic<int> recherches_{0};
};

// The children of this process, by state: "D=1 Z=2 ", or "" when there are none.
std::string enfants() {
  std::map<char, int> etats;
  const auto moi = ::getpid();
  std::error_code ec;
  for (const auto& entree : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream f(entree.path() / "stat");
    std::string ligne;
    if (!std::getline(f, ligne)) continue;
    auto fin_nom = ligne.rfind(')');
    if (fin_nom == std::string::npos) continue;
    std::istringstream reste(ligne.substr(fin_nom + 1));
    char etat = 0;
    long parent = 0;
    if (reste >> etat >> parent && parent == moi) ++etats[etat];
  }
  std::string t;
  for (auto [etat, n] : etats) t += std::string(1, etat) + "=" + std::to_string(n) + " ";
  return t;
}

// Waits for a condition, for at most 20 s.
template <class F>
bool attendre_que(F condition) {
  auto echeance = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= echeance) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A program killed at its delay that cannot die at once (stuck on a file system that does not
// answer): the run reads as timed out; while it is stuck the same program is not started again;
// once it ends it is reaped, and the program may run again.
TEST(Executer, ProgrammeQuiNePeutPasMourirAussitot) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a FUSE file system needs root";
  SystemeMuet muet;
  if (!muet.pret()) GTEST_SKIP() << "no FUSE here";
  // 5 s: time for stat to reach the file system, even on a loaded machine.
  const Commande stat{"/usr/bin/stat", {muet.chemin("x")}, {}, true, std::chrono::seconds(5)};

  auto premier = executer(stat);
  ASSERT_TRUE(premier.ok()) << premier.erreur();
  EXPECT_EQ(premier.valeur().statut.texte(), "délai de 5 s dépassé");
  EXPECT_FALSE(premier.valeur().statut.succes());
  ASSERT_EQ(muet.recherches(), 1);
  ASSERT_EQ(enfants(), "D=1 ") << "the stand-in must hold the killed program";

  auto second = executer(stat);
  EXPECT_FALSE(second.ok()) << "a second run started: " << second.valeur().statut.texte();
  if (!second.ok()) {
    EXPECT_EQ(second.erreur(), "une exécution précédente de /usr/bin/stat est encore bloquée");
  }
  EXPECT_EQ(enfants(), "D=1 ");
  auto autre = executer({"/bin/sh", {"-c", "exit 3"}, {}, true});
  ASSERT_TRUE(autre.ok()) << "another program still runs: " << autre.erreur();
  EXPECT_EQ(autre.valeur().statut.texte(), "exit status: 3");

  muet.lacher();
  EXPECT_TRUE(attendre_que([] { return enfants().empty(); })) << "children left: " << enfants();
  // The stuck run has ended: the program starts again, once its reaper, whose wait took the child
  // out of /proc a moment before, has forgotten it.
  Resultat<Fin> apres;
  attendre_que([&] {
    apres = executer(stat);
    return apres.ok() || apres.erreur().find("encore bloquée") == std::string::npos;
  });
  ASSERT_TRUE(apres.ok()) << apres.erreur();
  EXPECT_EQ(apres.valeur().statut.texte(), "exit status: 1");
}

TEST(ErreurSysteme, Texte) {
  EXPECT_EQ(erreur_systeme(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(erreur_systeme(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace zolt::processus
