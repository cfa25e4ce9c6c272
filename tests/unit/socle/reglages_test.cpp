#include "socle/reglages.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "autre_utilisateur.hpp"
#include "env_temp.hpp"

namespace zolt::reglages {
namespace {

namespace fs = std::filesystem;

void poser(const test::EnvTemp& env, const std::string& contenu) {
  fs::create_directories(env.dossier());
  std::ofstream(env.dossier() / "config.json", std::ios::binary) << contenu;
}

std::string contenu(const test::EnvTemp& env) {
  std::ifstream f(env.dossier() / "config.json", std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Files in the folder other than the settings: a write's temporary file left behind.
int temporaires(const test::EnvTemp& env) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(env.dossier())) {
    auto nom = e.path().filename().string();
    n += nom != "config.json" && nom != "ailleurs";
  }
  return n;
}

TEST(Reglages, PathIsInTheDataFolder) {
  test::EnvTemp env;
  EXPECT_EQ(config_file(), env.dossier() / "config.json");
}

// Files that do not hold a usable object: every reader gives its default and
// every writer starts again from an empty object.
TEST(Reglages, UnusableFilesGiveDefaultsAndAreReplacedOnWrite) {
  const std::vector<std::pair<std::string, std::string>> fichiers = {
      {"absent", ""},
      {"array", "[1,2]"},
      {"number", "42"},
      {"string", "\"full_mode\""},
      {"null", "null"},
      {"broken", "{\"full_mode\":true"},
      {"trailing garbage", "{\"full_mode\":true} x"},
      {"not UTF-8", "{\"server_url\":\"http://\xff\",\"full_mode\":true}"},
      {"empty", " "},
  };
  for (const auto& [nom, texte] : fichiers) {
    test::EnvTemp env;
    if (nom != "absent") poser(env, texte);
    EXPECT_FALSE(saved_full_mode()) << nom;
    EXPECT_TRUE(lire_cfg_bool("mini_epingle", true)) << nom;
    EXPECT_FALSE(lire_cfg_bool("mini_replie", false)) << nom;
    EXPECT_FALSE(lire_cfg_bool("demarrer_serveur_local", false)) << nom;
    EXPECT_EQ(lire_cfg_texte("server_url"), std::nullopt) << nom;
    ecrire_cfg_bool("mini_replie", true);
    EXPECT_EQ(contenu(env), "{\"mini_replie\":true}") << nom;
  }
}

TEST(Reglages, ReadersTakeOnlyTheRightType) {
  test::EnvTemp env;
  poser(env,
        R"({"full_mode":"true","mini_epingle":false,"server_url":8888,"server_cle":" a ","x":1})");
  EXPECT_FALSE(saved_full_mode());
  EXPECT_FALSE(lire_cfg_bool("mini_epingle", true));
  EXPECT_EQ(lire_cfg_texte("server_url"), std::nullopt);
  EXPECT_EQ(lire_cfg_texte("server_cle"), " a ");
  // The wrong type stays until a writer replaces that key.
  remember_mode(true);
  EXPECT_TRUE(saved_full_mode());
  EXPECT_EQ(
      contenu(env),
      R"({"full_mode":true,"mini_epingle":false,"server_cle":" a ","server_url":8888,"x":1})");
}

TEST(Reglages, LastOfTwoEqualKeysCounts) {
  test::EnvTemp env;
  poser(env, R"({"full_mode":false,"full_mode":true})");
  EXPECT_TRUE(saved_full_mode());
}

TEST(Reglages, WritesCompactSortedAndKeepsUnknownKeys) {
  test::EnvTemp env;
  poser(env,
        "{\n  \"zzz\": [1, {\"b\": 2, \"a\": \"\\u00e9\\n\\\"\"}],\n  \"Z\": null,\n"
        "  \"mini_epingle\": true\n}\n");
  ecrire_cfg_bool("demarrer_serveur_local", true);
  remember_mode(false);
  EXPECT_EQ(contenu(env),
            "{\"Z\":null,\"demarrer_serveur_local\":true,\"full_mode\":false,\"mini_epingle\":true,"
            "\"zzz\":[1,{\"a\":\"\xc3\xa9\\n\\\"\",\"b\":2}]}");
}

TEST(Reglages, FirstWriteCreatesTheFolder) {
  test::EnvTemp env;
  ASSERT_FALSE(fs::exists(env.dossier()));
  ecrire_cfg_bool("demarrer_serveur_local", true);
  remember_mode(false);
  EXPECT_EQ(contenu(env), R"({"demarrer_serveur_local":true,"full_mode":false})");
}

TEST(Reglages, ModifierCanRemoveAKeyAndLeavesTheRest) {
  test::EnvTemp env;
  poser(env, R"({"server_cle":"Salon._zolt-server._tcp.local.","full_mode":true,"y":"z"})");
  modifier([](nlohmann::json& o) {
    o["server_url"] = "http://192.168.1.20:8888";
    o.erase("server_cle");
  });
  EXPECT_EQ(contenu(env), R"({"full_mode":true,"server_url":"http://192.168.1.20:8888","y":"z"})");
}

// Root reads every file: the test drops to another file-system user on this thread, which also
// drops the capabilities that override file modes.
class SansDroitsDeRoot {
 public:
  explicit SansDroitsDeRoot(const fs::path& dossier) {
    if (::geteuid() != 0) return;
    for (auto& e : fs::recursive_directory_iterator(dossier)) {
      (void)::lchown(e.path().c_str(), kAutre, kAutre);
    }
    (void)::chown(dossier.c_str(), kAutre, kAutre);
    ::setfsgid(kAutre);
    ::setfsuid(kAutre);
    actif_ = true;
  }
  ~SansDroitsDeRoot() {
    if (!actif_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }

 private:
  static constexpr uid_t kAutre = test::kAutreUtilisateur;
  bool actif_ = false;
};

// A file that is there but cannot be read may hold keys of value (the server chosen, keys of a
// later version): readers give defaults, a write fails naming the file and leaves it as it is.
// A FIFO is never waited on.
TEST(Reglages, FileThatCannotBeReadIsNeverReplaced) {
  const std::string garde = R"({"server_url":"http://salon:8888","zzz":1})";
  struct Cas {
    std::string nom;
    std::function<void(const fs::path&)> poser;
    bool regulier;
  };
  const std::vector<Cas> cas = {
      {"mode 0000",
       [&](const fs::path& p) {
         std::ofstream(p) << garde;
         fs::permissions(p, fs::perms::none);
       },
       true},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"link to a folder",
       [](const fs::path& p) {
         fs::create_directory(p.parent_path() / "ailleurs");
         fs::create_directory_symlink("ailleurs", p);
       },
       false},
  };
  for (const auto& c : cas) {
    test::EnvTemp env;
    fs::create_directories(env.dossier());
    auto chemin = env.dossier() / "config.json";
    c.poser(chemin);
    auto type = fs::symlink_status(chemin).type();

    // Should a read block on the FIFO, writers opened late let it go, and the case fails.
    std::mutex m;
    std::condition_variable cv;
    bool fini = false;
    std::atomic<bool> debloque{false};
    std::thread garde_fou([&] {
      std::unique_lock l(m);
      if (cv.wait_for(l, std::chrono::seconds(3), [&] { return fini; })) return;
      while (!cv.wait_for(l, std::chrono::milliseconds(100), [&] { return fini; })) {
        int fd = ::open(chemin.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          debloque = true;
          ::close(fd);
        }
      }
    });

    std::optional<std::string> erreur;
    {
      SansDroitsDeRoot sans_root(env.racine());
      EXPECT_EQ(lire_cfg_texte("server_url"), std::nullopt) << c.nom;
      EXPECT_TRUE(lire_cfg_bool("mini_epingle", true)) << c.nom;
      erreur = ecrire_cfg_bool("mini_replie", true);
    }
    {
      std::lock_guard l(m);
      fini = true;
    }
    cv.notify_all();
    garde_fou.join();

    EXPECT_FALSE(debloque) << c.nom << ": a read waited on the file";
    EXPECT_NE(erreur.value_or("").find(chemin.string()), std::string::npos)
        << c.nom << ": " << erreur.value_or("no error");
    EXPECT_EQ(fs::symlink_status(chemin).type(), type) << c.nom;
    EXPECT_EQ(temporaires(env), 0) << c.nom;
    if (c.regulier) {
      EXPECT_EQ(fs::status(chemin).permissions(), fs::perms::none) << c.nom;
      fs::permissions(chemin, fs::perms::owner_read);
      EXPECT_EQ(contenu(env), garde) << c.nom;
    }
  }
}

// Nesting past the reader's bound is not JSON: defaults, and a writer starts again from an empty
// object without walking the old value.
TEST(Reglages, DeepNestingIsNotJson) {
  test::EnvTemp env;
  poser(env, std::string(60'000, '[') + std::string(60'000, ']'));
  EXPECT_FALSE(saved_full_mode());
  EXPECT_EQ(remember_mode(true), std::nullopt);
  EXPECT_EQ(contenu(env), R"({"full_mode":true})");
}

TEST(Reglages, NoDataFolderMeansNoFile) {
  test::EnvTemp env;
  ecrire_cfg_bool(std::nullopt, "full_mode", true);
  modifier(std::nullopt, [](nlohmann::json& o) { o["server_url"] = "http://h:1"; });
  for (bool defaut : {false, true}) {
    EXPECT_EQ(lire_cfg_bool(std::nullopt, "full_mode", defaut), defaut);
  }
  EXPECT_FALSE(fs::exists(env.dossier())) << "nothing written anywhere";

  // The program's own path follows the data folder, whatever gives it.
  poser(env, R"({"full_mode":true})");
  EXPECT_TRUE(lire_cfg_bool(config_file(), "full_mode", false));
  ecrire_cfg_bool(config_file(), "mini_replie", true);
  EXPECT_EQ(contenu(env), R"({"full_mode":true,"mini_replie":true})");
}

TEST(Reglages, FolderThatCannotBeCreatedWritesNothing) {
  test::EnvTemp env;
  fs::create_directories(env.data());
  std::ofstream(env.dossier()) << "a file where the folder should be";
  EXPECT_TRUE(ecrire_cfg_bool("full_mode", true).has_value());
  EXPECT_FALSE(saved_full_mode());
}

// "k<n>", appended: GCC 12 at -O3 sees an overlap that cannot happen in "k" + std::to_string(n).
std::string cle(int n) {
  return std::string("k").append(std::to_string(n));
}

// Writers within the process are serialised: overlapping writes of different
// keys all reach the file, and no reader ever sees half a file.
TEST(Reglages, ConcurrentWritersLoseNothing) {
  test::EnvTemp env;
  std::atomic<bool> fini{false};
  std::atomic<int> defauts{0};
  std::thread lecteur([&] {
    while (!fini) {
      if (!lire_cfg_bool("k0", true)) ++defauts;
    }
  });
  ecrire_cfg_bool("k0", true);
  std::vector<std::thread> ecrivains;
  for (int t = 0; t < 8; ++t) {
    ecrivains.emplace_back([t] {
      for (int i = 0; i < 20; ++i) ecrire_cfg_bool(cle(t * 20 + i), true);
    });
  }
  for (auto& e : ecrivains) e.join();
  fini = true;
  lecteur.join();
  for (int k = 0; k < 160; ++k) EXPECT_TRUE(lire_cfg_bool(cle(k), false)) << k;
  EXPECT_EQ(defauts, 0);
  EXPECT_EQ(temporaires(env), 0);
}

}  // namespace
}  // namespace zolt::reglages
