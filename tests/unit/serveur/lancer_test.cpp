// Launch of the server application: which bundle, whether it already runs, how the opener is
// called, and the texts of each outcome.
#include <gtest/gtest.h>

#include "programmes_factices.hpp"
#include "serveur/serveur_local.hpp"

namespace zolt::serveur_local {
namespace {

namespace fs = std::filesystem;
using test::Programmes;
using V = std::vector<std::string>;

// The same error is expected whether no bundle exists, the opener is unset, or the Linux table is
// used.
const std::string kIntrouvable = "Zolt Server.app introuvable dans /Applications ni ~/Applications";

// prog supplies a scratch folder with fake programs and records their calls; the two paths give
// the system and home bundle locations inside it.
class Lancer : public ::testing::Test {
 protected:
  fs::path systeme() const { return prog.dossier / "Applications" / "Zolt Server.app"; }
  fs::path perso() const { return prog.dossier / "home" / "Applications" / "Zolt Server.app"; }
  // A bundle is made as a folder holding a Contents subfolder.
  void bundle(const fs::path& p) { fs::create_directories(p / "Contents"); }
  void fichier(const fs::path& p) {
    fs::create_directories(p.parent_path());
    // A plain file at the bundle path shows that only a folder is accepted.
    std::ofstream(p) << "pas un dossier";
  }
  Programmes prog;
};

// The system folder wins over the home folder, a file does not count as a bundle, a symlink to a
// folder does, and an unknown home skips the home folder. pgrep exiting with 1 means not running,
// so open is then called.
TEST_F(Lancer, ChoixDuBundle) {
  enum Place { Aucun, Dossier, Fichier, Lien };
  struct Cas {
    const char* nom;
    Place systeme, perso;
    bool home_connu;
    int attendu;  // 0: none, 1: system folder, 2: home folder
  } cas[] = {
      {"les deux: le système gagne", Dossier, Dossier, true, 1},
      {"seulement dans le home", Aucun, Dossier, true, 2},
      {"un fichier dans le système", Fichier, Dossier, true, 2},
      {"un lien vers un dossier", Lien, Dossier, true, 1},
      {"home inconnu", Aucun, Dossier, false, 0},
      {"nulle part", Aucun, Aucun, true, 0},
      {"des fichiers partout", Fichier, Fichier, true, 0},
  };
  for (const auto& c : cas) {
    Programmes p;
    auto sys = p.dossier / "Applications" / "Zolt Server.app";
    auto home = p.dossier / "home" / "Applications" / "Zolt Server.app";
    auto poser = [&](Place place, const fs::path& chemin) {
      if (place == Dossier) bundle(chemin);
      if (place == Fichier) fichier(chemin);
      if (place == Lien) {
        bundle(p.dossier / "ailleurs");
        fs::create_directories(chemin.parent_path());
        fs::create_directory_symlink(p.dossier / "ailleurs", chemin);
      }
    };
    poser(c.systeme, sys);
    poser(c.perso, home);
    p.ecrire("pgrep", "exit 1");
    p.ecrire("open", "exit 0");
    auto table = p.table();
    // Clearing home leaves only the system folder to search.
    if (!c.home_connu) table.home.reset();

    auto r = lancer(table);
    if (c.attendu == 0) {
      ASSERT_FALSE(r.ok()) << c.nom;
      EXPECT_EQ(r.erreur(), kIntrouvable) << c.nom;
      // No program is run when no bundle is found, not even pgrep.
      EXPECT_TRUE(p.appels().empty()) << c.nom;
    } else {
      auto chemin = (c.attendu == 1 ? sys : home).string();
      ASSERT_TRUE(r.ok()) << c.nom << ": " << r.erreur();
      EXPECT_EQ(r.valeur(), chemin) << c.nom;
      EXPECT_EQ(p.appels(), (V{"pgrep|-x|Zolt Server",
                               "open|-g|-a|" + chemin + "|--env|ZOLT_RELANCE_APRES_MAJ=1"}))
          << c.nom;
    }
  }
}

// When pgrep exits with 0, the server counts as running for any user; open is not called and the
// path gets a note appended.
TEST_F(Lancer, DejaLancePourNImporteQuelUtilisateur) {
  bundle(systeme());
  prog.ecrire("pgrep", "exit 0");
  prog.ecrire("open", "exit 0");
  auto r = lancer(prog.table());
  ASSERT_TRUE(r.ok()) << r.erreur();
  EXPECT_EQ(r.valeur(), systeme().string() + " (déjà lancé, attente du port)");
  EXPECT_EQ(prog.appels(), V{"pgrep|-x|Zolt Server"});
}

// A missing or killed pgrep counts as not running, so open still runs. A failure of open is shown
// after the path as an exit status, a signal or an OS error.
TEST_F(Lancer, IssuesDeLOuvreur) {
  struct Cas {
    const char* nom;
    const char* pgrep;  // nullptr: missing
    const char* open;   // nullptr: missing
    bool succes;
    std::string texte;  // after the bundle path
  } cas[] = {
      {"lancé", "exit 1", "exit 0", true, ""},
      {"pgrep introuvable", nullptr, "exit 0", true, ""},
      {"pgrep tué", "kill -KILL $$", "exit 0", true, ""},
      {"open refuse", "exit 1", "exit 1", false, ": open a échoué (exit status: 1)"},
      {"open tué", "exit 1", "kill -TERM $$", false, ": open a échoué (signal: 15 (SIGTERM))"},
      {"open introuvable", "exit 1", nullptr, false, ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cas) {
    Programmes p;
    auto chemin = p.dossier / "Applications" / "Zolt Server.app";
    bundle(chemin);
    if (c.pgrep) p.ecrire("pgrep", c.pgrep);
    if (c.open) p.ecrire("open", c.open);
    auto r = lancer(p.table());
    ASSERT_EQ(r.ok(), c.succes) << c.nom;
    EXPECT_EQ(c.succes ? r.valeur() : r.erreur(), chemin.string() + c.texte) << c.nom;
  }
}

// With the opener cleared, the bundles present are ignored and nothing is run, not even pgrep.
TEST_F(Lancer, SansOuvreurRienNEstChercheNiLance) {
  bundle(systeme());
  bundle(perso());
  prog.ecrire("pgrep", "exit 0");
  auto table = prog.table();
  table.ouvreur.clear();
  auto r = lancer(table);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), kIntrouvable);
  EXPECT_TRUE(prog.appels().empty());
}

// The Linux table has no opener, so lancer fails with the not-found error.
TEST(PlateformeLinux, Table) {
  auto p = plateforme_linux();
  EXPECT_EQ(p.ps, "/bin/ps");
  EXPECT_EQ(p.lsof, "/usr/bin/lsof");
  EXPECT_EQ(p.pgrep, "/usr/bin/pgrep");
  EXPECT_EQ(p.kill, "/bin/kill");
  EXPECT_TRUE(p.ouvreur.empty()) << "/usr/bin/open is openvt on Linux";
  auto r = lancer(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), kIntrouvable);
}

}  // namespace
}  // namespace zolt::serveur_local
