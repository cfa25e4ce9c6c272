/*
 * Checks the context that assembler_contexte builds from the generated data and its embedded
 * files: the identity, the single main window, the permission table, the files served with their
 * security policy, and the helpers that decompress, merge the policy and read versions. Most tests
 * start from contexte_reel, so the embedded files must match the sources under ZOLT_SOURCE_DIR.
 * Served bodies are compared with those sources read by lire, and script hashes are recomputed
 * here with OpenSSL. The last test shows that a fixed text that does not parse makes assembly
 * fail.
 */
#include "contexte.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

namespace zolt::coquille {
namespace {

std::string lire(const std::string& chemin) {
  // Binary mode, so the bytes compare exactly with served bodies; the path is relative to the
  // source tree.
  std::ifstream f(std::string(ZOLT_SOURCE_DIR) + "/" + chemin, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Computed here independently of the generator.
std::string hachage(const std::string& octets) {
  // SHA-256 yields 32 bytes, so d holds exactly one digest, and n receives the length EVP_Digest
  // wrote.
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(octets.data(), octets.size(), d, &n, EVP_sha256(), nullptr);
  // 32 bytes in Base64 take 11 groups of 4, which is 44 characters plus the terminating zero
  // EVP_EncodeBlock writes, so 64 bytes is enough.
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, d, static_cast<int>(n));
  // Quoted as a CSP source expression, the form the served policy carries.
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

Contexte contexte_reel() {
  auto& d = donnees_generees();
  auto c = assembler_contexte(fichiers_embarques(d), d);
  // A failed assembly is recorded with its message and the test goes on.
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.erreur());
  return std::move(c.valeur());
}

// The base policy the configuration is expected to carry; index.html is served with a script-src
// directive merged into it.
const char* const csp = "default-src * 'unsafe-inline' 'unsafe-eval' data: blob:";

TEST(Contexte, AssembleLIdentiteLaFenetreMainEtLaPolitique) {
  auto c = contexte_reel();
  EXPECT_EQ(c.identite.nom, "Zolt Client");
  EXPECT_EQ(c.identite.version, "0.1.7");
  EXPECT_EQ(c.identite.identifiant, "fr.velkarindo.zolt-widget");
  EXPECT_EQ(c.identite.paquet.nom_paquet, "zolt-widget");
  EXPECT_EQ(c.identite.paquet.version.majeure, 0u);
  EXPECT_EQ(c.identite.paquet.version.mineure, 1u);
  EXPECT_EQ(c.identite.paquet.version.correctif, 7u);
  EXPECT_TRUE(c.identite.paquet.version.pre_version.empty());

  // ASSERT stops the test before index 0 is read from an empty list.
  ASSERT_EQ(c.fenetres.size(), 1u);
  const auto& m = c.fenetres[0];
  EXPECT_EQ(m.label, "main");
  EXPECT_EQ(m.page, "index.html");
  EXPECT_FALSE(m.externe);
  EXPECT_EQ(m.titre, "Zolt Client");
  EXPECT_EQ(m.taille, (Taille{320, 520}));
  EXPECT_FALSE(m.taille_min);
  EXPECT_FALSE(m.taille_max);
  EXPECT_FALSE(m.redimensionnable);
  EXPECT_FALSE(m.visible);
  EXPECT_FALSE(m.decorations);
  EXPECT_TRUE(m.toujours_au_dessus);
  EXPECT_TRUE(m.hors_barre_des_taches);
  EXPECT_TRUE(m.titre_masque);
  EXPECT_TRUE(m.focus);
  EXPECT_FALSE(m.plein_ecran);
  EXPECT_FALSE(m.maximisee);

  EXPECT_EQ(c.csp, csp);
  EXPECT_FALSE(c.protocole_fichiers);
  // The order matters: the first script must mention __ZOLT__ and the second must mention opener.
  ASSERT_EQ(c.scripts_pont.size(), 2u);
  EXPECT_NE(c.scripts_pont[0].find("__ZOLT__"), std::string::npos);
  EXPECT_NE(c.scripts_pont[1].find("opener"), std::string::npos);
  // 32 by 32 pixels at 4 RGBA bytes each gives 4096.
  EXPECT_EQ(c.icone_rgba.size(), 4096u);
}

TEST(Contexte, LaTableDesPermissionsNAccordeRienAuxCommandesNiAuxPagesDistantes) {
  auto c = contexte_reel();
  // Application commands get no entry at all, so the table grants them nothing.
  for (auto cmd : {"get_status", "get_server_url", "set_display_mode", "choisir_serveur"}) {
    EXPECT_EQ(c.permissions.count(cmd), 0u) << cmd;
  }
  // Every grant that remains is for embedded pages only, names exactly one window, no view and no
  // scope.
  for (const auto& [op, autorisations] : c.permissions) {
    for (const auto& a : autorisations) {
      EXPECT_EQ(a.origine, Origine::Embarquee) << op;
      ASSERT_EQ(a.fenetres.size(), 1u) << op;
      EXPECT_TRUE(a.vues.empty()) << op;
      EXPECT_FALSE(a.portee) << op;
    }
  }
  ASSERT_EQ(c.permissions.count("webview.setZoom"), 1u);
  // The single setZoom grant names the window labelled full.
  EXPECT_EQ(c.permissions.at("webview.setZoom")[0].fenetres[0].texte(), "full");
  EXPECT_EQ(c.permissions.count("opener.openUrl"), 0u);
  EXPECT_EQ(c.permissions.count("window.setAlwaysOnTop"), 0u);
}

TEST(Contexte, ServirIndexHtmlAvecLaPolitiqueEtLesDeuxHachagesDansLOrdre) {
  auto c = contexte_reel();
  auto r = servir_fichier(c, "/index.html");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.type_mime, "text/html");
  EXPECT_EQ(r.corps, lire("ui/index.html"));
  ASSERT_TRUE(r.csp);
  // The base policy, then script-src 'self' with the hash of contrat.js before that of app.js. The
  // body itself is served unchanged.
  EXPECT_EQ(*r.csp, std::string(csp) + "; script-src 'self' " + hachage(lire("ui/contrat.js")) +
                        " " + hachage(lire("ui/app.js")));
}

TEST(Contexte, LesAutresFichiersSontServisSansPolitique) {
  auto c = contexte_reel();
  struct Cas {
    const char* chemin;
    const char* fichier;
    const char* mime;
  } cas[] = {
      {"/style.css", "ui/style.css", "text/css"},
      {"/contrat.js", "ui/contrat.js", "text/javascript"},
      {"/app.js", "ui/app.js", "text/javascript"},
  };
  for (const auto& k : cas) {
    auto r = servir_fichier(c, k.chemin);
    EXPECT_EQ(r.statut, 200) << k.chemin;
    EXPECT_EQ(r.type_mime, k.mime) << k.chemin;
    EXPECT_EQ(r.corps, lire(k.fichier)) << k.chemin;
    // Only the page gets a policy; styles and scripts are served without one.
    EXPECT_FALSE(r.csp) << k.chemin;
  }
}

TEST(Contexte, UnCheminAbsentOuIllisibleDonne404) {
  auto c = contexte_reel();
  // A trailing slash, a missing leading slash, a change of case and a dot-dot step each fail to
  // match a key.
  for (auto chemin : {"/absent.js", "/index.html/", "index.html", "/INDEX.HTML", "/../ui/app.js"}) {
    auto r = servir_fichier(c, chemin);
    EXPECT_EQ(r.statut, 404) << chemin;
    EXPECT_FALSE(r.csp) << chemin;
  }
  // The root path alone serves the body of index.html.
  EXPECT_EQ(servir_fichier(c, "/").corps, lire("ui/index.html"));

  // Data that does not decompress counts as missing.
  static const unsigned char casse[] = {1, 2, 3, 4, 5, 6, 7, 8};
  c.fichiers.table["/casse.html"] = casse;
  // The failed decompression gives 404 instead of a body.
  EXPECT_EQ(servir_fichier(c, "/casse.html").statut, 404);
}

TEST(Contexte, DecompresserRefuseUnFluxIncompletOuSuiviDOctets) {
  auto c = contexte_reel();
  auto brut = c.fichiers.table.at("/app.js");
  ASSERT_TRUE(decompresser(brut));
  // One byte short leaves the stream unfinished, and one zero byte after a complete stream is
  // trailing data. Both are refused, as is an empty input.
  std::vector<unsigned char> tronque(brut.begin(), brut.end() - 1);
  EXPECT_FALSE(decompresser(tronque));
  std::vector<unsigned char> suivi(brut.begin(), brut.end());
  suivi.push_back(0);
  EXPECT_FALSE(decompresser(suivi));
  EXPECT_FALSE(decompresser({}));
}

TEST(Politique, AjouteLesHachagesAScriptSrc) {
  const std::vector<std::string> deux = {"'sha256-A='", "'sha256-B='"};
  struct Cas {
    const char* csp;
    std::vector<std::string> hachages;
    const char* attendu;
  } cas[] = {
      {csp, deux,
       "default-src * 'unsafe-inline' 'unsafe-eval' data: blob:; script-src 'self' 'sha256-A=' "
       "'sha256-B='"},
      {csp, {}, csp},
      {"default-src 'none'; script-src 'self' https://x", deux,
       "default-src 'none'; script-src 'self' https://x 'sha256-A=' 'sha256-B='"},
      {"script-src https://x; img-src *", deux,
       "script-src https://x 'self' 'sha256-A=' 'sha256-B='; img-src *"},
      {"  default-src   *  ;; img-src data: ;", {}, "default-src *; img-src data:"},
      {"", deux, "script-src 'self' 'sha256-A=' 'sha256-B='"},
  };
  // The cases show the rules. Hashes go at the end of an existing script-src, and 'self' is added
  // after its sources when missing. With no script-src, one is appended. With no hashes, the
  // policy is only normalised. Blanks and empty directives go, so "  default-src   *  ;; img-src
  // data: ;" becomes "default-src *; img-src data:". An empty policy gives the script-src alone.
  for (const auto& k : cas) EXPECT_EQ(politique_securite(k.csp, k.hachages), k.attendu) << k.csp;
}

TEST(Version, LireUneVersionSemantique) {
  // Full form: three numbers, a pre-release after "-" and build metadata after "+".
  auto v = VersionSemantique::lire("1.22.333-beta.1+build.5");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.valeur().majeure, 1u);
  EXPECT_EQ(v.valeur().mineure, 22u);
  EXPECT_EQ(v.valeur().correctif, 333u);
  EXPECT_EQ(v.valeur().pre_version, "beta.1");
  EXPECT_EQ(v.valeur().metadonnees, "build.5");
  // Refused: fewer or more than three numbers, a leading zero, letters, an empty pre-release or
  // metadata, an empty number, a sign, a non-ASCII identifier, and a number past the 64-bit range.
  for (auto faux : {"", "0.1", "0.1.7.1", "01.1.7", "a.b.c", "0.1.7-", "0.1.7+", "0..7", "-1.0.0",
                    "0.1.7-bêta", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(VersionSemantique::lire(faux).ok()) << faux;
  }
}

TEST(Contexte, UnTexteFixeQuiNeSeLitPasFaitEchouerLAssemblage) {
  // auto copies the generated data, so these edits leave the shared data untouched for the other
  // tests.
  auto d = donnees_generees();
  // Two numbers are not a semantic version, so assembly fails.
  d.version = "0.1";
  EXPECT_FALSE(assembler_contexte({}, d).ok());

  d = donnees_generees();
  // The window pattern has an unclosed bracket and does not parse.
  static const AutorisationBrute mauvaise[] = {{"window.show", "ma[in"}};
  d.autorisations = mauvaise;
  EXPECT_FALSE(assembler_contexte({}, d).ok());
}

}  // namespace
}  // namespace zolt::coquille
