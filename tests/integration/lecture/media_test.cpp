// Widget data, target zone and playback commands against the fake Zolt server on loopback.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <optional>
#include <string>

#include "lecture/donnees_widget.hpp"
#include "lecture/lecteur_systeme.hpp"
#include "lecture/zone_visee.hpp"
#include "socle/etat.hpp"
#include "suite_fake.hpp"

namespace zolt {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using test::executer;
using test::FakeServeur;
namespace ls = lecteur_systeme;

// Each test runs against the suite's fake server and keeps its own HTTP client.
class Media : public test::SuiteAvecFake {
 protected:
  void SetUp() override { SuiteAvecFake::SetUp(); }

  std::string url() { return fake_->url(); }

  std::shared_ptr<http::Client> client_ = http::Client::creer().valeur();
};

// An address on loopback where nothing listens.
std::string adresse_morte() {
  // The fake lives only inside this function, and its address is returned after it has gone.
  FakeServeur f;
  return f.url();
}

// The widget data is returned as the server sent it; the default model has three zones, read with
// one GET that has neither query nor body.
TEST_F(Media, DonneesWidgetLuesTellesQuelles) {
  auto d = executer(fetch_widget_data(client_, url()));
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->at("zones").is_array());
  EXPECT_EQ(d->at("zones").size(), 3u);

  auto reqs = fake().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "GET");
  EXPECT_EQ(reqs[0]["path"], "/api/v1/widget/data");
  EXPECT_EQ(reqs[0]["rawQuery"], "");
  EXPECT_EQ(reqs[0]["body"], "");
}

// The status is never checked: a 500 with a JSON body gives that JSON, while a non-JSON or empty
// body, a dead address, an invalid address and an empty one all give an empty result.
TEST_F(Media, DonneesWidgetSansStatutNiJsonInvalide) {
  // An error status with a JSON body is read like any reply.
  fake().route({{"path", "/api/v1/widget/data"}, {"status", 500}, {"json", {{"error", "boom"}}}});
  auto erreur = executer(fetch_widget_data(client_, url()));
  ASSERT_TRUE(erreur);
  EXPECT_EQ(*erreur, json({{"error", "boom"}}));

  fake().route({{"path", "/api/v1/widget/data"}, {"body", "<html>pas du JSON</html>"}});
  EXPECT_FALSE(executer(fetch_widget_data(client_, url())));
  fake().route({{"path", "/api/v1/widget/data"}, {"body", ""}});
  EXPECT_FALSE(executer(fetch_widget_data(client_, url())));

  EXPECT_FALSE(executer(fetch_widget_data(client_, adresse_morte())));
  EXPECT_FALSE(executer(fetch_widget_data(client_, "pas une adresse")));
  EXPECT_FALSE(executer(fetch_widget_data(client_, "")));
}

// A zone chosen in the page wins even if the server does not know it, and no request is sent.
TEST_F(Media, ZoneChoisieDansLaPageSansRequete) {
  AppState etat(client_, url());
  *etat.zone.try_write().value() = 42;  // unknown to the server: still the one
  EXPECT_EQ(executer(zone_visee(etat)), 42);
  EXPECT_TRUE(fake().requests().empty());
}

// With no zone chosen, the server is asked: 1 in the default model, then 7 with this reply, where
// the playing zone wins over the paused one listed first.
TEST_F(Media, ZoneParDefautDuServeur) {
  AppState etat(client_, url());
  // The default model: 1 plays a track, 2 is paused, 3 stopped.
  EXPECT_EQ(executer(zone_visee(etat)), 1);
  EXPECT_EQ(fake().requests("GET", "/api/v1/widget/data").size(), 1u);

  fake().route(
      {{"path", "/api/v1/widget/data"},
       {"json",
        {{"zones",
          {{{"zone_id", 4}, {"state", "paused"}},
           {{"zone_id", 7}, {"state", "playing"}, {"now_playing", {{"track_id", 70}}}}}}}}});
  EXPECT_EQ(executer(zone_visee(etat)), 7);

  // The address is read from the state each time.
  *etat.server_url.try_write().value() = adresse_morte();
  EXPECT_EQ(executer(zone_visee(etat)), 1);
}

// Each reply below falls back to zone 1: non-JSON, no zones, an error object, and a zone_id
// written as 2.0 that is not read as an integer; a server that is down does the same.
TEST_F(Media, ZoneUnParDefaut) {
  AppState etat(client_, url());
  const json reponses[] = {
      {{"path", "/api/v1/widget/data"}, {"body", "pas du JSON"}},
      {{"path", "/api/v1/widget/data"}, {"json", {{"zones", json::array()}}}},
      {{"path", "/api/v1/widget/data"}, {"json", {{"error", "boom"}}}, {"status", 503}},
      {{"path", "/api/v1/widget/data"},
       {"body", R"({"zones":[{"zone_id":2.0,"state":"playing","now_playing":{"track_id":1}}]})"},
       {"contentType", "application/json"}},
  };
  for (const auto& r : reponses) {
    fake().route(r);
    EXPECT_EQ(executer(zone_visee(etat)), 1) << r.dump();
  }
  fake().clear_routes();
  fake().down();
  EXPECT_EQ(executer(zone_visee(etat)), 1);
}

// Play-pause first reads the zone with a zone_id query, then posts pause if it plays and resume
// otherwise. Zone 1 appears twice: the first command pauses it, so the second resumes it.
TEST_F(Media, LecturePauseSelonLEtatDeLaZone) {
  // 1 plays, 2 is paused, 3 stopped; the fake's model follows the commands.
  struct Cas {
    std::int64_t zone;
    const char* commande;
  };
  for (const Cas& c : {Cas{1, "/api/v1/zones/1/pause"}, Cas{1, "/api/v1/zones/1/resume"},
                       Cas{2, "/api/v1/zones/2/resume"}, Cas{3, "/api/v1/zones/3/resume"}}) {
    // Cleared each time so that indices 0 and 1 are this case's read and command.
    fake().clear_requests();
    auto r = executer(ls::envoyer(client_, url(), c.zone, ls::LecturePause{}));
    EXPECT_TRUE(r) << r.erreur();
    auto reqs = fake().requests();
    ASSERT_EQ(reqs.size(), 2u) << reqs.dump();
    EXPECT_EQ(reqs[0]["method"], "GET");
    EXPECT_EQ(reqs[0]["path"], "/api/v1/widget/data");
    EXPECT_EQ(reqs[0]["rawQuery"], "zone_id=" + std::to_string(c.zone));
    EXPECT_EQ(reqs[1]["method"], "POST");
    EXPECT_EQ(reqs[1]["path"], c.commande);
    EXPECT_EQ(reqs[1]["body"], "");
  }
}

// The state is taken only from a top-level "state" equal to "playing" in lowercase; a body that is
// not JSON, a capitalised value, a state nested in zones and a closed connection all lead to
// resume.
TEST_F(Media, LecturePauseReprendQuandLEtatEstIllisible) {
  const json lectures[] = {
      {{"path", "/api/v1/widget/data"}, {"body", "playing"}},
      {{"path", "/api/v1/widget/data"}, {"json", {{"state", "Playing"}}}},
      {{"path", "/api/v1/widget/data"}, {"json", {{"zones", {{{"state", "playing"}}}}}}},
      {{"path", "/api/v1/widget/data"}, {"mode", "close"}},
  };
  for (const auto& l : lectures) {
    // A full reset also restores the fake's model, so each case starts from the same zone 1.
    fake().reset();
    fake().route(l);
    auto r = executer(ls::envoyer(client_, url(), 1, ls::LecturePause{}));
    EXPECT_TRUE(r) << r.erreur();
    auto cmd = fake().requests("POST", "/api/v1/zones/*");
    ASSERT_EQ(cmd.size(), 1u) << l.dump();
    EXPECT_EQ(cmd[0]["path"], "/api/v1/zones/1/resume") << l.dump();
  }
  // An error status whose JSON says playing still counts: the status is not examined.
  fake().reset();
  fake().route(
      {{"path", "/api/v1/widget/data"}, {"status", 500}, {"json", {{"state", "playing"}}}});
  EXPECT_TRUE(executer(ls::envoyer(client_, url(), 1, ls::LecturePause{})));
  EXPECT_EQ(fake().requests("POST", "/api/v1/zones/*")[0]["path"], "/api/v1/zones/1/pause");
}

// These commands post at once without reading the state. Position sends position_ms as JSON, and
// -500 is sent as 0.
TEST_F(Media, CommandesSimplesSansLectureDEtat) {
  struct Cas {
    ls::Commande commande;
    std::int64_t zone;
    const char* chemin;
    const char* corps;
  };
  const Cas cas[] = {
      {ls::Lecture{}, 2, "/api/v1/zones/2/resume", ""},
      {ls::Pause{}, 1, "/api/v1/zones/1/pause", ""},
      {ls::Suivante{}, 1, "/api/v1/zones/1/next", ""},
      {ls::Precedente{}, 2, "/api/v1/zones/2/previous", ""},
      {ls::Position{61500}, 1, "/api/v1/zones/1/seek", R"({"position_ms":61500})"},
      {ls::Position{-500}, 1, "/api/v1/zones/1/seek", R"({"position_ms":0})"},
  };
  for (const auto& c : cas) {
    fake().clear_requests();
    auto r = executer(ls::envoyer(client_, url(), c.zone, c.commande));
    EXPECT_TRUE(r) << ls::debug(c.commande) << ": " << r.erreur();
    auto reqs = fake().requests();
    ASSERT_EQ(reqs.size(), 1u) << reqs.dump();
    EXPECT_EQ(reqs[0]["method"], "POST");
    EXPECT_EQ(reqs[0]["path"], c.chemin);
    EXPECT_EQ(reqs[0]["body"], c.corps);
    // The content type is checked only for commands that have a body.
    if (*c.corps) {
      EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/json");
    }
  }
}

// Every 2xx status, 204 and 299 included, is a success; any other, 302 included, fails with the
// text "path → code reason", and 599 has no known reason.
TEST_F(Media, StatutsDeLaReponse) {
  struct Cas {
    int statut;
    ls::Commande commande;
    std::optional<std::string> erreur;
  };
  const Cas cas[] = {
      {204, ls::Suivante{}, std::nullopt},
      {299, ls::Suivante{}, std::nullopt},
      {404, ls::Suivante{}, "/api/v1/zones/3/next \u2192 404 Not Found"},
      {500, ls::Position{1000}, "/api/v1/zones/3/seek \u2192 500 Internal Server Error"},
      {599, ls::Pause{}, "/api/v1/zones/3/pause \u2192 599 <unknown status code>"},
      {302, ls::Precedente{}, "/api/v1/zones/3/previous \u2192 302 Found"},
  };
  for (const auto& c : cas) {
    // The route answers every POST under zone 3, and its body is never read.
    fake().route({{"method", "POST"},
                  {"path", "/api/v1/zones/3/*"},
                  {"status", c.statut},
                  {"body", "ignored"}});
    auto r = executer(ls::envoyer(client_, url(), 3, c.commande));
    if (c.erreur) {
      ASSERT_FALSE(r) << c.statut;
      EXPECT_EQ(r.erreur(), *c.erreur);
    } else {
      EXPECT_TRUE(r) << c.statut << ": " << r.erreur();
    }
  }
}

// A negative zone goes into the path unchanged; the fake's 404 then gives the usual
// path-and-status error.
TEST_F(Media, ZoneNegativeEtServeurAbsent) {
  auto r = executer(ls::envoyer(client_, url(), -1, ls::Suivante{}));
  EXPECT_EQ(fake().requests("POST")[0]["path"], "/api/v1/zones/-1/next");
  ASSERT_FALSE(r);  // the fake knows no zone -1
  EXPECT_EQ(r.erreur(), "/api/v1/zones/-1/next \u2192 404 Not Found");

  // No response at all: the client's own error text, not the path-and-status one.
  for (const auto& base : {adresse_morte(), std::string("pas une adresse")}) {
    // A dead address or an invalid one fails before any status exists, so the error holds no
    // arrow.
    auto transport = executer(ls::envoyer(client_, base, 3, ls::LecturePause{}));
    ASSERT_FALSE(transport) << base;
    EXPECT_FALSE(transport.erreur().empty());
    EXPECT_EQ(transport.erreur().find("\u2192"), std::string::npos) << transport.erreur();
  }
  // A connection closed before the reply is also a transport failure, not a status one.
  fake().route({{"method", "POST"}, {"path", "/api/v1/zones/3/next"}, {"mode", "close"}});
  auto coupe = executer(ls::envoyer(client_, url(), 3, ls::Suivante{}));
  ASSERT_FALSE(coupe);
  EXPECT_EQ(coupe.erreur().find("\u2192"), std::string::npos) << coupe.erreur();
}

}  // namespace
}  // namespace zolt
