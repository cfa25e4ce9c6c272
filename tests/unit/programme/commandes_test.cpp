/*
 * Tests the command dispatcher by building a call with a name and JSON arguments and handing it to
 * distribuer. The call goes to a fake application that manages a shared AppState, and the test
 * waits on a promise that the call's reply callback fulfils. The cases cover unknown names,
 * reading and storing the server address, zone selection, a one-shot chooser flag, and the
 * local-server option as a settings key and a ticked menu box. They also check log lines, events
 * sent to the page, and the typed argument readers with their error texts.
 */
#include "programme/commandes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "application_factice.hpp"
#include "capture_journal.hpp"
#include "env_temp.hpp"
#include "runtime.hpp"
#include "socle/etat.hpp"
#include "socle/etats_menus.hpp"

namespace zolt::commandes {
namespace {

using nlohmann::json;

// Holds what the reply callback received: the success flag and the JSON value, which is either a
// result or an error text.
struct Reponse {
  bool ok;
  json valeur;
};

class Commandes : public ::testing::Test {
 protected:
  // The fake application runs on the runtime's executor and is given the state, so dispatched
  // commands can reach AppState. The starting address is the one the address tests compare
  // against.
  Commandes() {
    app_ = std::make_shared<test::ApplicationFactice>(rt_.executor());
    etat_ = std::make_shared<AppState>(nullptr, "http://127.0.0.1:8888");
    app_->gerer(etat_);
  }

  // Sends one call as if it came from the embedded main view, then blocks until the reply arrives.
  // The promise is shared with the callback so it outlives this frame if the reply is late. A
  // five-second timeout records a failure, but get() still waits for the reply.
  Reponse appeler(const std::string& nom, json args = json::object()) {
    auto promesse = std::make_shared<std::promise<Reponse>>();
    auto futur = promesse->get_future();
    coquille::Appel appel;
    appel.nom = nom;
    appel.arguments = std::move(args);
    appel.fenetre = appel.vue = "main";
    appel.origine = coquille::Origine::Embarquee;
    appel.reponse = coquille::Reponse(nom, [promesse](bool ok, json v) {
      promesse->set_value({ok, std::move(v)});
    });
    distribuer(*app_, std::move(appel));
    EXPECT_EQ(futur.wait_for(std::chrono::seconds(5)), std::future_status::ready) << nom;
    return futur.get();
  }

  // Reads the stored zone through try_read, dereferencing the guard directly. It is called only
  // between commands, when no task holds the lock.
  std::optional<std::int64_t> zone() { return **etat_->zone.try_read(); }

  test::EnvTemp env_;
  std::shared_ptr<AppState> etat_;
  std::shared_ptr<test::ApplicationFactice> app_;
  runtime::Runtime rt_{2, 1};  // last: stops before the state its tasks use
};

TEST_F(Commandes, UnknownNamesAreRejectedByName) {
  // The case and trailing-space variants show that names must match exactly. The error text
  // repeats the name as given, even when it is empty.
  for (std::string nom : {"get_Server_url", "GET_SERVER_URL", "nope", "", "get_server_url "}) {
    auto r = appeler(nom);
    EXPECT_FALSE(r.ok) << nom;
    EXPECT_EQ(r.valeur, json("commande inconnue : " + nom));
  }
}

TEST_F(Commandes, GetServerUrlAnswersTheCurrentAddress) {
  auto r = appeler("get_server_url", {{"ignored", 1}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.valeur, "http://127.0.0.1:8888");
}

TEST_F(Commandes, SelectZoneStoresAnyIntegerAndRejectsTheRest) {
  struct Cas {
    json args;
    bool ok;
    std::optional<std::int64_t> zone;
  };
  // Only a JSON integer that fits in int64 is stored. A numeric string, a float, null, a missing
  // key and 2^63 (one past the int64 maximum) are all refused. The rows run in order on one state,
  // so the last row checks the 3 left by the row before it.
  const Cas cas[] = {
      {{{"zoneId", "12"}}, false, std::nullopt},
      {{{"zoneId", 1.5}}, false, std::nullopt},
      {json::object(), false, std::nullopt},
      {{{"zoneId", nullptr}}, false, std::nullopt},
      {{{"zoneId", 9223372036854775808ULL}}, false, std::nullopt},
      {{{"zoneId", 0}}, true, 0},
      {{{"zoneId", -5}}, true, -5},
      {{{"zoneId", 3}, {"other", "x"}}, true, 3},
      {{{"zoneId", "4"}}, false, 3},  // a refused call leaves the zone as it was
  };
  for (const auto& c : cas) {
    auto r = appeler("select_zone", c.args);
    EXPECT_EQ(r.ok, c.ok) << c.args.dump();
    // An accepted zone answers null, and a refusal names both the argument and the command.
    if (r.ok) {
      EXPECT_EQ(r.valeur, nullptr);
    } else {
      std::string texte = r.valeur.get<std::string>();
      EXPECT_NE(texte.find("zoneId"), std::string::npos) << texte;
      EXPECT_NE(texte.find("select_zone"), std::string::npos) << texte;
    }
    EXPECT_EQ(zone(), c.zone) << c.args.dump();
  }
}

TEST_F(Commandes, ChooserRequestIsReportedOnce) {
  // The flag reads true on the first call and false on the second, so reading it also clears it.
  etat_->choix_demande = true;
  EXPECT_EQ(appeler("choix_serveur_demande").valeur, true);
  EXPECT_EQ(appeler("choix_serveur_demande").valeur, false);
}

TEST_F(Commandes, StartServerOptionReadsTheSettings) {
  // With no settings file the option reads false. Writing the file flips the answer, so the file
  // is read again on each call.
  EXPECT_EQ(appeler("get_demarrer_serveur_local").valeur, false);
  std::filesystem::create_directories(env_.dossier());
  std::ofstream(env_.dossier() / "config.json") << R"({"demarrer_serveur_local":true})";
  EXPECT_EQ(appeler("get_demarrer_serveur_local").valeur, true);
}

// Returns the settings file's raw text, or an empty string when the file is missing, so tests can
// compare the exact saved output.
std::string reglages_lus(const test::EnvTemp& env) {
  std::ifstream f(env.dossier() / "config.json");
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST_F(Commandes, SetServerUrlNormalisesStoresAndDropsTheKey) {
  std::filesystem::create_directories(env_.dossier());
  std::ofstream(env_.dossier() / "config.json") << R"({"full_mode":true,"server_cle":"Salon"})";
  auto r = appeler("set_server_url", {{"url", "  not a url/ "}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.valeur, "http://not a url");
  EXPECT_EQ(**etat_->server_url.try_read(), "http://not a url");
  EXPECT_EQ(reglages_lus(env_), R"({"full_mode":true,"server_url":"http://not a url"})");
  // No page of ours made it: the page hears of it.
  using Evenements = decltype(app_->evenements);
  EXPECT_EQ(app_->evenements, (Evenements{{"nouveau-serveur", "http://not a url"}}));
}

TEST_F(Commandes, ChoisirServeurAdoptsOrRefusesAnAddress) {
  struct Cas {
    json args;
    bool ok;
    std::string reponse;
    std::string reglages;  // the settings file afterwards: the saved mode applied again
    std::string journal;   // the first log line, without its timestamp
  };
  // Each row starts from the same address in a fresh temporary environment. A refused address
  // leaves no settings file (empty text) and logs nothing. A non-string url is refused with no
  // fixed reply text, so only ok is checked for it. On success the file gets full_mode false, and
  // gets server_cle only when cle is given.
  const Cas cas[] = {
      {{{"url", "127.0.0.1:8888"}},
       true,
       "http://127.0.0.1:8888",
       R"({"full_mode":false,"server_url":"http://127.0.0.1:8888"})",
       " INFO zolt_widget: serveur_choisi server_url=http://127.0.0.1:8888 cle=None"},
      {{{"url", " http://salon.local:8888/ "}, {"cle", "Salon._zolt-server._tcp.local."}},
       true,
       "http://salon.local:8888",
       R"({"full_mode":false,"server_cle":"Salon._zolt-server._tcp.local.",)"
       R"("server_url":"http://salon.local:8888"})",
       " INFO zolt_widget: serveur_choisi server_url=http://salon.local:8888 "
       "cle=Some(\"Salon._zolt-server._tcp.local.\")"},
      {{{"url", ""}, {"cle", nullptr}}, false, "adresse illisible : ", "", ""},
      {{{"url", " http://exa mple/ "}}, false, "adresse illisible :  http://exa mple/ ", "", ""},
      {{{"url", 8888}}, false, "", "", ""},
  };
  for (const auto& c : cas) {
    test::EnvTemp env;
    **etat_->server_url.try_write() = "http://127.0.0.1:8888";
    test::CaptureJournal journal;
    auto r = appeler("choisir_serveur", c.args);
    auto lignes = journal.lignes();
    EXPECT_EQ(r.ok, c.ok) << c.args.dump();
    // An empty expected reply on a refused row means the refusal text is not fixed, so it is
    // skipped.
    if (c.ok || !c.reponse.empty()) {
      EXPECT_EQ(r.valeur, c.reponse) << c.args.dump();
    }
    EXPECT_EQ(reglages_lus(env), c.reglages) << c.args.dump();
    // The stored address changes only when the call succeeds.
    EXPECT_EQ(**etat_->server_url.try_read(), c.ok ? c.reponse : "http://127.0.0.1:8888");
    EXPECT_TRUE(app_->evenements.empty()) << "the page that chose takes the answer";
    if (c.journal.empty()) {
      EXPECT_TRUE(lignes.empty()) << c.args.dump();
    } else {
      ASSERT_FALSE(lignes.empty()) << c.args.dump();
      EXPECT_EQ(lignes[0], c.journal);
    }
  }
}

TEST_F(Commandes, StartServerOptionIsStoredTickedAndLogged) {
  auto element = coquille::ElementMenu::creer_case(
      "demarrer_serveur", "Démarrer le serveur Zolt s'il ne tourne pas", true, false);
  ASSERT_TRUE(element);
  // Once the checkbox is registered with the application, set_demarrer_serveur_local can tick it.
  app_->gerer(std::make_shared<CaseDemarrageServeur>(CaseDemarrageServeur{element.valeur()}));
  test::CaptureJournal journal;
  auto r = appeler("set_demarrer_serveur_local", {{"actif", true}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.valeur, nullptr);
  EXPECT_EQ(reglages_lus(env_), R"({"demarrer_serveur_local":true})");
  EXPECT_TRUE(element.valeur()->coche());
  EXPECT_EQ(appeler("get_demarrer_serveur_local").valeur, true);
  auto lignes = journal.lignes();
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_EQ(lignes[0], " INFO zolt_widget: option_demarrer_serveur_local actif=true");

  // The string "false" is not a JSON boolean, so the call is refused and the box stays ticked.
  auto refus = appeler("set_demarrer_serveur_local", {{"actif", "false"}});
  EXPECT_FALSE(refus.ok);
  EXPECT_TRUE(element.valeur()->coche());
}

TEST(ArgumentsDeCommande, TypesAndRanges) {
  // n is 2^31, one past the int32 maximum, and m is the int32 minimum. lire_i32 takes m and
  // refuses n, while lire_i64 takes n. The text readers refuse a boolean, and the optional one
  // treats both null and a missing key as empty.
  json a = {{"n", 2147483648LL}, {"m", -2147483648LL}, {"b", true}, {"t", "x"}, {"z", nullptr}};
  EXPECT_FALSE(lire_i32(a, "n", "set_volume"));
  EXPECT_EQ(lire_i32(a, "m", "set_volume").valeur(), -2147483648LL);
  EXPECT_EQ(lire_i64(a, "n", "c").valeur(), 2147483648LL);
  EXPECT_TRUE(lire_bool(a, "b", "c").valeur());
  EXPECT_FALSE(lire_bool(a, "t", "c"));
  EXPECT_FALSE(lire_texte(a, "b", "c"));
  EXPECT_FALSE(lire_texte(a, "absent", "c"));
  EXPECT_EQ(lire_texte_optionnel(a, "z", "c").valeur(), std::nullopt);
  EXPECT_EQ(lire_texte_optionnel(a, "absent", "c").valeur(), std::nullopt);
  EXPECT_EQ(lire_texte_optionnel(a, "t", "c").valeur(), "x");
  EXPECT_FALSE(lire_texte_optionnel(a, "b", "c"));
  // The error text names the argument and the command, then gives the parser's own type message.
  EXPECT_EQ(lire_i64(a, "t", "select_zone").erreur(),
            "argument t de la commande select_zone invalide : invalid type: string \"x\", "
            "expected i64");
}

}  // namespace
}  // namespace zolt::commandes
