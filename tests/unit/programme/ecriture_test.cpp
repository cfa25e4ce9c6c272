// Every file the program writes: a link planted at its path, or at the temporary path of older
// versions, is never written through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "env_temp.hpp"
#include "programme/demarrage.hpp"
#include "programme/ouverture_session.hpp"
#include "socle/reglages.hpp"

namespace zolt {
namespace {

namespace fs = std::filesystem;

// One writer under test: a label for the failure trace, where its file lands in a given
// environment, the call that writes it, and the exact text the file must hold afterwards.
struct Ecrivain {
  const char* nom;
  std::function<fs::path(const test::EnvTemp&)> fichier;
  std::function<void(const test::EnvTemp&)> ecrire;
  std::function<std::string()> attendu;
};

// The login item's expected text is built by contenu from this process's own executable path, read
// through /proc/self/exe, so it matches whatever regler writes.
const Ecrivain kEcrivains[] = {
    {"settings", [](const test::EnvTemp& env) { return env.dossier() / "config.json"; },
     [](const test::EnvTemp&) { reglages::ecrire_cfg_bool("mini_replie", true); },
     [] { return std::string(R"({"mini_replie":true})"); }},
    {"login item", [](const test::EnvTemp&) { return *ouverture_session::fichier_autostart(); },
     [](const test::EnvTemp&) {
       // EXPECT rather than ASSERT: a failed ASSERT would only leave this lambda, while the checks
       // on the file after it still run.
       auto r = ouverture_session::regler(true);
       EXPECT_TRUE(r.ok()) << r.erreur();
     },
     [] { return ouverture_session::contenu(fs::read_symlink("/proc/self/exe")).valeur(); }},
    {"web-view cache version",
     [](const test::EnvTemp& env) { return env.dossier() / "webview-cache-version"; },
     [](const test::EnvTemp& env) {
       // The only file checked here is the marker under env.dossier(), which must end up holding
       // kVersion.
       demarrage::purge_webview_cache_on_version_change(env.data(), env.racine() / "cache");
     },
     [] { return std::string(demarrage::kVersion); }},
};

TEST(Ecriture, UnLienPlanteNEstJamaisSuivi) {
  struct Lien {
    const char* nom;
    bool au_temporaire;  // else at the file's own path
    // False leaves the link dangling.
    bool cible_presente;
  };
  const Lien liens[] = {
      {"link at the old temporary path <path>.tmp", true, true},
      {"link at the path", false, true},
      {"dangling link at the path", false, false},
  };
  for (const auto& e : kEcrivains) {
    for (const auto& l : liens) {
      SCOPED_TRACE(std::string(e.nom) + ", " + l.nom);
      // A fresh environment for each of the nine writer and link pairs, so no link or file carries
      // over from one pair to the next.
      test::EnvTemp env;
      auto fichier = e.fichier(env);
      fs::path temporaire = fichier;
      temporaire += ".tmp";
      // The parent must exist before a link can be planted in it.
      fs::create_directories(fichier.parent_path());
      auto victime = env.racine() / "victime";
      // The victim holds known text, so any write through the link shows up as a change.
      if (l.cible_presente) std::ofstream(victime) << "à ne pas toucher";
      fs::create_symlink(victime, l.au_temporaire ? temporaire : fichier);

      e.ecrire(env);

      if (l.cible_presente) {
        EXPECT_EQ(test::lire_fichier(victime), "à ne pas toucher");
      } else {
        // symlink_status looks at the entry itself: writing through the dangling link would have
        // created the victim.
        EXPECT_FALSE(fs::exists(fs::symlink_status(victime)));
      }
      // A plain file, not a link, now stands at the path: the entry was replaced rather than
      // followed.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fichier)));
      EXPECT_EQ(test::lire_fichier(fichier), e.attendu());
      // A link at the temporary path of older versions stays as it is; the write's own
      // temporary file does not stay behind.
      EXPECT_EQ(fs::is_symlink(temporaire), l.au_temporaire);
      // Counts every entry other than the file and <path>.tmp; each leftover adds 1, since the
      // bool converts to 0 or 1.
      std::size_t entrees = 0;
      for (const auto& n : fs::directory_iterator(fichier.parent_path())) {
        entrees += n.path() != fichier && n.path() != temporaire;
      }
      EXPECT_EQ(entrees, 0u);
    }
  }
}

}  // namespace
}  // namespace zolt
