/*
 * Checks server choice: normalising an entered address, storing the chosen address and optional
 * service key in config.json, and opening the chooser by hiding the full window, showing and
 * focusing main and sending an event to the page. Storage tests compare the file byte for byte, so
 * key order and spacing matter, and one test reads the file concurrently to check the address and
 * key always change together. A flag in AppState, set at each opening and taken once by the page,
 * lets the chooser open even when main does not exist yet. Fake window and application subclasses
 * that throw on one chosen request show that a single failure stops none of the other steps.
 */
#include "serveur/choix_serveur.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "application_factice.hpp"
#include "env_temp.hpp"
#include "socle/etat.hpp"

namespace zolt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(AdresseCompleteDe, TrimsSlashesAndAddsTheScheme) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"", "http://"},
      {"  \t\n", "http://"},
      {"/", "http://"},
      {" /// ", "http://"},
      {"192.168.1.20:8888// ", "http://192.168.1.20:8888"},
      {"  http://zolt.local:8888/  ", "http://zolt.local:8888"},
      {"https://zolt.local:8443", "https://zolt.local:8443"},
      {"HTTPS://zolt.local:8443", "http://HTTPS://zolt.local:8443"},
      {"Http://zolt.local", "http://Http://zolt.local"},
      {"http", "http"},
      {"htt", "http://htt"},
      {"httpbin:80", "httpbin:80"},
      {"[::1]:8888/", "http://[::1]:8888"},
      // Only the slashes go once the blanks are trimmed.
      {"zolt.local /", "http://zolt.local "},
      {"zolt.local/ /", "http://zolt.local/ "},
      // Unicode white space, not only ASCII; a zero-width space is not blank.
      {"\u00A0\u3000zolt.local\u2003\u2029", "http://zolt.local"},
      {"\u0085zolt.local\u202F/", "http://zolt.local\u202F"},
      {"\u200Bzolt.local", "http://\u200Bzolt.local"},
  };
  for (const auto& [entree, attendu] : cas) {
    // Guillemets make leading and trailing blanks visible in the failure message.
    EXPECT_EQ(adresse_complete_de(entree), attendu) << "« " << entree << " »";
  }
}

class RetenirServeur : public ::testing::Test {
 protected:
  void poser(const std::string& texte) {
    fs::create_directories(env.dossier());
    // Binary mode writes the bytes exactly as given, even when they are not valid JSON.
    std::ofstream(env.dossier() / "config.json", std::ios::binary) << texte;
  }
  std::string contenu() {
    std::ifstream f(env.dossier() / "config.json", std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  test::EnvTemp env;
};

// Without a key the stored server_cle goes away while unknown fields stay; the file is written
// back with keys sorted and no spaces.
TEST_F(RetenirServeur, WithoutKeyRemovesTheStoredKeyAndKeepsTheRest) {
  poser(R"({"server_cle":"Salon._zolt-server._tcp.local.","mini_epingle":false,)"
        R"("server_url":"http://old:8888","inconnue":[1,{"b":2}],"full_mode":true})");
  retenir_serveur("http://192.168.1.20:8888", std::nullopt);
  EXPECT_EQ(contenu(), R"({"full_mode":true,"inconnue":[1,{"b":2}],"mini_epingle":false,)"
                       R"("server_url":"http://192.168.1.20:8888"})");
}

// The address is stored exactly as passed, blanks and trailing slash included; the quotes in the
// key come out escaped as JSON requires.
TEST_F(RetenirServeur, WithKeyReplacesBothKeysAndStoresTheAddressAsGiven) {
  poser(R"({"server_cle":"Ancien._zolt-server._tcp.local.","server_url":"http://old"})");
  retenir_serveur(" http://Bureau.local:8888/ ", "Bureau \"2\"._zolt-server._tcp.local.");
  EXPECT_EQ(contenu(), R"({"server_cle":"Bureau \"2\"._zolt-server._tcp.local.",)"
                       R"("server_url":" http://Bureau.local:8888/ "})");
}

// Content that does not parse is replaced rather than merged, so only server_url remains.
TEST_F(RetenirServeur, FileThatIsNotJsonHoldsTheAddressAlone) {
  poser("{\"server_cle\":\"x\",");
  retenir_serveur("http://zolt.local:8888", std::nullopt);
  EXPECT_EQ(contenu(), R"({"server_url":"http://zolt.local:8888"})");
}

TEST_F(RetenirServeur, MissingFileAndFolderAreCreated) {
  retenir_serveur("http://zolt.local:8888", "Salon._zolt-server._tcp.local.");
  EXPECT_EQ(
      contenu(),
      R"({"server_cle":"Salon._zolt-server._tcp.local.","server_url":"http://zolt.local:8888"})");
}

// A file stands where the config folder should be: the call returns without throwing and the file
// is left as it was.
TEST_F(RetenirServeur, FolderThatCannotBeCreatedLeavesNothing) {
  fs::create_directories(env.data());
  std::ofstream(env.dossier()) << "a file where the folder should be";
  retenir_serveur("http://zolt.local:8888", "Salon._zolt-server._tcp.local.");
  EXPECT_TRUE(fs::is_regular_file(env.dossier()));
}

// Readers never see a key beside an address it does not belong to.
TEST_F(RetenirServeur, BothKeysChangeInOneRewrite) {
  // Starting from the key-and-address pair means the first alternating write already changes both
  // fields.
  retenir_serveur("http://salon:8888", "Salon._zolt-server._tcp.local.");
  std::atomic<bool> fini{false};
  std::atomic<int> melanges{0};
  std::thread lecteur([&] {
    while (!fini) {
      auto o = json::parse(contenu(), nullptr, false);
      // Reads that do not parse into an object are skipped; only a parsed object whose fields
      // disagree counts.
      if (o.is_discarded() || !o.is_object()) continue;
      bool salon = o.value("server_url", "") == "http://salon:8888";
      // The key must be present exactly when the address is the salon one; any other pairing
      // counts as a mix.
      if (salon != o.contains("server_cle")) ++melanges;
    }
  });
  // 600 writes alternating between the two states while the reader polls.
  for (int i = 0; i < 300; ++i) {
    retenir_serveur("http://salon:8888", "Salon._zolt-server._tcp.local.");
    retenir_serveur("http://192.168.1.20:8888", std::nullopt);
  }
  fini = true;
  lecteur.join();
  EXPECT_EQ(melanges, 0);
}

// A window whose requests can fail as a real one may: the request is made,
// then throws.
class FenetreCapricieuse : public test::FenetreFactice {
 public:
  // panne_ names the one request that throws; the base call runs first, so the request is recorded
  // and the state changed before the throw.
  FenetreCapricieuse(std::string label, bool visible, std::string panne)
      : FenetreFactice(demande(std::move(label), visible)), panne_(std::move(panne)) {}
  void masquer() override {
    FenetreFactice::masquer();
    echouer("masquer");
  }
  void afficher() override {
    FenetreFactice::afficher();
    echouer("afficher");
  }
  void donner_focus() override {
    FenetreFactice::donner_focus();
    echouer("donner_focus");
  }

 private:
  static coquille::DemandeFenetre demande(std::string label, bool visible) {
    coquille::DemandeFenetre d;
    d.config.label = std::move(label);
    d.config.visible = visible;
    return d;
  }
  void echouer(const std::string& quoi) {
    if (quoi == panne_) throw std::runtime_error(quoi + " en panne");
  }
  std::string panne_;
};

class ApplicationCapricieuse : public test::ApplicationFactice {
 public:
  using ApplicationFactice::ApplicationFactice;
  // Looks windows up in its own map, so tests can install FenetreCapricieuse objects in place of
  // the base fakes.
  std::shared_ptr<coquille::Fenetre> fenetre(std::string_view label) const override {
    auto it = fenetres.find(std::string(label));
    return it == fenetres.end() ? nullptr : it->second;
  }
  void emettre(const std::string& nom, const json& charge) override {
    // The event is recorded before the throw, so it counts even when emettre fails.
    ApplicationFactice::emettre(nom, charge);
    if (panne == "emettre") throw std::runtime_error("emettre en panne");
  }
  std::map<std::string, std::shared_ptr<FenetreCapricieuse>> fenetres;
  std::string panne;
};

class OuvrirChoixServeur : public ::testing::Test {
 protected:
  // Registers the shared state so ouvrir_choix_serveur can reach the flag through the application.
  OuvrirChoixServeur() { app.gerer(etat); }
  std::shared_ptr<test::FenetreFactice> ajouter(const std::string& label, bool visible) {
    coquille::ConfigFenetre c;
    c.label = label;
    c.visible = visible;
    return app.ajouter_fenetre(c);
  }
  // What the page's question `choix_serveur_demande` does with the flag.
  bool demande() { return etat->choix_demande.exchange(false); }

  boost::asio::io_context ctx;
  test::ApplicationFactice app{ctx.get_executor()};
  std::shared_ptr<AppState> etat = std::make_shared<AppState>(nullptr, "http://localhost:8888");
};

// full is hidden, main shown then focused in that order, and one choisir-serveur event goes out
// with a null payload.
TEST_F(OuvrirChoixServeur, HidesFullShowsMainAndAsksThePage) {
  auto full = ajouter("full", true);
  auto main = ajouter("main", false);
  ouvrir_choix_serveur(app);
  EXPECT_FALSE(full->visible);
  EXPECT_EQ(full->requetes(), std::vector<std::string>{"masquer"});
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focus);
  EXPECT_EQ(main->requetes(), (std::vector<std::string>{"afficher", "donner_focus"}));
  ASSERT_EQ(app.evenements.size(), 1u);
  EXPECT_EQ(app.evenements[0].first, "choisir-serveur");
  EXPECT_TRUE(app.evenements[0].second.is_null());
  // The flag answers the page's next start once.
  EXPECT_TRUE(demande());
  EXPECT_FALSE(demande());
}

// With no main window nothing is shown and no event is sent; only the flag is left for the page's
// next start.
TEST_F(OuvrirChoixServeur, WithoutMainOnlyTheFlagWaits) {
  auto full = ajouter("full", true);
  ouvrir_choix_serveur(app);
  EXPECT_FALSE(full->visible);
  EXPECT_TRUE(app.evenements.empty());
  EXPECT_TRUE(demande());
}

// Two openings send two events, but the flag is a single bool: the first demande takes it, the
// second finds it false.
TEST_F(OuvrirChoixServeur, WithoutFullMainStillOpensTheChooser) {
  auto main = ajouter("main", true);
  ouvrir_choix_serveur(app);
  EXPECT_TRUE(main->focus);
  EXPECT_EQ(app.evenements.size(), 1u);
  ouvrir_choix_serveur(app);
  EXPECT_EQ(app.evenements.size(), 2u);
  EXPECT_TRUE(demande());
  EXPECT_FALSE(demande());
}

// Each window request and the event fail on their own: what comes after still
// happens.
TEST(OuvrirChoixServeurEnPanne, OneFailureStopsNothingElse) {
  // Each of the four requests fails in turn: full still ends hidden, main still gets both
  // requests, one event is recorded and the flag is set.
  for (std::string panne : {"masquer", "afficher", "donner_focus", "emettre"}) {
    boost::asio::io_context ctx;
    ApplicationCapricieuse app(ctx.get_executor());
    auto etat = std::make_shared<AppState>(nullptr, "http://localhost:8888");
    app.gerer(etat);
    app.panne = panne;
    auto full = std::make_shared<FenetreCapricieuse>("full", true, panne);
    auto main = std::make_shared<FenetreCapricieuse>("main", false, panne);
    app.fenetres = {{"full", full}, {"main", main}};
    EXPECT_NO_THROW(ouvrir_choix_serveur(app)) << panne;
    // masquer throws only after the base hid the window, so full is hidden even when masquer is
    // the failing request.
    EXPECT_FALSE(full->visible) << panne;
    EXPECT_EQ(main->requetes(), (std::vector<std::string>{"afficher", "donner_focus"})) << panne;
    EXPECT_EQ(app.evenements.size(), 1u) << panne;
    EXPECT_TRUE(etat->choix_demande.load()) << panne;
  }
}

}  // namespace
}  // namespace zolt
