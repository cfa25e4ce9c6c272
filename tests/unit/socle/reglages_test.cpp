#include "socle/reglages.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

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

TEST(Reglages, NoDataFolderMeansNoFile) {
  test::EnvTemp env;
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // The password database may still give a home; only check the no-home case.
  if (!config_file()) {
    ecrire_cfg_bool("full_mode", true);
    EXPECT_FALSE(saved_full_mode());
  }
}

TEST(Reglages, FolderThatCannotBeCreatedWritesNothing) {
  test::EnvTemp env;
  fs::create_directories(env.data());
  std::ofstream(env.dossier()) << "a file where the folder should be";
  ecrire_cfg_bool("full_mode", true);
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
  EXPECT_FALSE(fs::exists(env.dossier() / "config.json.tmp"));
}

}  // namespace
}  // namespace zolt::reglages
