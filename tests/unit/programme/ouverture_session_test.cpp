/*
 * Checks the login-item code: recognising the session argument, locating the autostart entry under
 * the user's config folder, creating, replacing and removing it, the errors it reports with the
 * path and OS message, and the Exec line it writes. The helper commande_lue reads that line back
 * through GLib as a desktop session would, so the tests compare the argument vector a session
 * would run rather than the raw text. Each test gets a fresh test::EnvTemp whose environment
 * decides where fichier_autostart points; some tests unset XDG_CONFIG_HOME or HOME to reach the
 * fallbacks.
 */
#include "programme/ouverture_session.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "env_temp.hpp"

namespace zolt::ouverture_session {
namespace {

namespace fs = std::filesystem;

// Entries come in directory order, which is unspecified; callers only compare lists of at most one
// name, or a size.
std::vector<std::string> noms(const fs::path& dossier) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dossier)) v.push_back(e.path().filename());
  return v;
}

// What a desktop session reads back from `Exec`: the key file's string
// escapes, the field codes, then the shell-like quoting.
std::vector<std::string> commande_lue(const std::string& entree) {
  GKeyFile* kf = g_key_file_new();
  std::vector<std::string> argv;
  // A load failure, a missing group or key, or an Exec that shell parsing rejects all give an
  // empty vector, which never equals an expected command.
  if (g_key_file_load_from_data(kf, entree.data(), entree.size(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr)) {
      std::string ligne;
      // With no file or URL to pass, "%%" gives "%" and other codes nothing.
      for (const char* c = exec; *c; ++c) {
        if (*c != '%') {
          ligne += *c;
        } else if (*++c == '%') {
          ligne += '%';
        } else if (!*c) {
          break;
        }
      }
      // ligne already holds its own copy of the text, so exec can be freed before parsing.
      g_free(exec);
      gchar** v = nullptr;
      // Shell parsing undoes the quotes and backslashes; v is only set, and so only freed, on
      // success.
      if (g_shell_parse_argv(ligne.c_str(), nullptr, &v, nullptr)) {
        for (gchar** a = v; *a; ++a) argv.emplace_back(*a);
        g_strfreev(v);
      }
    }
  }
  g_key_file_free(kf);
  return argv;
}

// Only an argument exactly equal to --session counts, at any position including the first; other
// case, a suffix, a single dash, a leading blank or a trailing NUL kept inside the string all
// fail, and an empty list is false.
TEST(LanceParLaSession, OnlyTheExactArgumentAnywhere) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cas = {
      {{"/usr/bin/zolt-client", "--session"}, true},
      {{"--session", "/usr/bin/zolt-client"}, true},
      {{"/usr/bin/zolt-client", "-x", "--session", "y"}, true},
      {{"/usr/bin/zolt-client", "\xff\xfe", "--session"}, true},
      {{}, false},
      {{"/usr/bin/zolt-client"}, false},
      {{"/usr/bin/zolt-client", "--SESSION"}, false},
      {{"/usr/bin/zolt-client", "--session=1"}, false},
      {{"/usr/bin/zolt-client", "-session"}, false},
      {{"/usr/bin/zolt-client", " --session"}, false},
      {{"/usr/bin/zolt-client", std::string("--session\0", 10)}, false},
      {{"/usr/bin/zolt-client", "\xff--session"}, false},
  };
  for (const auto& [arguments, attendu] : cas) {
    std::string vus;
    // Brackets make blanks and empty arguments visible in the failure message.
    for (const auto& a : arguments) vus += "[" + a + "]";
    EXPECT_EQ(lance_par_la_session(arguments), attendu) << vus;
  }
}

// With XDG_CONFIG_HOME set by EnvTemp the entry sits under racine()/config; once it is unset the
// path falls back to .config under the same root.
TEST(FichierAutostart, AutostartFolderOfTheUserConfig) {
  test::EnvTemp env;
  EXPECT_EQ(fichier_autostart(),
            env.racine() / "config/autostart/fr.velkarindo.zolt-client.desktop");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(fichier_autostart(),
            env.racine() / ".config/autostart/fr.velkarindo.zolt-client.desktop");
}

TEST(OuvertureSession, UnknownHomeFailsBothWays) {
  EXPECT_FALSE(active(std::nullopt));
  for (bool voulu : {true, false}) {
    auto r = regler(std::nullopt, voulu);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), "dossier personnel introuvable");
  }
  // Without HOME nor XDG_CONFIG_HOME, the program's own path comes from the
  // password database's home, or is nothing (then both ways fail as above).
  test::EnvTemp env;
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  std::optional<fs::path> attendu;
  // Only a non-empty pw_dir counts as a home; an empty one is treated like a missing entry.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    attendu = fs::path(pw->pw_dir) / ".config/autostart/fr.velkarindo.zolt-client.desktop";
  }
  EXPECT_EQ(fichier_autostart(), attendu);
  // The failing calls are only checked when this user has no usable home in the password database.
  if (!attendu) {
    EXPECT_FALSE(active());
    EXPECT_EQ(regler(true).erreur(), "dossier personnel introuvable");
  }
}

class LoginItem : public ::testing::Test {
 protected:
  // The optional is dereferenced directly because each test's EnvTemp sets a config folder.
  fs::path fichier() const { return *fichier_autostart(); }
  fs::path dossier() const { return fichier().parent_path(); }
  test::EnvTemp env;
};

TEST_F(LoginItem, CreatesTheFolderAndTheEntryForThisExecutable) {
  // A 022 mask makes the expected rw-r--r-- mode fixed; the previous mask is restored before any
  // ASSERT could return early.
  auto ancien = ::umask(022);
  auto r = regler(true);
  ::umask(ancien);
  ASSERT_TRUE(r.ok()) << r.erreur();
  auto exe = fs::read_symlink("/proc/self/exe").string();
  auto texte = test::lire_fichier(fichier());
  // The exact text is only compared when the path needs no quoting or escaping; the parsed command
  // is checked in every case.
  if (exe.find_first_of("\"`$\\% \n\t\r") == std::string::npos) {
    EXPECT_EQ(texte,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Zolt Client\n"
              "Exec=\"" +
                  exe +
                  "\" --session\n"
                  "X-GNOME-Autostart-enabled=true\n");
  }
  EXPECT_EQ(commande_lue(texte), (std::vector<std::string>{exe, "--session"}));
  EXPECT_EQ(fs::status(fichier()).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                     fs::perms::group_read |
                                                     fs::perms::others_read);
  EXPECT_TRUE(active());
  EXPECT_EQ(noms(dossier()), std::vector<std::string>{"fr.velkarindo.zolt-client.desktop"});
}

TEST_F(LoginItem, CreatingAgainReplacesWhateverWasThere) {
  ASSERT_TRUE(regler(true).ok());
  auto premier = test::lire_fichier(fichier());
  // Foreign content at the path must be overwritten by the same text as the first write, with no
  // extra file left.
  std::ofstream(fichier(), std::ios::trunc) << "[Desktop Entry]\nExec=autre chose\n";
  ASSERT_TRUE(regler(true).ok());
  EXPECT_EQ(test::lire_fichier(fichier()), premier);
  EXPECT_EQ(noms(dossier()).size(), 1u);
}

TEST_F(LoginItem, RemovingIsDoneOnceAndAgainIsFine) {
  ASSERT_TRUE(regler(true).ok());
  ASSERT_TRUE(regler(false).ok());
  EXPECT_FALSE(fs::exists(fichier()));
  EXPECT_FALSE(active());
  // Removing an entry that is already gone still succeeds.
  auto r = regler(false);
  EXPECT_TRUE(r.ok()) << r.erreur();
  EXPECT_TRUE(noms(dossier()).empty());
}

TEST_F(LoginItem, ADirectoryAtThePathIsAnErrorBothWays) {
  fs::create_directories(fichier());
  EXPECT_FALSE(active());
  for (bool voulu : {false, true}) {
    auto r = regler(voulu);
    ASSERT_FALSE(r.ok()) << voulu;
    // The error names the path, then the OS message and its errno.
    EXPECT_EQ(r.erreur(), fichier().string() + ": Is a directory (os error 21)") << voulu;
    EXPECT_TRUE(fs::is_directory(fichier())) << voulu;
  }
  // The temporary copy does not stay behind.
  EXPECT_EQ(noms(dossier()), std::vector<std::string>{"fr.velkarindo.zolt-client.desktop"});
}

TEST_F(LoginItem, FolderThatCannotBeCreatedIsNamedInTheError) {
  // A regular file stands where the autostart folder should be, so making the folder fails and the
  // error names the folder, not the entry.
  fs::create_directories(dossier().parent_path());
  std::ofstream(dossier()) << "a file where the folder should be";
  auto r = regler(true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), dossier().string() + ": Not a directory (os error 20)");
  EXPECT_FALSE(active());
}

// active counts any regular file, also one reached through a link, but not a dangling link; an
// empty file counts too.
TEST_F(LoginItem, AnyRegularFileCountsEvenThroughALink) {
  EXPECT_FALSE(active());
  fs::create_directories(dossier());
  std::ofstream(env.racine() / "cible") << "n'importe quoi";
  fs::create_symlink(env.racine() / "cible", fichier());
  EXPECT_TRUE(active());
  fs::remove(env.racine() / "cible");
  EXPECT_FALSE(active());  // a dangling link
  fs::remove(fichier());
  std::ofstream(fichier()) << "";
  EXPECT_TRUE(active());
}

// Quotes, blanks, shell metacharacters, percent signs, backslashes and control characters must all
// survive the escaping and come back intact through commande_lue.
TEST(Contenu, ExecGivesBackThePathWhateverItHolds) {
  const std::vector<std::string> chemins = {
      "/usr/bin/zolt-client",
      "/opt/Zolt Client/zolt-client",
      "/home/marc/bin/l'écoute \"2\"/zolt",
      "/tmp/a$HOME`id`\\b/zolt",
      "/tmp/a\\\"b\\$c/zolt",
      "/tmp/fin\\",
      "/tmp/100%/%f %u/zolt",
      "/tmp/a;b|c&d>e<f~g*h?i#j(k)/zolt",
      "/tmp/ligne\nsuivante\ttab\rret/zolt",
  };
  for (const auto& chemin : chemins) {
    auto texte = contenu(chemin);
    ASSERT_TRUE(texte.ok()) << chemin;
    EXPECT_EQ(commande_lue(texte.valeur()), (std::vector<std::string>{chemin, "--session"}))
        << texte.valeur();
  }
}

TEST(Contenu, PathThatIsNotUtf8IsRefused) {
  auto texte = contenu("/tmp/\xff/zolt");
  ASSERT_FALSE(texte.ok());
  // The invalid byte shows as the replacement character in the message.
  EXPECT_EQ(texte.erreur(), "/tmp/\uFFFD/zolt: chemin de l'exécutable hors UTF-8");
}

}  // namespace
}  // namespace zolt::ouverture_session
