// The context generator on small fixtures: what it refuses, and what it emits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lancer_programme.hpp"

namespace {

namespace fs = std::filesystem;

// The names of a depfile as make and ninja read them: words apart at blanks and at a backslash
// that ends a line, "\ " a space, "\#" a #, "$$" a $.
std::vector<std::string> noms_du_depfile(const std::string& texte) {
  std::vector<std::string> noms;
  std::string nom;
  auto finir = [&] {
    if (!nom.empty()) noms.push_back(nom);
    nom.clear();
  };
  for (size_t i = 0; i < texte.size(); ++i) {
    char c = texte[i];
    char suivant = i + 1 < texte.size() ? texte[i + 1] : '\0';
    if (c == '\\' && (suivant == ' ' || suivant == '#')) {
      nom += suivant;
      ++i;
    } else if (c == '\\' && suivant == '\n') {
      finir();
      ++i;
    } else if (c == '$' && suivant == '$') {
      nom += '$';
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      finir();
    } else {
      nom += c;
    }
  }
  finir();
  return noms;
}

class Generateur : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder whose name a shell would split or expand: its paths must reach the generator as
    // they are, and its depfile must name them so that the build reads them back.
    std::string modele =
        (fs::temp_directory_path() / "zolt-gen l'été \"$HOME\" #1.XXXXXX").string();
    ASSERT_NE(mkdtemp(modele.data()), nullptr);
    d = modele;
    fs::create_directories(d / "config/permissions");
    fs::create_directories(d / "ui");
    fs::create_directories(d / "js");
    ecrire("ui/index.html", "<!DOCTYPE html><script src=\"app.js\"></script>");
    ecrire("ui/app.js", "abc");
    ecrire("ui/contrat.js", "");
    ecrire("js/pont.js", "window.__ZOLT__={};");
    ecrire("js/ouvreur.js", "");
    ecrire("config/icone.rgba", std::string(4096, '\x7f'));
    permissions(R"(["window.show"])");
    configuration("\"icone.rgba\"");
  }
  void TearDown() override { fs::remove_all(d); }

  void ecrire(const std::string& chemin, const std::string& contenu) {
    std::ofstream(d / chemin, std::ios::binary) << contenu;
  }
  void permissions(const std::string& operations) {
    ecrire("config/permissions/main.json",
           R"({"fenetres": ["main"], "origine": "embarquee", "operations": )" + operations + "}");
  }
  void configuration(const std::string& icone, const std::string& icones = "[]") {
    ecrire("config/application.json", R"({
      "identite": {"nom": "N", "version": "0.1.7", "identifiant": "a.b", "paquet": "p"},
      "construction": {"dossier_page": "../ui", "icones": )" +
                                          icones + R"(},
      "fenetres": [{"label": "main", "page": "index.html", "largeur": 320, "hauteur": 520}],
      "securite": {"csp": "default-src *", "permissions": ["permissions/main.json"]},
      "icone_fenetre": )" + icone + "}");
  }
  // Runs the generator with these options besides; its messages go to `err`.
  int generer(const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {ZOLT_GEN_CONTEXTE,
                                     "--config",
                                     (d / "config/application.json").string(),
                                     "--pont",
                                     (d / "js").string(),
                                     "--sortie",
                                     (d / "sortie.cpp").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    auto s = zolt::test::lancer_programme(argv, zolt::test::Erreurs::avec_la_sortie);
    err = s.texte;
    return s.code;
  }
  std::string lire(const std::string& chemin) {
    std::ifstream f(d / chemin, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  fs::path d;
  std::string err;
};

TEST_F(Generateur, EmetLesHachagesContratPuisApp) {
  ASSERT_EQ(generer(), 0) << err;
  auto sortie = lire("sortie.cpp");
  // SHA-256 of "" and of "abc", in that order.
  auto vide = sortie.find("'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  auto abc = sortie.find("'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  ASSERT_NE(vide, std::string::npos);
  ASSERT_NE(abc, std::string::npos);
  EXPECT_LT(vide, abc);
  EXPECT_NE(sortie.find("\"window.show\""), std::string::npos);
}

TEST_F(Generateur, RefuseUneOperationInconnue) {
  permissions(R"(["window.show", "window.voler"])");
  EXPECT_EQ(generer(), 1) << err;
  EXPECT_NE(err.find("window.voler"), std::string::npos);
}

TEST_F(Generateur, RefuseUneIconeQuiNEstPasDe32Sur32Rgba) {
  ecrire("config/icone.rgba", std::string(4095, '\0'));
  EXPECT_EQ(generer(), 1) << err;
}

// Bundle icons are named relative to the configuration's folder; a name without
// its file is refused rather than carried into the program.
TEST_F(Generateur, IconesDuPaquet) {
  fs::create_directories(d / "config/icons");
  ecrire("config/icons/32x32.png", "png");
  configuration("\"icone.rgba\"", R"(["icons/32x32.png"])");
  ASSERT_EQ(generer(), 0) << err;
  EXPECT_NE(lire("sortie.cpp").find("\"icons/32x32.png\""), std::string::npos);

  configuration("\"icone.rgba\"", R"(["icons/32x32.png", "icons/icon.icns"])");
  EXPECT_EQ(generer(), 1) << err;
  EXPECT_NE(err.find("icons/icon.icns"), std::string::npos);
}

// The build runs the generator again when one of its inputs changes: every name of the depfile,
// read back, is a file or folder that exists, the configuration among them.
TEST_F(Generateur, LeDepfileNommeSesEntreesTellesQuelles) {
  ASSERT_EQ(generer({"--depfile", (d / "sortie.d").string()}), 0) << err;
  auto noms = noms_du_depfile(lire("sortie.d"));
  ASSERT_GT(noms.size(), 1u) << lire("sortie.d");
  EXPECT_EQ(noms[0], (d / "sortie.cpp").string() + ":");
  noms.erase(noms.begin());
  for (const auto& n : noms) EXPECT_TRUE(fs::exists(n)) << n;
  EXPECT_NE(std::find(noms.begin(), noms.end(), (d / "config/application.json").string()),
            noms.end());
}

// With a stamp, the depfile names the stamp, written at each run, and the output is left as it
// was when its text is the same: make compares the inputs with the stamp and, when an input is
// newer than the output but the same, neither runs the generator at every later build nor
// compiles the output again.
TEST_F(Generateur, LeTemoinEstRecritLaSortieSeulementSiElleChange) {
  auto temoin = d / "sortie.temoin";
  auto options =
      std::vector<std::string>{"--depfile", (d / "sortie.d").string(), "--temoin", temoin.string()};
  ASSERT_EQ(generer(options), 0) << err;
  ASSERT_TRUE(fs::exists(temoin));
  EXPECT_EQ(noms_du_depfile(lire("sortie.d"))[0], temoin.string() + ":");

  auto passe = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(d / "sortie.cpp", passe);
  fs::last_write_time(temoin, passe);
  ASSERT_EQ(generer(options), 0) << err;
  EXPECT_EQ(fs::last_write_time(d / "sortie.cpp"), passe) << "same text, written again";
  EXPECT_GT(fs::last_write_time(temoin), passe) << "stamp not written";

  ecrire("ui/app.js", "abcd");
  ASSERT_EQ(generer(options), 0) << err;
  EXPECT_GT(fs::last_write_time(d / "sortie.cpp"), passe) << "new text, not written";
}

TEST_F(Generateur, RefuseUnePageSansIndexHtml) {
  fs::remove(d / "ui/index.html");
  EXPECT_EQ(generer(), 1) << err;
}

}  // namespace
