/*
 * Tests two start-up helpers. purge_webview_cache_on_version_change compares a version file in the
 * program's data folder with the current version. When they differ or the file cannot be read, it
 * deletes the webview cache folder and writes the current version. resoudre_server_url reads the
 * server address from the settings file and falls back to a default. Each case runs in a fresh
 * temporary environment and captures log lines to check what was reported.
 */
#include "programme/demarrage.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "capture_journal.hpp"
#include "env_temp.hpp"
#include "lancer_programme.hpp"

namespace zolt::demarrage {
namespace {

namespace fs = std::filesystem;

TEST(PurgeCache, VersionFileDecides) {
  struct Cas {
    std::string nom;
    std::optional<std::string> version;
    bool purge;
  };
  // Surrounding whitespace is ignored and the rest must match exactly, so "0.1.70" counts as
  // different. An empty, missing or non-UTF-8 file counts as stale.
  const Cas cas[] = {
      {"current with a line end", "0.1.7\n", false},
      {"current within spaces", "  0.1.7 \t", false},
      {"older version", "0.1.6", true},
      {"empty file", "", true},
      {"no file", std::nullopt, true},
      {"not UTF-8", "0.1.7\xff", true},
      {"longer version", "0.1.70", true},
  };
  for (const auto& c : cas) {
    test::EnvTemp env;
    fs::create_directories(env.dossier());
    auto fichier = env.dossier() / "webview-cache-version";
    // The file is written in binary mode so its bytes and line ends reach the disk unchanged.
    if (c.version) std::ofstream(fichier, std::ios::binary) << *c.version;
    auto cache = env.racine() / "cache" / "fr.velkarindo.zolt-widget";
    fs::create_directories(cache / "WebKit");
    std::ofstream(cache / "WebKit" / "x") << "x";

    test::CaptureJournal journal;
    purge_webview_cache_on_version_change(env.data(), env.racine() / "cache");
    auto lignes = journal.lignes();

    EXPECT_EQ(fs::exists(cache), !c.purge) << c.nom;
    // After a purge, the file holds the version with no line end and one info line names the
    // cache. When the version is current, the file keeps its original bytes and nothing is logged.
    if (c.purge) {
      EXPECT_EQ(test::lire_fichier(fichier), "0.1.7") << c.nom;
      ASSERT_EQ(lignes.size(), 1u) << c.nom;
      EXPECT_EQ(lignes[0], " INFO zolt_widget: webview_cache_purged cache=" + cache.string());
    } else {
      EXPECT_EQ(test::lire_fichier(fichier), *c.version)
          << c.nom << ": the file must not be rewritten";
      EXPECT_TRUE(lignes.empty()) << c.nom;
    }
  }
}

TEST(PurgeCache, MissingCacheIsSilentAndUnknownFoldersDoNothing) {
  test::EnvTemp env;
  test::CaptureJournal journal;
  purge_webview_cache_on_version_change(env.data(), env.racine() / "cache");
  // With no cache folder to remove, the version file is still written and nothing is logged.
  EXPECT_EQ(test::lire_fichier(env.dossier() / "webview-cache-version"), "0.1.7");
  // Without a data folder the call leaves nothing to see and logs nothing.
  purge_webview_cache_on_version_change(std::nullopt, env.racine() / "cache");
  EXPECT_TRUE(journal.lignes().empty());

  test::EnvTemp autre;
  // Without a cache root, the version is still recorded.
  purge_webview_cache_on_version_change(autre.data(), std::nullopt);
  EXPECT_EQ(test::lire_fichier(autre.dossier() / "webview-cache-version"), "0.1.7");
}

// When the program's folder cannot be made (here a file holds its name), the
// run goes on without a log and without the purge: the cache stays.
TEST(PurgeCache, NoProgramFolderMeansNoPurge) {
  test::EnvTemp env;
  fs::create_directories(env.data());
  // This creates a plain file at the path where the program folder belongs, so creating that
  // folder fails.
  std::ofstream(env.dossier()) << "a file where the folder should be";
  auto cache = env.racine() / "cache" / "fr.velkarindo.zolt-widget";
  fs::create_directories(cache / "WebKit");

  test::CaptureJournal journal;
  purge_webview_cache_on_version_change(env.data(), env.racine() / "cache");

  EXPECT_TRUE(fs::exists(cache / "WebKit"));
  EXPECT_TRUE(journal.lignes().empty());
}

TEST(PurgeCache, FailedRemovalWarnsAndStillWritesTheVersion) {
  test::EnvTemp env;
  auto cache = env.racine() / "cache" / "fr.velkarindo.zolt-widget";
  fs::create_directories(cache);
  std::ofstream(cache / "verrou") << "x";
  const std::string verrou = (cache / "verrou").string();
  // chattr +i makes the file immutable so that removing the cache fails. If the command itself
  // fails, the test is skipped.
  if (test::lancer_programme({"chattr", "+i", verrou}, test::Erreurs::jetees).code != 0)
    GTEST_SKIP() << "no immutable files here";

  test::CaptureJournal journal;
  purge_webview_cache_on_version_change(env.data(), env.racine() / "cache");
  auto lignes = journal.lignes();
  // The flag is cleared right after the purge, before any assertion can end the test, so the
  // temporary folder can still be deleted.
  test::lancer_programme({"chattr", "-i", verrou});

  ASSERT_EQ(lignes.size(), 1u);
  // rfind(prefix, 0) == 0 checks only that the line starts with the prefix, because the error text
  // after it comes from the system.
  EXPECT_EQ(
      lignes[0].rfind(
          " WARN zolt_widget: webview_cache_purge_failed cache=" + cache.string() + " error=", 0),
      0u)
      << lignes[0];
  EXPECT_EQ(test::lire_fichier(env.dossier() / "webview-cache-version"), "0.1.7");
}

// What is not a regular file is unreadable: start-up purges and goes on. A named pipe would
// otherwise hold start-up for good, before the single instance.
TEST(PurgeCache, WhatIsNotARegularFileIsReadWithoutWaiting) {
  struct Cas {
    std::string nom;
    std::function<void(const fs::path& fichier, const fs::path& tube)> planter;
    bool version_ecrite;  // a folder cannot be renamed over
  };
  // Only the pipe cases expect a regular version file afterwards. The link is replaced rather than
  // followed.
  const Cas cas[] = {
      {"named pipe",
       [](const fs::path& f, const fs::path&) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, true},
      {"link to a named pipe",
       [](const fs::path& f, const fs::path& tube) {
         ASSERT_EQ(mkfifo(tube.c_str(), 0600), 0);
         fs::create_symlink(tube, f);
       },
       true},
      {"folder", [](const fs::path& f, const fs::path&) { fs::create_directories(f / "x"); },
       false},
  };
  for (const auto& c : cas) {
    test::EnvTemp env;
    fs::create_directories(env.dossier());
    auto fichier = env.dossier() / "webview-cache-version";
    auto tube = env.racine() / "tube";
    c.planter(fichier, tube);
    auto cache = env.racine() / "cache" / "fr.velkarindo.zolt-widget";
    fs::create_directories(cache / "WebKit");

    // The purge runs on its own thread so that a blocking open or read shows up as a timeout
    // instead of hanging the test.
    auto purge = std::async(std::launch::async, [&] {
      purge_webview_cache_on_version_change(env.data(), env.racine() / "cache");
    });
    if (purge.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.nom << ": start-up waits on the file";
      // A writer that comes and goes lets the blocked read end.
      for (const auto& p : {fichier, tube}) {
        // O_NONBLOCK keeps this open from waiting. It fails when no reader holds the pipe open,
        // and it fails on a folder.
        int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
    purge.get();
    EXPECT_FALSE(fs::exists(cache)) << c.nom << ": unreadable means purged";
    if (c.version_ecrite) {
      // symlink_status looks at the entry itself, so a link left in place fails this check even if
      // its target is a regular file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fichier))) << c.nom;
      EXPECT_EQ(test::lire_fichier(fichier), "0.1.7") << c.nom;
    }
  }
}

// A stored string is returned exactly as written. A missing file, unparsable JSON, a non-object
// top level, a missing key and a non-string value each give the default.
TEST(ServerUrl, StoredTextOrTheDefault) {
  struct Cas {
    std::string nom;
    std::optional<std::string> fichier;
    std::string attendu;
  };
  const Cas cas[] = {
      {"no file", std::nullopt, "http://localhost:8888"},
      {"trailing slash kept", R"({"server_url":"http://192.168.1.20:8888/"})",
       "http://192.168.1.20:8888/"},
      {"spaces kept", R"({"server_url":" http://a "})", " http://a "},
      {"empty string", R"({"server_url":""})", ""},
      {"number", R"({"server_url":8888})", "http://localhost:8888"},
      {"array at the top", R"(["http://a"])", "http://localhost:8888"},
      {"broken file", R"({"server_url":"http://a")", "http://localhost:8888"},
      {"key missing", R"({"full_mode":true})", "http://localhost:8888"},
  };
  for (const auto& c : cas) {
    test::EnvTemp env;
    if (c.fichier) {
      fs::create_directories(env.dossier());
      std::ofstream(env.dossier() / "config.json") << *c.fichier;
    }
    // The call takes no path, so it finds the settings file in the folder that env.dossier()
    // names.
    EXPECT_EQ(resoudre_server_url(), c.attendu) << c.nom;
  }
}

}  // namespace
}  // namespace zolt::demarrage
