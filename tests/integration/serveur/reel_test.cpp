// The real ps, lsof, pgrep and kill of this system against processes the test starts itself on
// loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "banc_serveur.hpp"
#include "fake_serveur.hpp"
#include "processus.hpp"
#include "serveur/etat_serveur.hpp"

extern char** environ;

namespace zolt::etat_serveur {
namespace {

namespace fs = std::filesystem;

// A program of the test, started under a name of the test's choice (a symbolic link, so that ps
// reports that name). It is killed and reaped at the end if still running.
class Enfant {
 public:
  Enfant(const fs::path& dossier, const std::string& nom, const std::string& programme,
         std::vector<std::string> arguments) {
    auto lien = dossier / nom;
    fs::create_symlink(programme, lien);
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, tube[1], 1);
    std::vector<std::string> textes{lien.string()};
    textes.insert(textes.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& t : textes) argv.push_back(t.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, lien.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(tube[1]);
    if (rc != 0) {
      ::close(tube[0]);
      throw std::runtime_error("cannot start " + programme);
    }
    sortie_ = tube[0];
  }
  ~Enfant() {
    if (sortie_ >= 0) ::close(sortie_);
    if (pid_ > 0 && !fini_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

  // The first line the program prints.
  std::string ligne() {
    std::string l;
    char c;
    while (::read(sortie_, &c, 1) == 1 && c != '\n') l += c;
    return l;
  }

  // How it ended: the signal that ended it, or -1.
  int attendre() {
    int etat = 0;
    ::waitpid(pid_, &etat, 0);
    fini_ = true;
    return WIFSIGNALED(etat) ? WTERMSIG(etat) : -1;
  }

 private:
  pid_t pid_ = -1;
  int sortie_ = -1;
  bool fini_ = false;
};

// A server process named "zolt-server" (node under that name) answering the version request.
constexpr const char* kServeurJs =
    "require('http').createServer((q, r) => {"
    "  r.setHeader('content-type', 'application/json'); r.end('{\"version\":\"9.9.9\"}');"
    "}).listen(0, '127.0.0.1', function () { console.log(this.address().port); });";

// A program found on PATH, as a shell would find it (node may live outside /usr/bin).
std::string sur_le_path(const std::string& nom) {
  const char* path = std::getenv("PATH");
  std::string reste = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t debut = 0; debut <= reste.size();) {
    auto fin = reste.find(':', debut);
    if (fin == std::string::npos) fin = reste.size();
    auto candidat = fs::path(reste.substr(debut, fin - debut)) / nom;
    if (::access(candidat.c_str(), X_OK) == 0) return candidat.string();
    debut = fin + 1;
  }
  return "/usr/bin/" + nom;
}

class Reel : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modele = (fs::temp_directory_path() / "zolt-reel-XXXXXX").string();
    dossier = mkdtemp(modele.data());
  }
  void TearDown() override { fs::remove_all(dossier); }
  fs::path dossier;
};

TEST_F(Reel, LesProgrammesDeLaTableExistent) {
  auto p = serveur_local::plateforme_linux();
  for (const auto& programme : {p.ps, p.lsof, p.pgrep, p.kill}) {
    EXPECT_EQ(::access(programme.c_str(), X_OK), 0) << programme;
  }
}

TEST_F(Reel, PidDuServeurTrouveLeProcessusQuiEcoute) {
  Enfant serveur(dossier, "zolt-server", sur_le_path("node"), {"-e", kServeurJs});
  auto port = serveur.ligne();
  ASSERT_FALSE(port.empty());
  auto adresse = "http://127.0.0.1:" + port;

  EXPECT_EQ(uid_et_nom(serveur.pid()),
            std::pair(static_cast<std::uint32_t>(::getuid()), std::string("zolt-server")));
  EXPECT_EQ(pid_du_serveur(adresse), serveur.pid());
  EXPECT_EQ(pid_du_serveur("http://localhost:" + port + "/"), serveur.pid());

  test::Banc banc(adresse);
  auto inst = banc.executer(instantane_serveur(*banc.app, serveur_local::plateforme_linux()));
  EXPECT_EQ(inst.version, Version(std::in_place, "9.9.9"));
  EXPECT_TRUE(inst.local);
  EXPECT_EQ(inst.pid, serveur.pid());

  auto r = arreter_le_pid(adresse, serveur.pid());
  ASSERT_TRUE(r.ok()) << r.erreur();
  EXPECT_EQ(r.valeur(), "SIGTERM envoyé au PID " + std::to_string(serveur.pid()));
  EXPECT_EQ(serveur.attendre(), SIGTERM);
  EXPECT_EQ(pid_du_serveur(adresse), std::nullopt);
}

TEST_F(Reel, UnEcouteurDUnAutreNomNEstPasLeServeur) {
  test::FakeServeur fake;  // node, under its own name
  EXPECT_EQ(pid_du_serveur(fake.url()), std::nullopt);
  auto r = arreter_le_pid(fake.url(), 4242);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), "le PID 4242 n'est plus le serveur de ce port");
  EXPECT_FALSE(fake.requests().is_null()) << "the fake still runs";
}

TEST_F(Reel, AppletPresente) {
  // Only meaningful where no process of that name runs already.
  auto avant = processus::executer({"/usr/bin/pgrep", {"-x", "Zolt Server"}, {}, false});
  if (avant && avant.valeur().statut.succes()) GTEST_SKIP() << "a Zolt Server runs here";
  EXPECT_FALSE(applet_presente());

  Enfant applet(dossier, "Zolt Server", "/bin/sleep", {"30"});
  bool vu = false;
  for (int i = 0; i < 50 && !vu; ++i) {
    vu = applet_presente();
    if (!vu) ::usleep(20000);
  }
  EXPECT_TRUE(vu);
}

}  // namespace
}  // namespace zolt::etat_serveur
