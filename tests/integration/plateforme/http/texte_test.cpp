// The pure helpers of the HTTP client: status text, JSON, the address check.
#include <gtest/gtest.h>

#include "http.hpp"

namespace zolt::http {
namespace {

// Each pair is a code and the exact text expected: the code, one space, then the reason phrase.
// Codes with no known phrase get "<unknown status code>" in its place, including 299 and 306,
// which sit inside ranges that have known codes.
TEST(TexteDeStatut, CodeEspacePhrase) {
  const std::pair<int, const char*> cas[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {301, "301 Moved Permanently"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {299, "299 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  // Streaming the code after the check names the failing case in the failure message.
  for (const auto& [code, attendu] : cas) EXPECT_EQ(texte_de_statut(code), attendu) << code;
}

TEST(LireJson, UnDocumentEntourableDeBlancsEtRienDAutre) {
  // Blanks on both sides of the one document are accepted, including tab, CR and LF.
  auto ok = lire_json(" \n{\"version\": \"2.1.0\", \"n\": [1, 2]}\t\r\n");
  ASSERT_TRUE(ok) << ok.erreur();
  EXPECT_EQ(ok.valeur()["version"], "2.1.0");
  // The rejected inputs are: empty text, plain text, a document followed by more text, a document
  // preceded by extra bytes, and a string holding an invalid byte.
  for (const char* mauvais :
       {"", "pas du json", "{\"a\":1} x", "\xEF\xBB\xBF{}", "{\"a\":\"\xFF\"}"}) {
    auto r = lire_json(mauvais);
    ASSERT_FALSE(r) << mauvais;
    // rfind with position 0 tests for a prefix, so every error must begin with "not JSON".
    EXPECT_EQ(r.erreur().rfind("not JSON", 0), 0u) << r.erreur();
  }
}

// The expected body lists "titre" before "volume" even though it was given second, and has no
// spaces, so the body is compact with sorted keys.
TEST(RequeteJson, CorpsCompactEtTypeJson) {
  auto r =
      Requete::put("http://127.0.0.1/").json({{"volume", 0.55}, {"titre", "caf\xC3\xA9 \xFF"}});
  EXPECT_EQ(r.methode, "PUT");
  // Invalid UTF-8 in a string is sent as U+FFFD instead of throwing.
  EXPECT_EQ(r.corps, "{\"titre\":\"caf\xC3\xA9 \xEF\xBF\xBD\",\"volume\":0.55}");
  // json() must add exactly one header, Content-Type, and nothing else.
  ASSERT_EQ(r.entetes.size(), 1u);
  EXPECT_EQ(r.entetes[0],
            (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
}

TEST(UrlDeRequete, SeulesLesUrlAbsoluesHttpOuHttps) {
  // The scheme is matched without regard to case, and a bracketed IPv6 host is accepted.
  for (const char* bonne : {"http://127.0.0.1:8888", "https://example.org/a/b?c=d#e",
                            "HTTP://LOCALHOST:8888/x", "http://[::1]:80/"}) {
    auto r = url_de_requete(bonne);
    EXPECT_TRUE(r) << bonne << ": " << (r ? "" : r.erreur());
  }
  // These are rejected: no scheme, a relative path, other schemes, an empty host and a host
  // containing a space.
  for (const char* mauvaise :
       {"", "127.0.0.1:8888", "/api/v1/zones", "ftp://127.0.0.1/", "file:///etc/passwd",
        "ws://127.0.0.1:8888/ws", "javascript:alert(1)", "http://", "http://a b/"}) {
    EXPECT_FALSE(url_de_requete(mauvaise)) << mauvaise;
  }
  // The error text names the scheme that was refused.
  EXPECT_EQ(url_de_requete("ftp://127.0.0.1/").erreur(), "the scheme ftp is not http or https");
  EXPECT_FALSE(url_de_requete(std::string_view("http://a\0b/", 11)));
}

}  // namespace
}  // namespace zolt::http
