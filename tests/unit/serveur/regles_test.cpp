// Rules on texts: locality of an address, the output of ps and lsof, the choice of the server's
// process among the listeners.
#include <gtest/gtest.h>

#include "serveur/etat_serveur.hpp"
#include "serveur/serveur_local.hpp"

namespace zolt::etat_serveur {
namespace {

TEST(AdresseLocale, Regles) {
  struct Cas {
    const char* adresse;
    bool locale;
  } cas[] = {
      {"http://127.0.0.1:8888", true},
      {"https://127.0.0.1", true},
      {"http://127.200.3.4:8888", true},
      {" \t\nhttp://127.200.3.4:8888/ \xe2\x80\x83", true},  // with an em space at the end
      {"http://127.1:8888", true},
      {"http://0x7f.1/", true},
      {"http://LOCALHOST:8888", true},
      {"HTTPS://LocalHost/", true},
      {"http://[::1]:8888", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://[::ffff:127.0.0.1]:8888", false},
      {"http://0.0.0.0:8888", false},
      {"http://192.168.1.20:8888", false},
      {"http://128.0.0.1", false},
      {"http://localhost.:8888", false},
      {"http://localhost.example:8888", false},
      {"http://[::2]/", false},
      {"ftp://127.0.0.1", false},
      {"ws://127.0.0.1:8888", false},
      {"127.0.0.1:8888", false},
      {"localhost:8888", false},
      {"", false},
      {"   ", false},
      {"http://", false},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(serveur_local::adresse_locale(c.adresse), c.locale) << c.adresse;
  }
}

// Unicode white space is trimmed at both ends, beyond the ASCII blanks. The zero width space is
// not white space and stays, and inner spaces are kept.
TEST(SansBlancs, Unicode) {
  struct Cas {
    const char* texte;
    const char* attendu;
  } cas[] = {
      {"  2.3.1 \n", "2.3.1"},
      {"\xc2\xa0"
       "2.3.1\xe3\x80\x80",
       "2.3.1"},  // no-break space, ideographic space
      {"\xe2\x80\xa8"
       "a b\xc2\x85",
       "a b"},  // line separator, next line
      {"\xe1\x9a\x80\xe2\x81\x9f"
       "x"
       "\xe2\x80\xaf",
       "x"},  // ogham, math, narrow no-break
      {"\xe2\x80\x8b"
       "x",
       "\xe2\x80\x8b"
       "x"},  // zero width space is not white space
      {"\xc3\xa9", "\xc3\xa9"},
      {" \t\r\n\v\f", ""},
      {"", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(serveur_local::sans_blancs(c.texte), c.attendu) << c.texte;
}

// Only ASCII digits are read, with one optional leading '+' and any leading zeros. The value must
// fit in 32 bits (4294967295 fits, 4294967296 does not). A minus sign, blanks or trailing letters
// give nullopt.
TEST(LireU32, Regles) {
  struct Cas {
    const char* texte;
    std::optional<std::uint32_t> valeur;
  } cas[] = {
      {"0", 0u},
      {"4242", 4242u},
      {"+501", 501u},
      {"007", 7u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // Arabic-Indic one
  };
  for (const auto& c : cas) EXPECT_EQ(lire_u32(c.texte), c.valeur) << c.texte;
}

// Only the first non-blank line is read: a uid, then blanks (tab and no-break space included),
// then the rest trimmed as the name, with inner spaces kept. A line with no name, or one that does
// not start with a valid uid, gives nullopt even when a later line would parse.
TEST(LireUidEtNom, SortiesDePs) {
  using P = std::pair<std::uint32_t, std::string>;
  struct Cas {
    const char* sortie;
    std::optional<P> attendu;
  } cas[] = {
      {"  501 zolt-server\n", P{501, "zolt-server"}},
      {"501 zolt-server", P{501, "zolt-server"}},
      {"501\tZolt Server  \r\n", P{501, "Zolt Server"}},
      {"\n\r\n   \n  0 launchd\n501 autre\n", P{0, "launchd"}},
      {"+501 x", P{501, "x"}},
      {"501 /usr/local/bin/zolt-server\n", P{501, "/usr/local/bin/zolt-server"}},
      {"501\xc2\xa0zolt-server", P{501, "zolt-server"}},
      {"501   a   b  ", P{501, "a   b"}},
      {"4294967295 x", P{4294967295u, "x"}},
      {"", std::nullopt},
      {"\n \n", std::nullopt},
      {"501\n", std::nullopt},
      {"501", std::nullopt},
      {"abc zolt-server", std::nullopt},
      {"-1 zolt-server", std::nullopt},
      {"4294967296 zolt-server", std::nullopt},
      {"zolt-server 501\n501 zolt-server", std::nullopt},  // only the first line counts
  };
  for (const auto& c : cas) EXPECT_EQ(lire_uid_et_nom(c.sortie), c.attendu) << c.sortie;
}

// Pieces are split on blanks and only those that lire_u32 accepts are kept, in their order. A
// repeat is merged only with the kept piece just before it, so "12 x 12" gives one 12 while "4242
// 17 4242" keeps all three.
TEST(LirePids, SortiesDeLsof) {
  using V = std::vector<std::uint32_t>;
  struct Cas {
    const char* sortie;
    V pids;
  } cas[] = {
      {"4242\n", V{4242}},
      {"4242\n4242\n", V{4242}},
      {"4242\n17\n4242\n", V{4242, 17, 4242}},  // merged only when consecutive
      {"17\n4242\n", V{17, 4242}},              // never sorted
      {"  12\t13 \r\n14", V{12, 13, 14}},
      {"12 x 12", V{12}},  // a skipped piece does not separate repeats
      {"lsof: WARNING: can't stat() nfs file system\n4242\n", V{4242}},
      {"+7 -8 9a 4294967296", V{7}},
      {"", V{}},
      {"\n", V{}},
  };
  for (const auto& c : cas) EXPECT_EQ(lire_pids(c.sortie), c.pids) << c.sortie;
}

// Only the last component after '/' or '\' is compared, once trimmed. Without ".exe" it must be
// exactly lower-case "zolt-server"; with ".exe" any case matches. "ZOLT-SERVER" and a trailing
// slash are refused.
TEST(NomDuServeur, Regles) {
  struct Cas {
    const char* commande;
    bool serveur;
  } cas[] = {
      {"zolt-server", true},
      {"  zolt-server\t", true},
      {"/opt/zolt/bin/zolt-server", true},
      {"C:\\Zolt\\zolt-server.exe", true},
      {"ZOLT-SERVER.EXE", true},
      {"Zolt-Server.Exe", true},
      {"zolt-serverd", false},
      {"Zolt-server", false},
      {"ZOLT-SERVER", false},
      {"zolt-server.exe.old", false},
      {"zolt-server/", false},
      {"Zolt Server", false},
      {"node", false},
      {"", false},
  };
  for (const auto& c : cas) EXPECT_EQ(nom_du_serveur(c.commande), c.serveur) << c.commande;
}

// A pid is chosen only when every listener has the same pid, the same user and a server name. Any
// doubt gives nullopt, including a second entry for the same pid under another name, or an empty
// name from a ps that gave no answer.
TEST(ChoisirPid, Regles) {
  // The third field marks a listener run by the widget's own user, as the "autre utilisateur" case
  // shows.
  Ecouteur bon{"zolt-server", 4242, true};
  struct Cas {
    const char* nom;
    std::vector<Ecouteur> ecouteurs;
    std::optional<std::uint32_t> pid;
  } cas[] = {
      {"un seul", {bon}, 4242u},
      {"le même deux fois", {bon, bon}, 4242u},
      {"aucun", {}, std::nullopt},
      {"deux processus", {bon, {"zolt-server", 4243, true}}, std::nullopt},
      {"autre utilisateur", {{"zolt-server", 4242, false}}, std::nullopt},
      {"ps muet", {{"", 4242, false}}, std::nullopt},
      {"autre programme", {{"zolt-serverd", 4242, true}}, std::nullopt},
      {"second douteux", {bon, {"python3", 4242, true}}, std::nullopt},
      {"chemin", {{"/Applications/x/zolt-server", 4242, true}}, 4242u},
  };
  for (const auto& c : cas) EXPECT_EQ(choisir_pid(c.ecouteurs), c.pid) << c.nom;
}

}  // namespace
}  // namespace zolt::etat_serveur
