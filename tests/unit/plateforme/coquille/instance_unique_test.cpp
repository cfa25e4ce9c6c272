#include "instance_unique.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "autre_utilisateur.hpp"

namespace zolt::coquille {
namespace {

namespace fs = std::filesystem;

// The address of the socket file at `chemin`; no allocation, so a forked child may use it.
sockaddr_un adresse(const std::string& chemin) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, chemin.c_str());
  return a;
}

class InstanceUniqueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char modele[] = "/tmp/zolt-instance.XXXXXX";
    ASSERT_NE(mkdtemp(modele), nullptr);
    dossier = modele;
    chemin = dossier + "/app.sock";
  }
  void TearDown() override {
    contexte.stop();
    if (fil.joinable()) fil.join();
    fs::remove_all(dossier);
  }
  // The listener's tasks run on their own thread, as on the run time.
  void ecouter(InstanceUnique& i) {
    i.ecouter(contexte.get_executor(), [this](Transmission t) {
      std::lock_guard l(m);
      recues.push_back(std::move(t));
      cv.notify_all();
    });
    fil = std::thread([this] { contexte.run(); });
  }
  bool attendre_recues(size_t n) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return recues.size() >= n; });
  }

  std::string dossier, chemin;
  boost::asio::io_context contexte;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> garde{
      contexte.get_executor()};
  std::thread fil;
  std::mutex m;
  std::condition_variable cv;
  std::vector<Transmission> recues;
};

TEST_F(InstanceUniqueTest, LaSecondeLancementTransmetSesArgumentsEtSonDossier) {
  auto premiere = prendre_ou_transmettre(chemin, {{"--session"}, "/a"});
  ASSERT_TRUE(premiere.ok()) << premiere.erreur();
  ASSERT_TRUE(premiere.valeur());
  ecouter(*premiere.valeur());

  struct stat st {};
  ASSERT_EQ(::stat(chemin.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  for (int i = 0; i < 2; ++i) {
    auto seconde = prendre_ou_transmettre(chemin, {{"x", "é ü", ""}, "/dossier avec espace"});
    ASSERT_TRUE(seconde.ok()) << seconde.erreur();
    EXPECT_FALSE(seconde.valeur()) << "a later launch must hand over";
  }
  ASSERT_TRUE(attendre_recues(2));
  EXPECT_EQ(recues[0].arguments, (std::vector<std::string>{"x", "é ü", ""}));
  EXPECT_EQ(recues[0].dossier, "/dossier avec espace");
}

TEST_F(InstanceUniqueTest, UnSocketLaisseParUnPlantageEstRemplace) {
  // A socket file nobody listens on, as a crashed instance leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un a = adresse(chemin);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(chemin));

  auto r = prendre_ou_transmettre(chemin, {{}, "/"});
  ASSERT_TRUE(r.ok()) << r.erreur();
  ASSERT_TRUE(r.valeur()) << "the stale socket must be replaced, not handed over to";
  ecouter(*r.valeur());
  auto seconde = prendre_ou_transmettre(chemin, {{"y"}, "/"});
  ASSERT_TRUE(seconde.ok());
  EXPECT_FALSE(seconde.valeur());
  ASSERT_TRUE(attendre_recues(1));
}

TEST_F(InstanceUniqueTest, LaFinDeLInstanceRetireLeSocket) {
  {
    auto r = prendre_ou_transmettre(chemin, {{}, "/"});
    ASSERT_TRUE(r.ok() && r.valeur());
  }
  EXPECT_FALSE(fs::exists(chemin));
  auto r = prendre_ou_transmettre(chemin, {{}, "/"});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.valeur());
}

TEST_F(InstanceUniqueTest, UnMessageMalFormeEstIgnore) {
  auto r = prendre_ou_transmettre(chemin, {{}, "/"});
  ASSERT_TRUE(r.ok() && r.valeur());
  ecouter(*r.valeur());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un a = adresse(chemin);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_GT(::write(fd, "{pas du json\n", 13), 0);
  ::close(fd);
  // The listener goes on serving later launches.
  auto seconde = prendre_ou_transmettre(chemin, {{"z"}, "/"});
  ASSERT_TRUE(seconde.ok());
  EXPECT_FALSE(seconde.valeur());
  ASSERT_TRUE(attendre_recues(1));
  EXPECT_EQ(recues.size(), 1u);
  EXPECT_EQ(recues[0].arguments, (std::vector<std::string>{"z"}));
}

TEST(CheminSocket, SousXdgRuntimeDirSinonUnDossierPrive) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(chemin_socket("fr.velkarindo.zolt-widget"),
            "/run/user/1000/fr.velkarindo.zolt-widget.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  std::string id = "zolt-test-" + std::to_string(::getpid());
  std::string dossier = "/tmp/" + id + "-" + std::to_string(::geteuid());
  EXPECT_EQ(chemin_socket(id), dossier + "/" + id + ".sock");
  EXPECT_FALSE(prendre_ou_transmettre("/tmp/" + std::string(200, 'x'), {}).ok());

  // The private folder is made for the user alone.
  {
    auto r = prendre_ou_transmettre(chemin_socket(id), {{}, "/"});
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_TRUE(r.valeur());
    struct stat st {};
    ASSERT_EQ(::lstat(dossier.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  fs::remove_all(dossier);
}

// --- Other users. Root in the test takes another user's place in a child process. ---

constexpr uid_t kAutre = test::kAutreUtilisateur;

// A process of another user that listens at `chemin` (the socket file itself is made before the
// change of user, so only the listener's credentials tell) and reports on the pipe how many
// bytes it received, within two seconds.
pid_t ecouteur_etranger(const std::string& chemin, int rapport) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un a = adresse(chemin);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) ::_exit(2);
  if (!test::devenir_autre_utilisateur()) ::_exit(3);
  if (::listen(fd, 4) < 0) ::_exit(4);
  char pret = 'p';
  (void)!::write(rapport, &pret, 1);
  long recus = 0;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 2000) == 1) {
    int c = ::accept(fd, nullptr, nullptr);
    pollfd q{c, POLLIN, 0};
    char tampon[4096];
    while (::poll(&q, 1, 500) == 1) {
      auto n = ::read(c, tampon, sizeof tampon);
      if (n <= 0) break;
      recus += n;
    }
  }
  (void)!::write(rapport, &recus, sizeof recus);
  ::_exit(0);
}

// Whatever another user placed on the way, a launch never hands its arguments over to it, and
// it is told so (it then runs on its own); a lock held for ever is waited on for a bounded time.
TEST_F(InstanceUniqueTest, RienDUnAutreUtilisateurNEstUtilise) {
  if (test::relancer_comme_root()) return;
  if (auto pourquoi = test::sans_autre_utilisateur()) GTEST_SKIP() << *pourquoi;
  const Transmission secret{{"--secret"}, "/home/moi/prive"};

  // The listener of another user: the only case where something listens.
  {
    int tube[2];
    ASSERT_EQ(::pipe(tube), 0);
    pid_t pid = ecouteur_etranger(chemin, tube[1]);
    ASSERT_GT(pid, 0);
    char pret = 0;
    ASSERT_EQ(::read(tube[0], &pret, 1), 1);
    auto r = prendre_ou_transmettre(chemin, secret);
    EXPECT_FALSE(r.ok()) << "handed over to uid " << kAutre;
    if (!r.ok()) {
      EXPECT_NE(r.erreur().find(std::to_string(kAutre)), std::string::npos) << r.erreur();
    }
    long recus = -1;
    EXPECT_EQ(::read(tube[0], &recus, sizeof recus), static_cast<ssize_t>(sizeof recus));
    EXPECT_EQ(recus, 0) << "the other user's process received the launch";
    int etat = 0;
    ::waitpid(pid, &etat, 0);
    ::close(tube[0]);
    ::close(tube[1]);
    fs::remove(chemin);
  }

  struct Cas {
    const char* nom;
    std::function<void()> poser;
    bool attente;
  };
  const std::string sous_dossier = dossier + "/d";
  const std::vector<Cas> cas = {
      {"folder of another user",
       [&] {
         fs::create_directory(sous_dossier);
         ASSERT_EQ(::chown(sous_dossier.c_str(), kAutre, kAutre), 0);
         ::chmod(sous_dossier.c_str(), 0700);
       },
       false},
      {"folder open to others",
       [&] {
         fs::create_directory(sous_dossier);
         ::chmod(sous_dossier.c_str(), 0755);
       },
       false},
      {"lock of another user",
       [&] {
         fs::create_directory(sous_dossier);
         ::chmod(sous_dossier.c_str(), 0700);
         std::ofstream(sous_dossier + "/app.sock.lock");
         ASSERT_EQ(::chown((sous_dossier + "/app.sock.lock").c_str(), kAutre, kAutre), 0);
       },
       false},
      {"socket file of another user",
       [&] {
         fs::create_directory(sous_dossier);
         ::chmod(sous_dossier.c_str(), 0700);
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         const sockaddr_un a = adresse(sous_dossier + "/app.sock");
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
         ::close(fd);
         ASSERT_EQ(::chown((sous_dossier + "/app.sock").c_str(), kAutre, kAutre), 0);
       },
       false},
      {"lock held for ever",
       [&] {
         fs::create_directory(sous_dossier);
         ::chmod(sous_dossier.c_str(), 0700);
       },
       true},
  };
  for (const auto& c : cas) {
    fs::remove_all(sous_dossier);
    c.poser();
    std::string ici = sous_dossier + "/app.sock";
    int tenu = -1;
    if (c.attente) {
      tenu = ::open((ici + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
      ASSERT_EQ(::flock(tenu, LOCK_EX), 0);
    }
    auto r = prendre_ou_transmettre(ici, secret);
    EXPECT_FALSE(r.ok()) << c.nom;
    if (!r.ok()) {
      EXPECT_NE(r.erreur().find(sous_dossier), std::string::npos) << r.erreur();
    }
    if (tenu >= 0) ::close(tenu);
  }
  fs::remove_all(sous_dossier);
}

// The listener hears launches of its own user only.
TEST_F(InstanceUniqueTest, LEcouteurNEntendPasUnAutreUtilisateur) {
  if (test::relancer_comme_root()) return;
  if (auto pourquoi = test::sans_autre_utilisateur()) GTEST_SKIP() << *pourquoi;
  auto r = prendre_ou_transmettre(chemin, {{}, "/"});
  ASSERT_TRUE(r.ok() && r.valeur()) << r.erreur();
  ecouter(*r.valeur());
  // Let the other user reach the socket, so that only the credentials decide.
  ::chmod(dossier.c_str(), 0711);
  ::chmod(chemin.c_str(), 0666);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!test::devenir_autre_utilisateur()) ::_exit(3);
    // Sent by hand, as a hostile client would: only system calls after the fork.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un a = adresse(chemin);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) ::_exit(4);
    const char ligne[] = "{\"arguments\":[\"--ordre-etranger\"],\"dossier\":\"/\"}\n";
    // The listener may already have closed on it: no SIGPIPE for the child.
    (void)!::send(fd, ligne, sizeof ligne - 1, MSG_NOSIGNAL);
    char reponse[8];
    pollfd p{fd, POLLIN, 0};
    bool repondu = ::poll(&p, 1, 3000) == 1 && ::read(fd, reponse, sizeof reponse) > 0;
    ::_exit(repondu ? 1 : 0);
  }
  int etat = 0;
  ASSERT_EQ(::waitpid(pid, &etat, 0), pid);
  ASSERT_TRUE(WIFEXITED(etat));
  EXPECT_EQ(WEXITSTATUS(etat), 0) << "the listener answered another user (1) or the test failed";
  ::chmod(dossier.c_str(), 0700);
  // A launch of the user itself is heard, and it is the only one.
  auto seconde = prendre_ou_transmettre(chemin, {{"moi"}, "/"});
  ASSERT_TRUE(seconde.ok()) << seconde.erreur();
  EXPECT_FALSE(seconde.valeur());
  ASSERT_TRUE(attendre_recues(1));
  std::lock_guard l(m);
  ASSERT_EQ(recues.size(), 1u);
  EXPECT_EQ(recues[0].arguments, (std::vector<std::string>{"moi"}));
}

}  // namespace
}  // namespace zolt::coquille
