// The follow loop and the remote-command executor against the fake Zolt server on loopback.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "application_factice.hpp"
#include "capture_journal.hpp"
#include "centre_factice.hpp"
#include "lecture/centre_multimedia.hpp"
#include "socle/etat.hpp"
#include "suite_fake.hpp"

namespace zolt::centre_multimedia {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using mpris::CommandeDistante;
using mpris::StatutCommande;
using test::CentreFactice;
using test::executer;
using test::FakeServeur;
using namespace std::chrono_literals;

class Multimedia : public test::SuiteAvecFake {
 protected:
  void SetUp() override {
    SuiteAvecFake::SetUp();
    etat_ = std::make_shared<AppState>(client_, fake_->url());
    app_->gerer(etat_);
  }

  void choisir_zone(std::int64_t z) { *etat_->zone.try_write().value() = z; }
  void donnees(json zones) {
    fake().route({{"path", "/api/v1/widget/data"}, {"json", {{"zones", zones}}}});
  }
  std::size_t pochettes_demandees() {
    return fake().requests("GET", "/api/v1/library/artwork/*").size();
  }

  std::shared_ptr<http::Client> client_ = http::Client::creer().valeur();
  asio::io_context inutilise_;
  // Main thread: whoever calls.
  std::shared_ptr<test::ApplicationFactice> app_ =
      std::make_shared<test::ApplicationFactice>(inutilise_.get_executor());
  std::shared_ptr<AppState> etat_;
  std::shared_ptr<CentreFactice> centre_ = std::make_shared<CentreFactice>();
  std::chrono::steady_clock::time_point maintenant_{};
  Suivi suivi_{app_, centre_, [this] { return maintenant_; }};
};

json zone(std::int64_t id, const char* etat, std::int64_t position, json piste) {
  return {{"zone_id", id}, {"state", etat}, {"position_ms", position}, {"now_playing", piste}};
}
json piste(const char* titre, const char* pochette = "covers/a.jpg") {
  return {{"title", titre}, {"duration_ms", 300000}, {"cover_path", pochette}};
}

TEST_F(Multimedia, PremierePasseAnnonceLaZoneParDefautPuisSuitLaDerive) {
  // The default model: zone 1 plays "So What" at 83 s, with artwork.
  executer(suivi_.passe());
  ASSERT_TRUE(centre_->infos);
  EXPECT_EQ(centre_->infos->titre, "So What");
  EXPECT_EQ(centre_->infos->artiste, "Miles Davis");
  EXPECT_EQ(centre_->infos->album, "Kind of Blue");
  EXPECT_EQ(centre_->infos->duree_s, 562.0);
  EXPECT_EQ(centre_->infos->ecoule_s, 83.0);
  EXPECT_EQ(centre_->infos->vitesse, 1.0);
  ASSERT_TRUE(centre_->infos->illustration);
  EXPECT_EQ(centre_->etat, mpris::EtatLecture::EnLecture);
  EXPECT_EQ(pochettes_demandees(), 1u);
  auto appels = centre_->journal().size();

  // The server's position stays at 83 s: 2 s later it lags 2000 ms, not re-announced.
  maintenant_ += 2000ms;
  executer(suivi_.passe());
  EXPECT_EQ(centre_->journal().size(), appels);
  // Drift is measured from the announcement, not from the last pass: now 4001 ms.
  maintenant_ += 2001ms;
  executer(suivi_.passe());
  EXPECT_EQ(centre_->journal().size(), appels + 2);
  // Same address: the artwork comes from the cache, decoded again.
  EXPECT_EQ(pochettes_demandees(), 1u);
  EXPECT_EQ(centre_->decodees.size(), 2u);
  EXPECT_TRUE(centre_->infos->illustration);
  EXPECT_EQ(fake().requests("GET", "/api/v1/widget/data").size(), 3u);
}

TEST_F(Multimedia, PausePositionQuiBouge) {
  donnees({zone(2, "paused", 10000, piste("T"))});
  executer(suivi_.passe());
  ASSERT_TRUE(centre_->infos);
  EXPECT_EQ(centre_->infos->vitesse, 0.0);
  EXPECT_EQ(centre_->etat, mpris::EtatLecture::EnPause);
  auto appels = centre_->journal().size();

  // Paused: time passing is no drift, a moved position is.
  maintenant_ += 60s;
  executer(suivi_.passe());
  EXPECT_EQ(centre_->journal().size(), appels);
  donnees({zone(2, "paused", 12001, piste("T"))});
  executer(suivi_.passe());
  EXPECT_EQ(centre_->journal().size(), appels + 2);
  EXPECT_EQ(centre_->infos->ecoule_s, 12.001);
}

TEST_F(Multimedia, ZoneChoisieAbsenteEffaceUneSeuleFois) {
  executer(suivi_.passe());
  ASSERT_TRUE(centre_->infos);

  // The page's zone is unknown to the server: no fall-back to the default zone.
  choisir_zone(9);
  executer(suivi_.passe());
  EXPECT_FALSE(centre_->infos);
  EXPECT_EQ(centre_->etat, mpris::EtatLecture::Arrete);
  EXPECT_FALSE(suivi_.derniere_annonce());
  auto appels = centre_->journal().size();
  executer(suivi_.passe());
  EXPECT_EQ(centre_->journal().size(), appels);

  // Back to a zone with a track: announced again at once.
  choisir_zone(2);
  executer(suivi_.passe());
  ASSERT_TRUE(centre_->infos);
  EXPECT_EQ(centre_->etat, mpris::EtatLecture::EnPause);
}

TEST_F(Multimedia, RienAMontrerSansAnnoncePrecedente) {
  const json reponses[] = {
      {{"path", "/api/v1/widget/data"}, {"body", "pas du JSON"}},
      {{"path", "/api/v1/widget/data"}, {"status", 500}, {"json", {{"error", "boom"}}}},
      {{"path", "/api/v1/widget/data"},
       {"json", {{"zones", {zone(1, "playing", 0, piste("Recovering..."))}}}}},
      {{"path", "/api/v1/widget/data"}, {"json", {{"zones", json::array()}}}},
  };
  for (const auto& r : reponses) {
    fake().route(r);
    executer(suivi_.passe());
  }
  fake().down();
  executer(suivi_.passe());
  EXPECT_TRUE(centre_->journal().empty());
}

TEST_F(Multimedia, PochetteEnEchecPasRedemandee) {
  fake().route({{"path", "/api/v1/library/artwork/a.jpg"}, {"status", 404}});
  donnees({zone(1, "playing", 0, piste("Un"))});
  executer(suivi_.passe());
  ASSERT_TRUE(centre_->infos);
  EXPECT_FALSE(centre_->infos->illustration);
  EXPECT_EQ(pochettes_demandees(), 1u);

  // Another track with the same failed address: announced, the address not asked again.
  donnees({zone(1, "playing", 0, piste("Deux"))});
  executer(suivi_.passe());
  EXPECT_EQ(centre_->infos->titre, "Deux");
  EXPECT_EQ(pochettes_demandees(), 1u);

  // Another address replaces the cache; the failed one is asked again after it.
  donnees({zone(1, "playing", 0, piste("Trois", "b.jpg"))});
  executer(suivi_.passe());
  EXPECT_TRUE(centre_->infos->illustration);
  donnees({zone(1, "playing", 0, piste("Quatre"))});
  executer(suivi_.passe());
  EXPECT_EQ(pochettes_demandees(), 3u);
  EXPECT_FALSE(centre_->infos->illustration);
}

TEST_F(Multimedia, PochetteVideOuIndechiffrable) {
  fake().route({{"path", "/api/v1/library/artwork/vide.jpg"}, {"body", ""}});
  fake().route({{"path", "/api/v1/library/artwork/texte.jpg"}, {"body", "pas une image"}});
  donnees({zone(1, "playing", 0, piste("Un", "vide.jpg"))});
  executer(suivi_.passe());
  EXPECT_FALSE(centre_->infos->illustration);
  EXPECT_TRUE(centre_->decodees.empty());  // no bytes: nothing to decode

  donnees({zone(1, "playing", 0, piste("Deux", "texte.jpg"))});
  executer(suivi_.passe());
  donnees({zone(1, "playing", 0, piste("Trois", "texte.jpg"))});
  executer(suivi_.passe());
  EXPECT_FALSE(centre_->infos->illustration);
  // Bytes that do not decode stay cached and are decoded at each announcement.
  EXPECT_EQ(centre_->decodees, (std::vector<std::string>{"pas une image", "pas une image"}));
  EXPECT_EQ(pochettes_demandees(), 2u);
}

// Artwork above 8 MiB is given up as soon as that much has arrived, whether or not the server
// says its size.
TEST_F(Multimedia, PochetteTropGrandeAbandonneeEnCours) {
  constexpr std::int64_t Mi = 1024 * 1024;
  for (json longueur : {json(300 * Mi), json(nullptr)}) {
    SCOPED_TRACE(longueur.dump());
    fake().reset();
    fake().route({{"path", "/api/v1/library/artwork/*"},
                  {"mode", "stream"},
                  {"size", 300 * Mi},
                  {"contentLength", longueur}});
    // A new address each time: a failed one is not asked again.
    donnees({zone(
        1, "playing", 0,
        longueur.is_null() ? piste("Un", "sans-longueur.png") : piste("Deux", "geante.png"))});
    executer(suivi_.passe());
    ASSERT_TRUE(centre_->infos);
    EXPECT_FALSE(centre_->infos->illustration);
    // The stream ends with the transfer, far before its 300 MiB.
    json envoi;
    for (int i = 0; i < 500; ++i, std::this_thread::sleep_for(20ms)) {
      auto r = fake().requests("GET", "/api/v1/library/artwork/*");
      if (!r.empty() && r[0].value("streamEnded", false)) {
        envoi = r[0];
        break;
      }
    }
    ASSERT_TRUE(envoi.is_object()) << "the artwork stream did not end";
    EXPECT_LT(envoi["bytesSent"].get<std::int64_t>(), 16 * Mi);
  }
}

// The executor on a run time, fed by the fake centre's handlers.
class Executeur : public Multimedia {
 protected:
  void SetUp() override {
    Multimedia::SetUp();
    auto [tx, rx] = runtime::channel<Commande>();
    brancher_les_commandes(*centre_, std::move(tx));
    fin_ = asio::co_spawn(rt_.executor(), executeur(app_, std::move(rx), peremption_),
                          asio::use_future);
  }
  // Closes the channel and waits until every queued command was sent.
  void finir() {
    centre_->commandes.clear();
    ASSERT_EQ(fin_.wait_for(30s), std::future_status::ready);
  }
  void TearDown() override {
    if (fin_.valid()) finir();
  }

  std::chrono::steady_clock::duration peremption_ = http::kDelaiParDefaut;
  runtime::Runtime rt_{2, 1};
  std::future<void> fin_;
};

std::vector<std::string> commandes_recues(FakeServeur& f) {
  std::vector<std::string> r;
  for (const auto& q : f.requests("POST", "/api/v1/zones/*")) {
    r.push_back(q["path"].get<std::string>() + " " + q["body"].get<std::string>());
  }
  return r;
}

TEST_F(Executeur, UneCommandeApresLAutreDansLOrdre) {
  test::CaptureJournal journal;
  choisir_zone(1);
  fake().route({{"method", "POST"}, {"path", "/api/v1/zones/1/next"}, {"delayMs", 500}});
  EXPECT_EQ(centre_->declencher(CommandeDistante::Suivante), StatutCommande::Succes);
  EXPECT_EQ(centre_->declencher(CommandeDistante::Pause), StatutCommande::Succes);
  EXPECT_EQ(centre_->declencher(CommandeDistante::ChangerPosition, 61.5), StatutCommande::Succes);
  // While the first waits for its answer, the others wait in the channel.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(fake().requests("POST", "/api/v1/zones/*").size(), 1u);
  finir();
  EXPECT_EQ(commandes_recues(fake()),
            (std::vector<std::string>{"/api/v1/zones/1/next ", "/api/v1/zones/1/pause ",
                                      "/api/v1/zones/1/seek {\"position_ms\":61500}"}));
  EXPECT_EQ(journal.lignes(), (std::vector<std::string>{
                                  " INFO zolt_widget::centre_multimedia: commande_systeme_recue "
                                  "commande=Suivante zone_id=1",
                                  " INFO zolt_widget::centre_multimedia: commande_systeme_recue "
                                  "commande=Pause zone_id=1",
                                  " INFO zolt_widget::centre_multimedia: commande_systeme_recue "
                                  "commande=Position(61500) zone_id=1",
                              }));
}

TEST_F(Executeur, BasculeSelonLEtatLuAChaqueFois) {
  // Zone 1 plays in the default model; the fake's pause makes it paused.
  choisir_zone(1);
  for (int i = 0; i < 3; ++i) centre_->declencher(CommandeDistante::BasculerLecture);
  finir();
  EXPECT_EQ(commandes_recues(fake()),
            (std::vector<std::string>{"/api/v1/zones/1/pause ", "/api/v1/zones/1/resume ",
                                      "/api/v1/zones/1/pause "}));
  auto lectures = fake().requests("GET", "/api/v1/widget/data");
  ASSERT_EQ(lectures.size(), 3u);
  EXPECT_EQ(lectures[0]["rawQuery"], "zone_id=1");
}

TEST_F(Executeur, ZoneParDefautOuUn) {
  donnees({zone(4, "paused", 0, piste("A")), zone(7, "playing", 0, piste("B"))});
  centre_->declencher(CommandeDistante::Suivante);
  // Waits for the first before changing what the server says.
  ASSERT_TRUE(
      fake().wait_for({{"method", "POST"}, {"path", "/api/v1/zones/*"}, {"count", 1}}).is_object());
  fake().route({{"path", "/api/v1/widget/data"}, {"status", 500}, {"body", "boom"}});
  centre_->declencher(CommandeDistante::Precedente);
  finir();
  EXPECT_EQ(commandes_recues(fake()),
            (std::vector<std::string>{"/api/v1/zones/7/next ", "/api/v1/zones/1/previous "}));
}

TEST_F(Executeur, EchecsJournalisesSansReessai) {
  test::CaptureJournal journal;
  choisir_zone(3);
  fake().route({{"method", "POST"}, {"path", "/api/v1/zones/3/next"}, {"status", 404}});
  centre_->declencher(CommandeDistante::Suivante);
  centre_->declencher(CommandeDistante::Precedente);
  finir();
  EXPECT_EQ(fake().requests("POST", "/api/v1/zones/3/next").size(), 1u);
  auto lignes = journal.lignes();
  ASSERT_EQ(lignes.size(), 3u);
  EXPECT_EQ(lignes[1],
            " WARN zolt_widget::centre_multimedia: commande_systeme_echouee commande=Suivante "
            "zone_id=3 error=/api/v1/zones/3/next \u2192 404 Not Found");
  EXPECT_EQ(lignes[2],
            " INFO zolt_widget::centre_multimedia: commande_systeme_recue commande=Precedente "
            "zone_id=3");
}

TEST_F(Executeur, ServeurInjoignableLaToucheReussitQuandMeme) {
  test::CaptureJournal journal;
  choisir_zone(1);
  fake().down();
  EXPECT_EQ(centre_->declencher(CommandeDistante::Suivante), StatutCommande::Succes);
  finir();
  auto lignes = journal.lignes();
  ASSERT_EQ(lignes.size(), 2u);
  EXPECT_EQ(lignes[1].rfind(" WARN zolt_widget::centre_multimedia: commande_systeme_echouee "
                            "commande=Suivante zone_id=1 error=",
                            0),
            0u)
      << lignes[1];
  EXPECT_NE(lignes[1].find("/api/v1/zones/1/next"), std::string::npos) << lignes[1];
}

// One next sent to zone 1, then three that waited too long, in the log's first four lines.
void une_envoyee_puis_trois_expirees(const std::vector<std::string>& lignes) {
  EXPECT_EQ(lignes[0],
            " INFO zolt_widget::centre_multimedia: commande_systeme_recue commande=Suivante "
            "zone_id=1");
  for (int i = 1; i < 4; ++i) {
    const std::string debut =
        " WARN zolt_widget::centre_multimedia: commande_systeme_echouee commande=Suivante "
        "zone_id=1 error=commande expirée : ";
    EXPECT_EQ(lignes[i].rfind(debut, 0), 0u) << lignes[i];
  }
}

// The same executor with a one-second limit in place of the request time limit, so that a
// server holding its answers for longer makes the keys pressed meanwhile go stale.
class ExecuteurPresse : public Executeur {
 protected:
  ExecuteurPresse() { peremption_ = 1s; }

  // Four presses of next at once; true once the first has reached the server.
  bool quatre_touches_la_premiere_partie() {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(centre_->declencher(CommandeDistante::Suivante), StatutCommande::Succes);
    }
    return fake()
        .wait_for(
            {{"method", "POST"}, {"path", "/api/v1/zones/*"}, {"count", 1}, {"timeoutMs", 5000}})
        .is_object();
  }
};

TEST_F(ExecuteurPresse, LesTouchesQuiOntTropAttenduNePartentPas) {
  test::CaptureJournal journal;
  choisir_zone(1);
  fake().route(
      {{"method", "POST"}, {"path", "/api/v1/zones/1/next"}, {"delayMs", 1500}, {"times", 1}});
  ASSERT_TRUE(quatre_touches_la_premiere_partie());
  // Once the queue has drained, a fresh press goes out as usual.
  std::this_thread::sleep_for(2s);
  centre_->declencher(CommandeDistante::Precedente);
  finir();

  EXPECT_EQ(commandes_recues(fake()),
            (std::vector<std::string>{"/api/v1/zones/1/next ", "/api/v1/zones/1/previous "}));
  auto lignes = journal.lignes();
  ASSERT_EQ(lignes.size(), 5u);
  une_envoyee_puis_trois_expirees(lignes);
  EXPECT_EQ(lignes[4],
            " INFO zolt_widget::centre_multimedia: commande_systeme_recue commande=Precedente "
            "zone_id=1");
}

// With no zone chosen, a stale key is dropped without asking the server for its default zone:
// behind a server that stalls, the keys pressed meanwhile cost it nothing and leave the queue at
// once. Its line still names a zone, 1, as every line of that event does.
TEST_F(ExecuteurPresse, SansZoneChoisieUneToucheExpireeNeDemandeRien) {
  test::CaptureJournal journal;
  // The first read of the widget data answers late, the next ones never.
  fake().route({{"path", "/api/v1/widget/data"}, {"mode", "no-answer"}});
  fake().route({{"path", "/api/v1/widget/data"}, {"delayMs", 1500}, {"times", 1}});
  ASSERT_TRUE(quatre_touches_la_premiere_partie());
  // The three stale keys drain well within what one read of the stalled server takes.
  centre_->commandes.clear();
  EXPECT_EQ(fin_.wait_for(http::kDelaiParDefaut / 2), std::future_status::ready);
  EXPECT_EQ(fake().requests("GET", "/api/v1/widget/data").size(), 1u);
  EXPECT_EQ(commandes_recues(fake()), std::vector<std::string>{"/api/v1/zones/1/next "});
  // Held requests go, so that a failing run ends too.
  fake().reset();
  finir();

  auto lignes = journal.lignes();
  ASSERT_EQ(lignes.size(), 4u);
  une_envoyee_puis_trois_expirees(lignes);
}

}  // namespace
}  // namespace zolt::centre_multimedia
