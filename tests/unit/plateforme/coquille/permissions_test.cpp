/*
 * Tests the shell's call checks. origine_de sorts page URLs into embedded and remote, and
 * Motif::lire parses glob patterns for window and view names. verifier_appel decides a command
 * against a TablePermissions for a caller's window, view and origin. The fixture's table comes
 * from the generated data, while the last test builds one by hand to reach the view-pattern and
 * remote-grant branches.
 */
#include "permissions.hpp"

#include <gtest/gtest.h>

#include "contexte.hpp"

namespace zolt::coquille {
namespace {

// Only the zolt scheme with exactly the host localhost is embedded, in any letter case, with or
// without a path or query. A longer host, a port, user info, a missing or empty authority, and
// every other scheme read as remote.
TEST(Origine, SeulNotreSchemaEtNotreHoteSontEmbarques) {
  struct Cas {
    const char* url;
    Origine attendue;
  } cas[] = {
      {"zolt://localhost/index.html", Origine::Embarquee},
      {"zolt://localhost", Origine::Embarquee},
      {"zolt://localhost?x=1", Origine::Embarquee},
      {"ZOLT://LocalHost/app.js", Origine::Embarquee},
      {"zolt://localhost.example.com/", Origine::Distante},
      {"zolt://localhost:80/", Origine::Distante},
      {"zolt://user@localhost/", Origine::Distante},
      {"zolt://autre/index.html", Origine::Distante},
      {"zolt:localhost/index.html", Origine::Distante},
      {"zolt:///index.html", Origine::Distante},
      {"http://localhost/index.html", Origine::Distante},
      {"https://127.0.0.1:8888/", Origine::Distante},
      {"about:blank", Origine::Distante},
      {"", Origine::Distante},
  };
  for (const auto& k : cas) EXPECT_EQ(origine_de(k.url), k.attendue) << k.url;
}

// Matching covers the whole name and is case-sensitive. * takes any run of characters including
// none, and ? takes exactly one, so "m?in" fails on "min".
TEST(Motif, CorrespondanceGlob) {
  struct Cas {
    const char* motif;
    const char* nom;
    bool attendu;
  } cas[] = {
      {"main", "main", true},  {"main", "mai", false}, {"main", "main2", false},
      {"m*", "main", true},    {"*", "", true},        {"*n", "main", true},
      {"m?in", "main", true},  {"m?in", "min", false}, {"*a*n", "main", true},
      {"ma*x", "main", false}, {"f*l*", "full", true}, {"full", "FULL", false},
  };
  for (const auto& k : cas) {
    auto m = Motif::lire(k.motif);
    ASSERT_TRUE(m.ok()) << k.motif;
    EXPECT_EQ(m.valeur().correspond(k.nom), k.attendu) << k.motif << " / " << k.nom;
  }
  // Empty text, brackets, a backslash and a newline are refused when parsed, not matched
  // literally.
  for (auto faux : {"", "ma[in]", "a\\b", "a\nb"}) EXPECT_FALSE(Motif::lire(faux).ok()) << faux;
}

class Permissions : public ::testing::Test {
 protected:
  // The table is taken from the context assembled over the generated data, and a failed assembly
  // aborts the test before the table is used.
  void SetUp() override {
    auto& d = donnees_generees();
    auto c = assembler_contexte({}, d);
    ASSERT_TRUE(c.ok());
    table = std::move(c.valeur().permissions);
  }
  TablePermissions table;
};

// As the rows show, undotted program commands pass for any embedded caller in any window and fail
// for remote ones. Dotted built-in names pass only where a grant covers the window, so "main" and
// "full" get different sets.
TEST_F(Permissions, DecisionParCommandeFenetreEtOrigine) {
  const auto E = Origine::Embarquee;
  const auto D = Origine::Distante;
  struct Cas {
    const char* commande;
    const char* fenetre;
    Origine origine;
    bool permise;
  } cas[] = {
      // The program's commands: free for embedded pages, in any window.
      {"get_server_url", "main", E, true},
      {"set_display_mode", "main", E, true},
      {"get_server_url", "full", E, true},
      {"get_server_url", "autre", E, true},
      {"nexiste_pas", "main", E, true},  // the dispatcher rejects it, not the check
      // ... and closed to remote pages.
      {"get_server_url", "full", D, false},
      {"get_server_url", "main", D, false},
      // Built-in operations need a grant for the calling window.
      {"window.hide", "main", E, true},
      {"window.startDragging", "main", E, true},
      {"window.toggleMaximize", "main", E, true},
      {"window.isVisible", "main", E, true},
      {"event.listen", "main", E, true},
      {"window.setAlwaysOnTop", "main", E, false},
      {"window.close", "main", E, false},
      {"window.setSize", "main", E, false},
      {"webview.setZoom", "main", E, false},
      {"app.exit", "main", E, false},
      {"opener.openUrl", "main", E, false},
      {"window.inventee", "main", E, false},
      {"webview.setZoom", "full", E, true},
      {"window.hide", "full", E, false},
      {"event.listen", "full", E, false},
      {"webview.setZoom", "full", D, false},
      {"window.hide", "main", D, false},
      {"event.listen", "full", D, false},
  };
  for (const auto& k : cas) {
    // The window name also serves as the view name, so either kind of pattern can match.
    auto r = verifier_appel(table, k.commande, Appelant{k.fenetre, k.fenetre, k.origine});
    EXPECT_EQ(r.ok(), k.permise) << k.commande << " " << k.fenetre
                                 << (k.origine == E ? " embarquee" : " distante");
  }
}

TEST_F(Permissions, LeRefusNommeLaCommande) {
  auto r = verifier_appel(table, "get_server_url", Appelant{"full", "full", Origine::Distante});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), "commande get_server_url refusée : les permissions ne l'autorisent pas");
}

TEST_F(Permissions, LesAutorisationsTrouveesAccompagnentLAppel) {
  // A permitted call returns pointers to the grants that matched, here one whose first window
  // pattern reads "main". A program command passes with an empty list.
  auto r = verifier_appel(table, "window.hide", Appelant{"main", "main", Origine::Embarquee});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.valeur().size(), 1u);
  EXPECT_EQ(r.valeur()[0]->fenetres[0].texte(), "main");
  auto libre =
      verifier_appel(table, "get_server_url", Appelant{"main", "main", Origine::Embarquee});
  ASSERT_TRUE(libre.ok());
  EXPECT_TRUE(libre.valeur().empty());
}

// par_vue has only the view pattern "m*", so the second Appelant field decides: "mini" passes and
// "vue" does not.
TEST(PermissionsConstruites, MotifDeVueOuOrigineDistanteAccordee) {
  TablePermissions t;
  Autorisation par_vue;
  par_vue.vues.push_back(Motif::lire("m*").valeur());
  t["window.show"].push_back(std::move(par_vue));
  Autorisation distante;
  distante.origine = Origine::Distante;
  distante.fenetres.push_back(Motif::lire("full").valeur());
  t["get_status"].push_back(std::move(distante));

  EXPECT_TRUE(verifier_appel(t, "window.show", {"autre", "mini", Origine::Embarquee}).ok());
  EXPECT_FALSE(verifier_appel(t, "window.show", {"autre", "vue", Origine::Embarquee}).ok());
  // A grant of the other origin kind does not count.
  EXPECT_FALSE(verifier_appel(t, "window.show", {"autre", "mini", Origine::Distante}).ok());
  // The remote grant admits a remote caller only from a window matching "full".
  EXPECT_TRUE(verifier_appel(t, "get_status", {"full", "full", Origine::Distante}).ok());
  EXPECT_FALSE(verifier_appel(t, "get_status", {"main", "main", Origine::Distante}).ok());
}

}  // namespace
}  // namespace zolt::coquille
