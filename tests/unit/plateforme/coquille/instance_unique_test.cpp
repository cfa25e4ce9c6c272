#include "instance_unique.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace zolt::coquille {
namespace {

namespace fs = std::filesystem;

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
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, chemin.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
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
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, chemin.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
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

TEST(CheminSocket, SousXdgRuntimeDir) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(chemin_socket("fr.velkarindo.zolt-widget"),
            "/run/user/1000/fr.velkarindo.zolt-widget.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(chemin_socket("app"), "/tmp/app-" + std::to_string(::getuid()) + ".sock");
  EXPECT_FALSE(prendre_ou_transmettre("/tmp/" + std::string(200, 'x'), {}).ok());
}

}  // namespace
}  // namespace zolt::coquille
