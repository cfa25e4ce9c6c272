/*
 * Tests the mDNS discovery routine decouvrir and its pure helpers by driving a scripted fake
 * browser. One Scenario is shared by reference between the test, the factory lambda, the fake
 * navigator and every fake browse it creates. The test fills the failure texts and the event
 * queue, and the fakes record each navigator call into appels and each wait passed to suivant into
 * delais. lancer wires a Scenario into decouvrir, and the assertions then check the returned list,
 * the recorded call order and the captured log lines. nom_affiche, serveur_de, fusionner, en_json
 * and texte_adresse are checked directly against tables of cases.
 */
#include "serveur/decouverte.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "capture_journal.hpp"

namespace zolt::decouverte {
namespace {

using dnssd::AdresseIp;
using dnssd::Evenement;
using dnssd::ServiceResolu;
using namespace std::chrono_literals;

// The expected call strings are built from this constant, so the type that decouvrir browses must
// match it character for character.
constexpr auto kType = "_zolt-server._tcp.local.";

// What the fake browser is told to do, and what it saw.
struct Scenario {
  // When one of these texts is set, the matching fake step fails with exactly that text; when it
  // is left empty, the step succeeds.
  std::optional<std::string> echec_creation, echec_desactiver, echec_activer, echec_parcours;
  // Handed out front first, one per call to suivant, before sans_fin is ever consulted.
  std::deque<Evenement> evenements;
  // Keeps handing out this event, after a short pause, once the list is empty.
  std::optional<Evenement> sans_fin;
  // Time the browser takes to start.
  std::chrono::milliseconds demarrage{0};
  // Tests compare this list whole, so any extra, missing or reordered navigator call fails them.
  std::vector<std::string> appels;
  // Holds every wait passed to suivant, including calls that got no event, so tests can check how
  // the remaining time is computed.
  std::vector<std::chrono::steady_clock::duration> delais;
};

// Queued events come first, then the endless event if one is set, and finally nullopt, meaning the
// wait ended with nothing.
class ParcoursFactice : public dnssd::Parcours {
 public:
  explicit ParcoursFactice(Scenario& s) : s_(s) {}
  std::optional<Evenement> suivant(std::chrono::steady_clock::duration delai) override {
    // Recorded before anything else, so a call answered with nothing still counts.
    s_.delais.push_back(delai);
    if (!s_.evenements.empty()) {
      auto e = std::move(s_.evenements.front());
      s_.evenements.pop_front();
      return e;
    }
    // The 1 ms sleep lets real time pass, so a deadline-based loop does end. The 100000-call cap
    // stops a loop that ignores its deadline from spinning forever, and the deadline test asserts
    // the count stays below it.
    if (s_.sans_fin && s_.delais.size() < 100'000) {
      std::this_thread::sleep_for(1ms);
      return s_.sans_fin;
    }
    return std::nullopt;
  }

 private:
  Scenario& s_;
};

// Each method records its name in the scenario and then answers from the scenario's failure texts.
class NavigateurFactice : public dnssd::Navigateur {
 public:
  explicit NavigateurFactice(Scenario& s) : s_(s) {}
  Resultat<void> desactiver_interfaces() override {
    s_.appels.push_back("desactiver_interfaces");
    return s_.echec_desactiver ? Resultat<void>::erreur(*s_.echec_desactiver)
                               : Resultat<void>::succes();
  }
  // The interface argument is ignored, so the recorded text is fixed whatever interface is asked
  // for.
  Resultat<void> activer_interface(dnssd::Interface) override {
    s_.appels.push_back("activer_interface boucle ipv4");
    return s_.echec_activer ? Resultat<void>::erreur(*s_.echec_activer) : Resultat<void>::succes();
  }
  Resultat<std::shared_ptr<dnssd::Parcours>> parcourir(const std::string& type) override {
    s_.appels.push_back("parcourir " + type);
    // The start delay is slept before the failure check, so even a failing browse takes that time.
    std::this_thread::sleep_for(s_.demarrage);
    if (s_.echec_parcours)
      return Resultat<std::shared_ptr<dnssd::Parcours>>::erreur(*s_.echec_parcours);
    return Resultat<std::shared_ptr<dnssd::Parcours>>::ok(std::make_shared<ParcoursFactice>(s_));
  }
  // This stop call and arreter below always fail. The tests still expect lancer to succeed, which
  // shows that a failed stop does not become the discovery's error.
  Resultat<void> arreter_parcours(const std::string& type) override {
    s_.appels.push_back("arreter_parcours " + type);
    return Resultat<void>::erreur("déjà arrêté");
  }
  Resultat<void> arreter() override {
    s_.appels.push_back("arreter");
    return Resultat<void>::erreur("déjà arrêté");
  }

 private:
  Scenario& s_;
};

// The lambda captures the scenario by reference, so the scenario must outlive the call to
// decouvrir. Each call builds a fresh navigator over the same scenario.
dnssd::Fabrique fabrique(Scenario& s) {
  return [&s]() -> Resultat<std::unique_ptr<dnssd::Navigateur>> {
    if (s.echec_creation)
      return Resultat<std::unique_ptr<dnssd::Navigateur>>::erreur(*s.echec_creation);
    return Resultat<std::unique_ptr<dnssd::Navigateur>>::ok(std::make_unique<NavigateurFactice>(s));
  };
}

// Builds 16 bytes with debut at the front, fin at the back and zeros in between. For example,
// v6({0xfe, 0x80}, {0x01}) gives fe80::1, because the last byte of fin lands at index 15.
AdresseIp v6(std::initializer_list<std::uint8_t> debut, std::initializer_list<std::uint8_t> fin,
             std::uint32_t portee = 0) {
  std::array<std::uint8_t, 16> o{};
  std::copy(debut.begin(), debut.end(), o.begin());
  std::copy(fin.begin(), fin.end(), o.end() - fin.size());
  return AdresseIp::v6_de(o, portee);
}

// The host is fixed and the TXT version is padded with spaces, so trimming is always exercised.
// Port 8888 is the one the expected URLs carry.
ServiceResolu service(std::string nom_complet, std::vector<AdresseIp> adresses,
                      std::uint16_t port = 8888) {
  ServiceResolu s;
  s.nom_complet = std::move(nom_complet);
  s.hote = "salon.local.";
  s.port = port;
  s.adresses = std::move(adresses);
  s.txt = {{"version", " 2.1 "}};
  return s;
}

// The event's name is the service's full name, which is the key under which results are merged.
Evenement resolu(ServiceResolu s) {
  Evenement e{Evenement::Sorte::ServiceResolu, s.nom_complet, {}};
  e.service = std::move(s);
  return e;
}

// Every run browses kType; the duration defaults to 3 s and local_seul to false.
Resultat<std::vector<ServeurTrouve>> lancer(Scenario& s, bool local_seul = false,
                                            std::chrono::steady_clock::duration duree = 3s) {
  return decouvrir(fabrique(s), duree, local_seul);
}

// Keeps only the lines carrying the module tag, with its leading space and colon, directly
// followed by the event name; for example, "serveur_zolt_trouve" keeps the found lines only.
std::vector<std::string> avec(const std::vector<std::string>& lignes, std::string_view evenement) {
  std::vector<std::string> r;
  for (const auto& l : lignes)
    if (l.find(std::string(" zolt_widget::decouverte: ") + std::string(evenement)) !=
        std::string::npos)
      r.push_back(l);
  return r;
}

// Each case fails one early step. The error is the step's prefix plus the fake's text, and appels
// ends at the failing call with no stop calls after it. The creation case records nothing because
// no navigator exists, and the interface cases need local_seul set because only then are
// interfaces touched.
TEST(Decouvrir, ErrorsOfTheFirstStepsStopThereWithoutStoppingTheBrowse) {
  struct Cas {
    std::string nom;
    Scenario scenario;
    bool local_seul;
    std::string erreur;
    std::vector<std::string> appels;
  };
  std::vector<Cas> cas;
  cas.push_back({"creation", {}, false, "démon mDNS : Daemon not running", {}});
  cas.back().scenario.echec_creation = "Daemon not running";
  cas.push_back({"disable", {}, true, "mDNS : refusé", {"desactiver_interfaces"}});
  cas.back().scenario.echec_desactiver = "refusé";
  cas.push_back({"enable",
                 {},
                 true,
                 "mDNS : pas de lo",
                 {"desactiver_interfaces", "activer_interface boucle ipv4"}});
  cas.back().scenario.echec_activer = "pas de lo";
  cas.push_back(
      {"browse", {}, false, "parcours mDNS : Bad state", {std::string("parcourir ") + kType}});
  cas.back().scenario.echec_parcours = "Bad state";

  for (auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto r = lancer(c.scenario, c.local_seul);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), c.erreur);
    EXPECT_EQ(c.scenario.appels, c.appels);
  }
}

// Both stop calls follow the browse even though the fakes answer them with an error. With
// local_seul set, all interfaces are disabled and then the IPv4 loopback is enabled before
// browsing.
TEST(Decouvrir, BrowsesTheServiceTypeThenStopsItAndTheBrowser) {
  const std::string type = kType;
  Scenario partout;
  ASSERT_TRUE(lancer(partout, false).ok());
  EXPECT_EQ(partout.appels,
            (std::vector<std::string>{"parcourir " + type, "arreter_parcours " + type, "arreter"}));

  Scenario boucle;
  ASSERT_TRUE(lancer(boucle, true).ok());
  EXPECT_EQ(boucle.appels,
            (std::vector<std::string>{"desactiver_interfaces", "activer_interface boucle ipv4",
                                      "parcourir " + type, "arreter_parcours " + type, "arreter"}));
}

// An empty queue yields an empty list rather than an error.
TEST(Decouvrir, NothingAnnouncedIsAnEmptyListAndOtherEventsAreIgnored) {
  Scenario vide;
  auto r = lancer(vide);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.valeur().empty());

  // Found but never resolved gives nothing; resolved then removed stays.
  Scenario s;
  // Only the ServiceResolu event contributes; search start and stop events, a found event without
  // resolution, and a removal after resolution leave the result as the assertions below show.
  s.evenements.push_back({Evenement::Sorte::RechercheDemarree, "", {}});
  s.evenements.push_back({Evenement::Sorte::ServiceTrouve, "Cuisine._zolt-server._tcp.local.", {}});
  s.evenements.push_back(
      resolu(service("Salon._zolt-server._tcp.local.", {AdresseIp::v4(192, 168, 1, 20)})));
  s.evenements.push_back({Evenement::Sorte::ServiceRetire, "Salon._zolt-server._tcp.local.", {}});
  s.evenements.push_back({Evenement::Sorte::RechercheArretee, "", {}});
  r = lancer(s);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.valeur().size(), 1u);
  EXPECT_EQ(r.valeur()[0].nom, "Salon");
}

// sans_fin makes the event stream endless, so only the deadline can stop the browse. Every wait
// must be positive and no longer than the 50 ms total. Resolving the same service over and over
// still yields one server.
TEST(Decouvrir, TheDeadlineEndsABrowseThatNeverFallsSilent) {
  Scenario s;
  s.sans_fin = resolu(service("Salon._zolt-server._tcp.local.", {AdresseIp::v4(10, 0, 0, 5)}));
  auto r = lancer(s, false, 50ms);
  ASSERT_TRUE(r.ok());
  EXPECT_LT(s.delais.size(), 100'000u);
  ASSERT_EQ(r.valeur().size(), 1u);
  for (auto d : s.delais) {
    EXPECT_GT(d, 0ms);
    EXPECT_LE(d, 50ms);
  }

  // A slow start does not eat into the browse.
  Scenario lent;
  // The start takes 80 ms, more than the 40 ms duration, yet the queued event is still read, so
  // the deadline is counted from after parcourir returns.
  lent.demarrage = 80ms;
  lent.evenements.push_back(s.sans_fin.value());
  r = lancer(lent, false, 40ms);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.valeur().size(), 1u);

  // No time at all: nothing is waited for, the browse is still stopped.
  Scenario zero;
  zero.evenements.push_back(s.sans_fin.value());
  // A zero duration means suivant is never called and the queued event is never read, yet the
  // browse is still stopped, with arreter as the last call.
  r = lancer(zero, false, 0ms);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.valeur().empty());
  EXPECT_TRUE(zero.delais.empty());
  EXPECT_EQ(zero.appels.back(), "arreter");
}

TEST(Decouvrir, PicksOneAddressByClassThenValue) {
  struct Cas {
    std::vector<AdresseIp> adresses;
    std::string url;
  };
  const auto ll = v6({0xfe, 0x80}, {0x01}, 3);
  const std::vector<Cas> cas = {
      {{AdresseIp::v4(10, 0, 0, 5), AdresseIp::v4(192, 168, 1, 20), ll},
       "http://192.168.1.20:8888"},
      {{AdresseIp::v4(192, 168, 1, 20), AdresseIp::v4(192, 168, 1, 5)}, "http://192.168.1.5:8888"},
      {{v6({}, {0x01}), AdresseIp::v4(127, 0, 0, 1)}, "http://127.0.0.1:8888"},
      {{v6({0x20, 0x01, 0x0d, 0xb8}, {0x07}), AdresseIp::v4(169, 254, 3, 3)},
       "http://169.254.3.3:8888"},
      {{v6({0xfd}, {0x05})}, "http://[fd00::5]:8888"},
      {{AdresseIp::v4(172, 32, 0, 1), AdresseIp::v4(172, 31, 0, 1)}, "http://172.31.0.1:8888"},
      {{AdresseIp::v4(8, 8, 8, 8), AdresseIp::v4(172, 16, 0, 1)}, "http://172.16.0.1:8888"},
      {{AdresseIp::v4(169, 254, 1, 1), AdresseIp::v4(8, 8, 8, 8)}, "http://8.8.8.8:8888"},
      {{v6({0x20, 0x01, 0x0d, 0xb8}, {0x07}), v6({0xfd}, {0x05})}, "http://[2001:db8::7]:8888"},
      {{v6({}, {0xff, 0xff, 192, 0, 2, 1}), v6({}, {0x01})}, "http://[::ffff:192.0.2.1]:8888"},
      // Excluded: unspecified, broadcast, multicast of both families.
      {{AdresseIp::v4(0, 0, 0, 0), AdresseIp::v4(255, 255, 255, 255), AdresseIp::v4(239, 1, 1, 1),
        AdresseIp::v4(224, 0, 0, 251), v6({}, {}), v6({0xff, 0x02}, {0x01}),
        AdresseIp::v4(127, 0, 0, 2)},
       "http://127.0.0.2:8888"},
      // A scope is never written.
      {{v6({0x20, 0x01, 0x0d, 0xb8}, {0x07}, 2)}, "http://[2001:db8::7]:8888"},
  };
  for (const auto& c : cas) {
    for (bool renverse : {false, true}) {
      auto adresses = c.adresses;
      if (renverse) std::reverse(adresses.begin(), adresses.end());
      Scenario s;
      s.evenements.push_back(resolu(service("Salon._zolt-server._tcp.local.", adresses)));
      auto r = lancer(s);
      ASSERT_TRUE(r.ok());
      // Without the size check, indexing below could read past an empty result.
      ASSERT_EQ(r.valeur().size(), 1u) << c.url;
      EXPECT_EQ(r.valeur()[0].url, c.url) << (renverse ? "reversed" : "as listed");
    }
  }
}

// A link-local-only list with an unspecified address, port 0 even with a good address, and an
// empty list each give no server and exactly one INFO line. That line quotes the full name with
// its backslashes doubled and lists the addresses as text, without their scope.
TEST(Decouvrir, ServiceWithoutUsableAddressIsLeftOutWithOneLine) {
  struct Cas {
    ServiceResolu service;
    std::string ligne;
  };
  const std::vector<Cas> cas = {
      {service("Salon\\032de\\032Marc._zolt-server._tcp.local.",
               {v6({0xfe, 0x80}, {0x01}, 2), AdresseIp::v4(0, 0, 0, 0)}),
       "serveur_zolt_sans_adresse_utilisable service=\"Salon\\\\032de\\\\032Marc._zolt-server._tcp."
       "local.\" adresses=[fe80::1, 0.0.0.0]"},
      {service("Salon._zolt-server._tcp.local.", {AdresseIp::v4(192, 168, 1, 20)}, 0),
       "serveur_zolt_sans_adresse_utilisable service=\"Salon._zolt-server._tcp.local.\" "
       "adresses=[192.168.1.20]"},
      {service("Vide._zolt-server._tcp.local.", {}),
       "serveur_zolt_sans_adresse_utilisable service=\"Vide._zolt-server._tcp.local.\" "
       "adresses=[]"},
  };
  for (const auto& c : cas) {
    test::CaptureJournal journal;
    Scenario s;
    s.evenements.push_back(resolu(c.service));
    auto r = lancer(s);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.valeur().empty());
    auto lignes = journal.lignes();
    ASSERT_EQ(lignes.size(), 1u);
    // ends_with skips the log prefix, which varies from run to run; the level is checked
    // separately below.
    EXPECT_TRUE(lignes[0].ends_with(c.ligne)) << lignes[0];
    EXPECT_NE(lignes[0].find("INFO"), std::string::npos);
  }
}

// Avahi resolves a service once per interface and protocol: on a dual-stack network the
// resolution holding only a link-local IPv6 address often comes first.
TEST(Decouvrir, NoUsableAddressIsJudgedAtTheEndOfTheBrowse) {
  // Resolutions of one full name are judged together after the browse. A usable resolution wins
  // whichever order it came in, and only a name that never had one gets a line, built from its
  // latest address list. A usable address under another name does not rescue it.
  const auto lien_local = v6({0xfe, 0x80}, {0x01}, 2);
  const auto lan = AdresseIp::v4(192, 168, 1, 20);
  const std::string salon = "Salon._zolt-server._tcp.local.";
  const std::string cuisine = "Cuisine._zolt-server._tcp.local.";
  struct Cas {
    const char* nom;
    std::vector<ServiceResolu> resolutions;
    std::vector<std::string> urls;
    std::vector<std::string> lignes;  // serveur_zolt_sans_adresse_utilisable, in order
  };
  const std::vector<Cas> cas = {
      {"link-local first, then usable",
       {service(salon, {lien_local}), service(salon, {lien_local, lan})},
       {"http://192.168.1.20:8888"},
       {}},
      {"usable first, then link-local only",
       {service(salon, {lan}), service(salon, {lien_local})},
       {"http://192.168.1.20:8888"},
       {}},
      {"port 0 first, then usable",
       {service(salon, {lan}, 0), service(salon, {lan})},
       {"http://192.168.1.20:8888"},
       {}},
      {"never usable: one line, the latest list",
       {service(salon, {lien_local}), service(salon, {lien_local, AdresseIp::v4(0, 0, 0, 0)})},
       {},
       {"service=\"Salon._zolt-server._tcp.local.\" adresses=[fe80::1, 0.0.0.0]"}},
      {"another service's address does not count",
       {service(cuisine, {lien_local}), service(salon, {lan})},
       {"http://192.168.1.20:8888"},
       {"service=\"Cuisine._zolt-server._tcp.local.\" adresses=[fe80::1]"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::CaptureJournal journal;
    Scenario s;
    for (const auto& r : c.resolutions) s.evenements.push_back(resolu(r));
    auto r = lancer(s);
    ASSERT_TRUE(r.ok());
    std::vector<std::string> urls;
    for (const auto& t : r.valeur()) urls.push_back(t.url);
    EXPECT_EQ(urls, c.urls);
    std::vector<std::string> lignes;
    for (const auto& l : avec(journal.lignes(), "serveur_zolt_sans_adresse_utilisable")) {
      // Cutting at "service=" drops the varying log prefix, so the comparison covers only the
      // stable part.
      lignes.push_back(l.substr(l.find("service=")));
    }
    EXPECT_EQ(lignes, c.lignes);
  }
}

TEST(Decouvrir, NameUndoesThreeEscapesInSequence) {
  struct Cas {
    std::string complet, nom;
  };
  const std::vector<Cas> cas = {
      {"Salon\\032de\\032Marc._zolt-server._tcp.local.", "Salon de Marc"},
      {"Bureau\\.2._zolt-server._tcp.local.", "Bureau.2"},
      {"A\\\\B._zolt-server._tcp.local.", "A\\B"},
      {"Caf\\195\\169._zolt-server._tcp.local.", "Caf\\195\\169"},
      {"Cuisine d'été._zolt-server._tcp.local.", "Cuisine d'été"},
      {"Mot\\\\032._zolt-server._tcp.local.", "Mot\\ "},
      {"Salon.._zolt-server._tcp.local.", "Salon"},
      {"_zolt-server._tcp.local.", ""},
      {"Salon\\032A._zolt-server._tcp.example.org.", "Salon A._zolt-server._tcp.example.org."},
      {"Salon._zolt-server._tcp.local", "Salon._zolt-server._tcp.local"},
  };
  for (const auto& c : cas) EXPECT_EQ(nom_affiche(c.complet), c.nom) << c.complet;
}

TEST(Decouvrir, BrowserEscapesAndNameUnescapeMeet) {
  struct Cas {
    std::string etiquette, echappee;
  };
  const std::vector<Cas> cas = {
      {"Salon de Marc", "Salon\\032de\\032Marc"}, {"Bureau.2", "Bureau\\.2"},    {"A\\B", "A\\\\B"},
      {"cuisine d'été", "cuisine\\032d'été"},     {"tab\there", "tab\\009here"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(dnssd::echapper_etiquette(c.etiquette), c.echappee);
    // Control bytes stay escaped in the name; the rest comes back as announced.
    if (c.etiquette.find('\t') == std::string::npos) {
      EXPECT_EQ(nom_affiche(c.echappee + "." + kType), c.etiquette);
    }
  }
}

// From one resolution, the name is unescaped, the host loses its trailing dots, the version is
// trimmed and the key keeps the raw full name. Exactly one serveur_zolt_trouve line is logged.
TEST(Decouvrir, ResolvedServiceFields) {
  test::CaptureJournal journal;
  auto s = service("Salon\\032de\\032Marc._zolt-server._tcp.local.", {AdresseIp::v4(127, 0, 0, 1)});
  s.hote = "marc-mac.local..";
  auto trouve = serveur_de(s);
  ASSERT_TRUE(trouve);
  EXPECT_EQ(*trouve, (ServeurTrouve{"Salon de Marc", "http://127.0.0.1:8888", "marc-mac.local",
                                    "2.1", "Salon\\032de\\032Marc._zolt-server._tcp.local."}));
  auto lignes = journal.lignes();
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_TRUE(lignes[0].ends_with(
      "zolt_widget::decouverte: serveur_zolt_trouve nom=Salon de Marc url=http://127.0.0.1:8888"))
      << lignes[0];
}

// The TXT key matches whatever its case, and the first of two version entries wins. An empty,
// blank or absent value gives no version, as does a missing key.
TEST(Decouvrir, VersionIsTheTrimmedTextOfTheTxtProperty) {
  struct Cas {
    std::vector<dnssd::ProprieteTxt> txt;
    std::optional<std::string> version;
  };
  const std::vector<Cas> cas = {
      {{{"version", " 2.1 "}}, "2.1"},
      {{{"version", "\xc2\xa0\t2.1 beta\xe3\x80\x80\n"}}, "2.1 beta"},
      {{{"version", "   "}}, std::nullopt},
      {{{"version", ""}}, std::nullopt},
      {{{"version", std::nullopt}}, std::nullopt},
      {{{"autre", "1"}}, std::nullopt},
      {{}, std::nullopt},
      {{{"Version", "3"}}, "3"},
      {{{"version", "1"}, {"version", "2"}}, "1"},
      {{{"version", "2.\xff"}}, std::nullopt},
      {{{"version", "é"}}, "é"},
  };
  for (const auto& c : cas) {
    auto s = service("Salon._zolt-server._tcp.local.", {AdresseIp::v4(10, 1, 2, 3)});
    s.txt = c.txt;
    auto trouve = serveur_de(s);
    ASSERT_TRUE(trouve);
    EXPECT_EQ(trouve->version, c.version) << (c.txt.empty() ? "" : c.txt[0].first);
  }
}

// Two resolutions share a key (the full name), so one entry remains, carrying the later address
// and version. The result is sorted, which puts Bureau before Salon.
TEST(Fusionner, OnePerKeyTheLastWins) {
  Scenario s;
  auto premier = service("Salon._zolt-server._tcp.local.", {AdresseIp::v4(192, 168, 1, 20)});
  auto second = service("Salon._zolt-server._tcp.local.", {AdresseIp::v4(192, 168, 1, 30)});
  second.txt = {{"version", "2.2"}};
  s.evenements.push_back(resolu(premier));
  s.evenements.push_back(
      resolu(service("Bureau._zolt-server._tcp.local.", {AdresseIp::v4(10, 0, 0, 1)})));
  s.evenements.push_back(resolu(second));
  test::CaptureJournal journal;
  auto r = lancer(s);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.valeur().size(), 2u);
  EXPECT_EQ(r.valeur()[0].nom, "Bureau");
  EXPECT_EQ(r.valeur()[1].url, "http://192.168.1.30:8888");
  EXPECT_EQ(r.valeur()[1].version, "2.2");
  // Every resolution is logged, the repeated one too.
  EXPECT_EQ(avec(journal.lignes(), "serveur_zolt_trouve").size(), 3u);
}

TEST(Fusionner, SortsByUnicodeLowerCaseNameThenUrlThenKey) {
  auto serveur = [](std::string nom, std::string url, std::string cle) {
    return ServeurTrouve{std::move(nom), std::move(url), "h", std::nullopt, std::move(cle)};
  };
  struct Cas {
    std::string nom;
    std::vector<ServeurTrouve> arrivees;
    std::vector<std::string> cles;
  };
  const std::vector<Cas> cas = {
      {"case does not separate",
       {serveur("beta", "http://10.0.0.1:1", "b"), serveur("alpha", "http://10.0.0.3:1", "a1"),
        serveur("Alpha", "http://10.0.0.2:1", "a2")},
       {"a2", "a1", "b"}},
      {"non-ASCII letters lower-case too",
       {serveur("Élise", "http://10.0.0.2:1", "E"), serveur("élise", "http://10.0.0.1:1", "e"),
        serveur("Zoé", "http://10.0.0.9:1", "z"), serveur("alpha", "http://10.0.0.9:1", "a")},
       {"a", "z", "e", "E"}},
      {"equal name and url keep the key order",
       {serveur("Salon", "http://10.0.0.1:1", "k2"), serveur("salon", "http://10.0.0.1:1", "k1"),
        serveur("SALON", "http://10.0.0.1:1", "k3")},
       {"k1", "k2", "k3"}},
      {"urls compare byte by byte",
       {serveur("S", "http://10.0.0.10:1", "x"), serveur("S", "http://10.0.0.9:1", "y"),
        serveur("S", "http://[fd00::1]:1", "z")},
       {"x", "y", "z"}},
  };
  for (const auto& c : cas) {
    std::vector<std::string> cles;
    for (const auto& s : fusionner(c.arrivees)) cles.push_back(s.cle);
    EXPECT_EQ(cles, c.cles) << c.nom;
  }
}

// Keys come out in a fixed order, a missing version becomes null, the backslashes of the key are
// doubled by JSON escaping, and an empty list gives [].
TEST(Json, KeysInOrderAndNullVersion) {
  std::vector<ServeurTrouve> liste = {
      {"Salon de Marc", "http://[fd00::5]:8888", "marc.local", "2.1",
       "Salon\\032de\\032Marc._zolt-server._tcp.local."},
      {"Bureau", "http://10.0.0.1:80", "bureau.local", std::nullopt,
       "Bureau._zolt-server._tcp.local."},
  };
  EXPECT_EQ(en_json(liste).dump(),
            R"([{"nom":"Salon de Marc","url":"http://[fd00::5]:8888","hote":"marc.local",)"
            R"("version":"2.1","cle":"Salon\\032de\\032Marc._zolt-server._tcp.local."},)"
            R"({"nom":"Bureau","url":"http://10.0.0.1:80","hote":"bureau.local","version":null,)"
            R"("cle":"Bureau._zolt-server._tcp.local."}])");
  EXPECT_EQ(en_json(std::vector<ServeurTrouve>{}).dump(), "[]");
}

// The first of several equally long zero runs is compressed: 2001:db8:0:0:1:0:0:1 becomes
// 2001:db8::1:0:0:1. A single zero group stays as written, hex digits are lower-case with leading
// zeros dropped, and only the ::ffff: prefix switches to a dotted tail, so ::a00:1 stays in hex.
TEST(Adresses, Ipv6TextForm) {
  struct Cas {
    AdresseIp adresse;
    std::string texte;
  };
  const std::vector<Cas> cas = {
      {v6({}, {}), "::"},
      {v6({}, {0x01}), "::1"},
      {v6({0x20, 0x01, 0x0d, 0xb8}, {0x00, 0x01}), "2001:db8::1"},
      {v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, {}), "2001:db8:0:1::1"},
      {v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, {}), "2001:db8::1:0:0:1"},
      {v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, {}),
       "2001:db8:0:1:1:1:1:1"},
      {v6({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x0A, 0xBC}, {0x0d, 0xef}), "fe80::abc:0:0:def"},
      {v6({}, {0xff, 0xff, 10, 0, 0, 1}), "::ffff:10.0.0.1"},
      {v6({}, {10, 0, 0, 1}), "::a00:1"},
      {AdresseIp::v4(192, 168, 1, 5), "192.168.1.5"},
  };
  for (const auto& c : cas) EXPECT_EQ(texte_adresse(c.adresse), c.texte);
}

}  // namespace
}  // namespace zolt::decouverte
