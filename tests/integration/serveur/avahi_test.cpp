// Discovery against a real avahi-daemon. Every test runs in a private network
// namespace (only lo, multicast routed on it) and a private mount namespace
// whose /run is a tmpfs holding the bus socket, the daemon's files and logs:
// nothing leaves loopback and nothing is left behind.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "capture_journal.hpp"
#include "serveur/decouverte.hpp"

namespace zolt::decouverte {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kDossier = "/run/zolt-essai-dnssd";

std::optional<std::string> programme(const std::string& nom) {
  for (const char* d : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    fs::path p = fs::path(d) / nom;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return std::nullopt;
}

std::string lire(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Starts a program with its output in a log file; it dies with this thread.
pid_t lancer(const std::vector<std::string>& argv, const fs::path& journal) {
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int fd = open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

int executer(const std::vector<std::string>& argv) {
  pid_t pid = lancer(argv, kDossier / "commandes.log");
  int statut = 0;
  waitpid(pid, &statut, 0);
  return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}

template <class F>
bool attendre(F condition, std::chrono::milliseconds delai = 10s) {
  auto fin = std::chrono::steady_clock::now() + delai;
  while (std::chrono::steady_clock::now() < fin) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class AvahiReel : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"ip", "dbus-daemon", "avahi-daemon", "avahi-publish"}) {
      auto chemin = programme(p);
      if (!chemin) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh)";
      chemins_[p] = *chemin;
    }
    const bool root = geteuid() == 0;
    if (root ? unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 : !devenir_root_d_un_espace())
      GTEST_SKIP() << "no private namespaces here: " << std::strerror(errno);
    // Mounts made here must not reach the host.
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    fs::create_directories("/run/avahi-daemon");
    fs::create_directories(kDossier);
    if (!root) {
      // The daemon gives /run/avahi-daemon to its own user, unmapped here: here it is root.
      ASSERT_TRUE(avahi_est_root("/etc/passwd", "[0-9]+:[0-9]+:") &&
                  avahi_est_root("/etc/group", "[0-9]+:"));
    }

    const std::string ip = chemins_["ip"];
    ASSERT_EQ(executer({ip, "link", "set", "lo", "up"}), 0);
    ASSERT_EQ(executer({ip, "link", "set", "lo", "multicast", "on"}), 0);
    ASSERT_EQ(executer({ip, "route", "add", "224.0.0.0/4", "dev", "lo"}), 0);

    const fs::path bus = kDossier / "bus";
    processus_.push_back(
        lancer({chemins_["dbus-daemon"], "--nofork", "--config-file=" ZOLT_BUS_SYSTEME_CONF,
                "--address=unix:path=" + bus.string()},
               kDossier / "dbus.log"));
    ASSERT_TRUE(attendre([&] { return fs::exists(bus); })) << lire(kDossier / "dbus.log");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);
  }

  // Run by a user: a user namespace where the user is root, with network and mount namespaces of
  // its own. Only the user is mapped, as root: no helper program is needed.
  static bool devenir_root_d_un_espace() {
    const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
    return ecrire_proc("setgroups", "deny") && ecrire_proc("uid_map", "0 " + uid + " 1") &&
           ecrire_proc("gid_map", "0 " + gid + " 1");
  }
  static bool ecrire_proc(const std::string& nom, const std::string& texte) {
    int fd = open(("/proc/self/" + nom).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, texte.data(), texte.size()) == static_cast<ssize_t>(texte.size());
    close(fd);
    return ok;
  }
  // A copy of `fichier` (passwd or group) where the avahi entry's ids are 0, mounted over it in
  // this mount namespace.
  static bool avahi_est_root(const fs::path& fichier, const std::string& ids) {
    const std::regex avahi("^avahi:([^:]*):" + ids, std::regex::multiline);
    const std::string zeros = ids == "[0-9]+:" ? "0:" : "0:0:";
    const fs::path p = kDossier / fichier.filename();
    std::ofstream(p) << std::regex_replace(lire(fichier), avahi, "avahi:$1:" + zeros);
    return mount(p.c_str(), fichier.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }

  void TearDown() override {
    // Last started, first stopped: publishers, then the daemon, then the bus.
    for (auto it = processus_.rbegin(); it != processus_.rend(); ++it) arreter(*it);
    processus_.clear();
  }

  static void arreter(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int statut;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, &statut, WNOHANG) == pid) return;
      std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &statut, 0);
  }

  // A veth pair inside the namespace, v0 at 10.0.0.5: a second interface whose
  // packets only reach its peer, here.
  bool seconde_interface() {
    const std::string ip = chemins_["ip"];
    if (executer({ip, "link", "add", "v0", "type", "veth", "peer", "name", "v1"}) != 0)
      return false;
    return executer({ip, "link", "set", "v1", "up"}) == 0 &&
           executer({ip, "addr", "add", "10.0.0.5/24", "dev", "v0"}) == 0 &&
           executer({ip, "link", "set", "v0", "up"}) == 0;
  }

  pid_t demarrer_avahi(const std::string& interfaces = "lo", bool ipv6 = false) {
    std::ofstream(kDossier / "avahi.conf") << "[server]\n"
                                              "allow-interfaces="
                                           << interfaces
                                           << "\n"
                                              "use-ipv4=yes\n"
                                           << "use-ipv6=" << (ipv6 ? "yes" : "no")
                                           << "\n"
                                              "[wide-area]\n"
                                              "enable-wide-area=no\n"
                                              "[publish]\n"
                                              "publish-workstation=no\n";
    pid_t pid = lancer({chemins_["avahi-daemon"], "-f", (kDossier / "avahi.conf").string(),
                        "--no-drop-root", "--no-chroot", "--no-rlimits"},
                       kDossier / "avahi.log");
    processus_.push_back(pid);
    bool pret = attendre(
        [] { return lire(kDossier / "avahi.log").find("startup complete") != std::string::npos; });
    EXPECT_TRUE(pret) << lire(kDossier / "avahi.log");
    return pid;
  }

  // Publishes a service and waits until the daemon has established it.
  void publier(const std::string& nom, const std::string& port, const std::string& txt) {
    fs::path journal = kDossier / ("publier-" + std::to_string(processus_.size()) + ".log");
    processus_.push_back(
        lancer({chemins_["avahi-publish"], "-s", nom, "_zolt-server._tcp", port, txt}, journal));
    EXPECT_TRUE(attendre([&] { return lire(journal).find("Established") != std::string::npos; }))
        << nom << ": " << lire(journal);
  }

  std::map<std::string, std::string> chemins_;
  std::vector<pid_t> processus_;
};

TEST_F(AvahiReel, FindsThePublishedServersSortedWithTheirFields) {
  demarrer_avahi();
  publier("Salon de Marc", "8888", "version= 2.1 ");
  publier("Bureau.2", "9000", "autre=1");
  publier("cuisine d'été", "8080", "version=");

  auto r = decouvrir(3s, false);
  ASSERT_TRUE(r.ok()) << r.erreur();
  const auto& liste = r.valeur();
  ASSERT_EQ(liste.size(), 3u);

  EXPECT_EQ(liste[0].nom, "Bureau.2");
  EXPECT_EQ(liste[0].url, "http://127.0.0.1:9000");
  EXPECT_EQ(liste[0].cle, "Bureau\\.2._zolt-server._tcp.local.");
  EXPECT_EQ(liste[0].version, std::nullopt);

  EXPECT_EQ(liste[1].nom, "cuisine d'été");
  EXPECT_EQ(liste[1].url, "http://127.0.0.1:8080");
  EXPECT_EQ(liste[1].cle, "cuisine\\032d'été._zolt-server._tcp.local.");
  EXPECT_EQ(liste[1].version, std::nullopt);

  const auto& salon = liste[2];
  EXPECT_EQ(salon.nom, "Salon de Marc");
  EXPECT_EQ(salon.url, "http://127.0.0.1:8888");
  EXPECT_EQ(salon.version, "2.1");
  EXPECT_EQ(salon.cle, "Salon\\032de\\032Marc._zolt-server._tcp.local.");
  EXPECT_TRUE(salon.hote.ends_with(".local")) << salon.hote;
  EXPECT_GT(salon.hote.size(), std::string(".local").size());
}

TEST_F(AvahiReel, TwoBrowsesAtOnceOneOnLoopbackOnlyBothFindTheServer) {
  demarrer_avahi();
  publier("Salon de Marc", "8888", "version= 2.1 ");
  auto partout = std::async(std::launch::async, [] { return decouvrir(3s, false); });
  auto boucle = std::async(std::launch::async, [] { return decouvrir(3s, true); });
  for (auto* f : {&partout, &boucle}) {
    auto r = f->get();
    ASSERT_TRUE(r.ok()) << r.erreur();
    ASSERT_EQ(r.valeur().size(), 1u);
    EXPECT_EQ(r.valeur()[0].url, "http://127.0.0.1:8888");
    EXPECT_EQ(r.valeur()[0].version, "2.1");
  }
}

TEST_F(AvahiReel, AddressesOfEveryInterfaceCountLoopbackOnlySeesLo) {
  if (!seconde_interface()) GTEST_SKIP() << "no veth interfaces here";
  demarrer_avahi("lo,v0");
  publier("Salon de Marc", "8888", "version= 2.1 ");
  // Resolved once on lo (127.0.0.1), once on v0 (10.0.0.5): 10/8 is preferred
  // whatever the order of the two resolutions.
  auto partout = std::async(std::launch::async, [] { return decouvrir(3s, false); });
  auto boucle = std::async(std::launch::async, [] { return decouvrir(3s, true); });
  auto r = partout.get();
  ASSERT_TRUE(r.ok()) << r.erreur();
  ASSERT_EQ(r.valeur().size(), 1u);
  EXPECT_EQ(r.valeur()[0].url, "http://10.0.0.5:8888");
  r = boucle.get();
  ASSERT_TRUE(r.ok()) << r.erreur();
  ASSERT_EQ(r.valeur().size(), 1u);
  EXPECT_EQ(r.valeur()[0].url, "http://127.0.0.1:8888");
}

// With IPv6 on, the daemon resolves the service once per interface and protocol: on v2, a
// second veth pair with IPv6 alone, the resolution holds only the link-local fe80::7, and
// it tends to come before the one of v0 (10.0.0.5). Only a service that ends the browse
// without a usable address is reported as such.
TEST_F(AvahiReel, DualStackLinkLocalResolutionIsNoMissingAddress) {
  if (!seconde_interface()) GTEST_SKIP() << "no veth interfaces here";
  const std::string ip = chemins_["ip"];
  if (executer({ip, "link", "add", "v2", "type", "veth", "peer", "name", "v3"}) != 0 ||
      executer({ip, "link", "set", "v3", "up"}) != 0 ||
      executer({ip, "-6", "addr", "add", "fe80::7/64", "dev", "v2", "nodad"}) != 0 ||
      executer({ip, "link", "set", "v2", "up"}) != 0) {
    GTEST_SKIP() << "no IPv6 veth here";
  }
  demarrer_avahi("v0,v2", true);
  publier("Salon de Marc", "8888", "version= 2.1 ");
  for (int essai = 0; essai < 3; ++essai) {
    test::CaptureJournal journal;
    auto r = decouvrir(3s, false);
    ASSERT_TRUE(r.ok()) << r.erreur();
    ASSERT_EQ(r.valeur().size(), 1u);
    EXPECT_EQ(r.valeur()[0].url, "http://10.0.0.5:8888");
    std::vector<std::string> sans_adresse;
    for (const auto& l : journal.lignes()) {
      if (l.find("serveur_zolt_sans_adresse_utilisable") != std::string::npos)
        sans_adresse.push_back(l);
    }
    EXPECT_EQ(sans_adresse, std::vector<std::string>{}) << "browse " << essai;
  }
}

TEST_F(AvahiReel, NothingPublishedIsAnEmptyList) {
  demarrer_avahi();
  auto r = decouvrir(1s, false);
  ASSERT_TRUE(r.ok()) << r.erreur();
  EXPECT_TRUE(r.valeur().empty());
}

TEST_F(AvahiReel, NoDaemonIsTheDaemonError) {
  auto r = decouvrir(1s, false);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.erreur().starts_with("démon mDNS : ")) << r.erreur();
  EXPECT_GT(r.erreur().size(), std::string("démon mDNS : ").size());
}

TEST_F(AvahiReel, ADaemonThatGoesAwayEndsTheBrowseWithWhatWasFound) {
  pid_t avahi = demarrer_avahi();
  publier("Salon de Marc", "8888", "version= 2.1 ");
  auto debut = std::chrono::steady_clock::now();
  auto fin = std::async(std::launch::async, [] { return decouvrir(60s, false); });
  std::this_thread::sleep_for(1500ms);
  arreter(avahi);
  ASSERT_EQ(fin.wait_for(20s), std::future_status::ready) << "the browse outlived its daemon";
  auto r = fin.get();
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 30s);
  ASSERT_TRUE(r.ok()) << r.erreur();
  ASSERT_EQ(r.valeur().size(), 1u);
  EXPECT_EQ(r.valeur()[0].nom, "Salon de Marc");
}

}  // namespace
}  // namespace zolt::decouverte
