/*
 * Tests the pure decision functions of the mini view. These are: whether a reply's text announces
 * the mini view, what a navigation from a server base to a target URL leads to (allow, act, hand
 * to the browser, refuse), and which URLs may be opened in the browser. Each test runs a table of
 * cases; `decrire` turns decisions into names so that mismatches print readably.
 */
#include "fenetres/vue_mini.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zolt::vue_mini {
namespace {

TEST(AnnonceVueMini, OnlyAPositiveUnsignedIntegerMemberOfAnObject) {
  struct Cas {
    std::string texte;
    bool annonce;
  };
  // The announcement must be a top-level member named exactly `vue_mini`, holding a plain unsigned
  // integer literal from 1 to 18446744073709551615. With duplicate keys the last one decides: 0
  // then 2 announces, 2 then 0 does not. Only space, tab, CR and LF may surround the object. A
  // form feed, extra bytes before or after it, a second value or a trailing comma all reject it.
  const Cas cas[] = {
      {R"({"vue_mini":1})", true},
      {R"({"vue_mini":3,"autre":"x","z":[1,2]})", true},
      {" \t\r\n{\"vue_mini\":1}\n ", true},
      {R"({"vue_mini":18446744073709551615})", true},
      {R"({"vue_mini":0,"vue_mini":2})", true},
      {R"({"vue_mini":2,"vue_mini":0})", false},
      {R"({"vue_mini":18446744073709551616})", false},
      {R"({"vue_mini":0})", false},
      {R"({"vue_mini":-0})", false},
      {R"({"vue_mini":-1})", false},
      {R"({"vue_mini":1.0})", false},
      {R"({"vue_mini":1e0})", false},
      {R"({"vue_mini":"1"})", false},
      {R"({"vue_mini":true})", false},
      {R"({"vue_mini":null})", false},
      {R"({"Vue_mini":1})", false},
      {R"({"autre":{"vue_mini":1}})", false},
      {R"([{"vue_mini":1}])", false},
      {"", false},
      {"   ", false},
      {"\xEF\xBB\xBF{\"vue_mini\":1}", false},
      {R"({"vue_mini":1} x)", false},
      {R"({"vue_mini":1}{})", false},
      {"\f{\"vue_mini\":1}", false},
      {R"({"vue_mini":1,})", false},
      {"{\"vue_mini\":1}\xEF\xBF\xBD", false},
  };
  for (const auto& c : cas) EXPECT_EQ(annonce_vue_mini(c.texte), c.annonce) << c.texte;
}

std::string decrire(const DecisionNavigation& d) {
  // The action names are kept apart so the decision visitor can reuse them for `decision::Action`.
  struct {
    std::string operator()(const action::Epingler&) { return "Epingler"; }
    std::string operator()(const action::Replier&) { return "Replier"; }
    std::string operator()(const action::Deplier&) { return "Deplier"; }
    std::string operator()(const action::Complet&) { return "Complet"; }
    // The id is part of the name, so zone 3 and zone 4 never compare equal.
    std::string operator()(const action::Zone& z) { return "Zone(" + std::to_string(z.id) + ")"; }
  } nom_action;
  struct {
    // A reference to the action visitor above, used to name the action inside an Action decision.
    decltype(nom_action)& a;
    std::string operator()(const decision::Autoriser&) { return "Autoriser"; }
    std::string operator()(const decision::Action& x) {
      return "Action(" + std::visit(a, x.action) + ")";
    }
    std::string operator()(const decision::Externe&) { return "Externe"; }
    std::string operator()(const decision::Refuser&) { return "Refuser"; }
  } nom{nom_action};
  return std::visit(nom, d);
}

const DecisionNavigation kAutoriser = decision::Autoriser{};
const DecisionNavigation kExterne = decision::Externe{};
const DecisionNavigation kRefuser = decision::Refuser{};
// Wraps an action in the decision that runs it, for the expected column of the tables.
DecisionNavigation agir(ActionWidget a) {
  return decision::Action{a};
}

struct CasNavigation {
  std::string base;
  std::string cible;
  DecisionNavigation attendue;
};

// Only the target must parse: the base is passed as text, so `decider_navigation` must cope with a
// base that is no URL.
void verifier(const CasNavigation& c) {
  auto u = url::parse(c.cible);
  ASSERT_TRUE(u) << c.cible;
  auto d = decider_navigation(c.base, u.valeur());
  EXPECT_EQ(decrire(d), decrire(c.attendue)) << c.base << " → " << c.cible;
}

TEST(DeciderNavigation, OriginsOfTheServerAndOthers) {
  const std::string b = "http://192.168.1.20:8888";
  // Same origin means the same scheme, host and port after normalising. Case in scheme and host is
  // ignored, and an explicit default port (80, 443) equals an omitted one, but 80 on HTTPS does
  // not. IPv6 and short IPv4 forms are normalised, while `localhost` is never equated with
  // 127.0.0.1. A reserved path on another origin is only external. The base's own path does not
  // move the reserved root.
  const CasNavigation cas[] = {
      {b, "http://192.168.1.20:8888/", kAutoriser},
      {b, "http://192.168.1.20:8888/albums/7?tri=annee#haut", kAutoriser},
      {b, "HTTP://192.168.1.20:8888/x", kAutoriser},
      {b, "http://192.168.1.20:8889/", kExterne},
      {b, "https://192.168.1.20:8888/", kExterne},
      {b, "http://serveur.local:8888/", kExterne},
      {b, "http://192.168.1.21:8888/", kExterne},
      {b, "https://example.org/page", kExterne},
      {b, "http://192.168.1.20:8889/__widget/replier", kExterne},
      {b, "https://192.168.1.20:8888/__widget/replier", kExterne},
      {b, "http://serveur.local:8888/__widget/replier", kExterne},
      {"http://serveur.local", "http://serveur.local:80/x", kAutoriser},
      {"http://serveur.local:80/", "http://serveur.local/x", kAutoriser},
      {"https://serveur.local", "https://serveur.local:443/x", kAutoriser},
      {"https://serveur.local", "https://serveur.local:80/x", kExterne},
      {"http://SERVEUR.local:8888", "http://serveur.local:8888/x", kAutoriser},
      {"http://[::1]:8888", "http://[0:0::1]:8888/x", kAutoriser},
      {"http://127.1:8888", "http://127.0.0.1:8888/x", kAutoriser},
      {"http://localhost:8888", "http://127.0.0.1:8888/x", kExterne},
      {"http://h:8888/sous/dossier/", "http://h:8888/__widget/epingle", agir(action::Epingler{})},
  };
  for (const auto& c : cas) verifier(c);
}

TEST(DeciderNavigation, ReservedPaths) {
  const std::string b = "http://192.168.1.20:8888/";
  auto cible = [](const std::string& chemin) { return "http://192.168.1.20:8888" + chemin; };
  // Reserved paths sit directly under `/__widget/` at the root and match exactly. They are
  // case-sensitive and not percent-decoded, but dot segments are resolved first, and query and
  // fragment are ignored. An unknown name, an empty one or a trailing slash is refused.
  // `/__widget` alone, lookalike prefixes and nested copies are ordinary pages.
  const CasNavigation cas[] = {
      {b, cible("/__widget/epingle"), agir(action::Epingler{})},
      {b, cible("/__widget/replier"), agir(action::Replier{})},
      {b, cible("/__widget/deplier"), agir(action::Deplier{})},
      {b, cible("/__widget/complet"), agir(action::Complet{})},
      {b, cible("/__widget/complet?depuis=mini#x"), agir(action::Complet{})},
      {b, cible("/page/../__widget/complet"), agir(action::Complet{})},
      {b, cible("/__widget/"), kRefuser},
      {b, cible("/__widget/complet/"), kRefuser},
      {b, cible("/__widget/Complet"), kRefuser},
      {b, cible("/__widget/%65pingle"), kRefuser},
      {b, cible("/__widget/autre"), kRefuser},
      {b, cible("/__widget/zone"), kRefuser},
      {b, cible("/__widget"), kAutoriser},
      {b, cible("/__widgets/complet"), kAutoriser},
      {b, cible("/__widget_complet"), kAutoriser},
      {b, cible("/x/__widget/complet"), kAutoriser},
  };
  for (const auto& c : cas) verifier(c);
}

TEST(DeciderNavigation, ZonePaths) {
  const std::string b = "http://192.168.1.20:8888";
  auto cible = [](const std::string& reste) {
    return "http://192.168.1.20:8888/__widget/zone/" + reste;
  };
  // The zone id is a decimal with an optional `+` and leading zeros, from 1 to
  // 9223372036854775807; a query is ignored. Zero, any sign but `+`, a trailing slash or text,
  // spaces, an encoded digit and anything beyond the 64-bit signed range are refused.
  const CasNavigation cas[] = {
      {b, cible("3"), agir(action::Zone{3})},
      {b, cible("+3"), agir(action::Zone{3})},
      {b, cible("003"), agir(action::Zone{3})},
      {b, cible("3?x=1"), agir(action::Zone{3})},
      {b, cible("1"), agir(action::Zone{1})},
      {b, cible("9223372036854775807"), agir(action::Zone{9223372036854775807})},
      {b, cible("0"), kRefuser},
      {b, cible("-0"), kRefuser},
      {b, cible("-3"), kRefuser},
      {b, cible(""), kRefuser},
      {b, cible("+"), kRefuser},
      {b, cible("+-3"), kRefuser},
      {b, cible("3/"), kRefuser},
      {b, cible("3a"), kRefuser},
      {b, cible("3.0"), kRefuser},
      {b, cible(" 3"), kRefuser},
      {b, cible("%33"), kRefuser},
      {b, cible("9223372036854775808"), kRefuser},
      {b, cible("12345678901234567890"), kRefuser},
      {b, cible("-9223372036854775808"), kRefuser},
  };
  for (const auto& c : cas) verifier(c);
}

TEST(DeciderNavigation, OtherSchemes) {
  const std::string b = "http://192.168.1.20:8888";
  // Of the non-HTTP addresses only `about:blank` loads, with its scheme in any case. Adding even
  // an empty fragment or query refuses it, as are every other `about:` page and every other
  // scheme.
  const CasNavigation cas[] = {
      {b, "about:blank", kAutoriser},
      {b, "ABOUT:blank", kAutoriser},
      {b, "about:blank#", kRefuser},
      {b, "about:blank#x", kRefuser},
      {b, "about:blank?", kRefuser},
      {b, "about:srcdoc", kRefuser},
      {b, "about:config", kRefuser},
      {b, "data:text/html,<p>x</p>", kRefuser},
      {b, "javascript:alert(1)", kRefuser},
      {b, "blob:http://192.168.1.20:8888/1c2d", kRefuser},
      {b, "file:///etc/passwd", kRefuser},
      {b, "mailto:marc@example.org", kRefuser},
      {b, "ws://192.168.1.20:8888/ws", kRefuser},
      {b, "ftp://192.168.1.20:8888/", kRefuser},
  };
  for (const auto& c : cas) verifier(c);
}

TEST(DeciderNavigation, AServerAddressThatIsNotAUrlRefusesEverything) {
  // Bases that do not parse, have no scheme, or are empty refuse every target, even `about:blank`.
  for (std::string base : {"http://", "", "192.168.1.20:8888", "http://[::1"}) {
    for (std::string cible : {"about:blank", "http://192.168.1.20:8888/", "https://example.org/",
                              "http://h/__widget/complet"}) {
      verifier({base, cible, kRefuser});
    }
  }
}

TEST(OuvrableDansLeNavigateur, HttpOrHttpsWithAHost) {
  // Only HTTP or HTTPS with a host may go to the browser; the scheme is compared without case.
  const std::pair<std::string, bool> cas[] = {
      {"http://example.org/", true},      {"https://192.168.1.20:8888/x", true},
      {"HTTPS://Example.org", true},      {"ftp://example.org/", false},
      {"file:///tmp/x", false},           {"file://hote/tmp/x", false},
      {"mailto:marc@example.org", false}, {"about:blank", false},
      {"javascript:alert(1)", false},     {"zolt://localhost/index.html", false},
  };
  for (const auto& [texte, ouvrable] : cas) {
    auto u = url::parse(texte);
    ASSERT_TRUE(u) << texte;
    EXPECT_EQ(ouvrable_dans_le_navigateur(u.valeur()), ouvrable) << texte;
  }
}

}  // namespace
}  // namespace zolt::vue_mini
