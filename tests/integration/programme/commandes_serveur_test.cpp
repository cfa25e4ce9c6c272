// The server-request commands against the fake Zolt server on loopback.
#include <gtest/gtest.h>

#include "programme/commandes_serveur.hpp"
#include "suite_fake.hpp"

namespace zolt::commandes {
namespace {

using json = nlohmann::json;

// Each test gets a fresh AppState whose HTTP client points at the fake, so zone and address writes
// in one test never reach another.
class CommandesServeur : public test::SuiteAvecFake {
 protected:
  void SetUp() override {
    SuiteAvecFake::SetUp();
    etat_ = std::make_shared<AppState>(http::Client::creer().valeur(), fake_->url());
  }

  // Runs the named command to its end through test::executer; args defaults to an empty object, as
  // the commands that take no arguments expect.
  Resultat<json> appeler(const std::string& nom, json args = json::object()) {
    return test::executer(requete_serveur(nom, etat_, std::move(args)));
  }
  // The requests that reached the server, as "METHOD path?query body".
  std::vector<std::string> recues() {
    std::vector<std::string> r;
    for (const auto& q : fake_->requests()) {
      std::string ligne = q["method"].get<std::string>() + " " + q["path"].get<std::string>();
      const auto& requete = q["rawQuery"].get_ref<const std::string&>();
      // The "?" and the body are appended only when non-empty, so a bare GET reads "GET
      // /api/v1/zones" with no trailing separator.
      if (!requete.empty()) ligne.append("?").append(requete);
      const auto& corps = q["body"].get_ref<const std::string&>();
      if (!corps.empty()) ligne.append(" ").append(corps);
      r.push_back(ligne);
    }
    return r;
  }

  std::shared_ptr<AppState> etat_;
};

// The status is ignored when the body parses: a 404 with JSON still succeeds. Comparing json
// values makes key order irrelevant, so {"z":1,"a":[true]} equals {"a":[true],"z":1}. Unknown
// arguments such as "ignored" are accepted.
TEST_F(CommandesServeur, GetStatusPassesTheJsonOnWhateverTheStatus) {
  fake_->route({{"method", "GET"},
                {"path", "/api/v1/widget/data"},
                {"status", 404},
                {"body", R"({"z":1,"a":[true]})"},
                {"contentType", "application/json"}});
  auto r = appeler("get_status", {{"ignored", 1}});
  ASSERT_TRUE(r) << r.erreur();
  EXPECT_EQ(r.valeur(), json::parse(R"({"a":[true],"z":1})"));
  fake_->route({{"method", "GET"},
                {"path", "/api/v1/widget/data"},
                {"status", 404},
                {"body", "<html>absent</html>"},
                {"contentType", "text/html"}});
  // The same 404 with an HTML body cannot be parsed, so the command fails.
  EXPECT_FALSE(appeler("get_status"));
}

TEST_F(CommandesServeur, PlayPauseFollowsTheStateOfTheZone) {
  // Only an object whose "state" is exactly the lowercase "playing" leads to /pause. A missing
  // state, another state, an array, or "Playing" in another case all lead to /resume.
  const std::pair<const char*, const char*> cas[] = {
      {R"({"state":"playing"})", "/pause"},    {R"({"state":"paused"})", "/resume"},
      {R"({"state":"stopped"})", "/resume"},   {R"({"title":"x"})", "/resume"},
      {R"([{"state":"playing"}])", "/resume"}, {R"({"state":"Playing"})", "/resume"},
  };
  **etat_->zone.try_write() = 2;
  // Each case clears the recorded requests first, so exactly two are expected: the widget-data GET
  // carrying zone_id=2, then the POST on zone 2.
  for (auto [donnees, verbe] : cas) {
    fake_->clear_requests();
    fake_->route({{"method", "GET"}, {"path", "/api/v1/widget/data"}, {"body", donnees}});
    auto r = appeler("play_pause");
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_EQ(r.valeur(), nullptr);
    EXPECT_EQ(recues(), (std::vector<std::string>{"GET /api/v1/widget/data?zone_id=2",
                                                  std::string("POST /api/v1/zones/2") + verbe}))
        << donnees;
  }
}

TEST_F(CommandesServeur, RequestsAndBodies) {
  struct Cas {
    std::string nom;
    json args;
    std::string requete;
  };
  // set_volume maps 0..100 to 0.0..1.0 and clamps: 37 gives 0.37, 100 gives 1.0, -5 gives 0.0. The
  // itemType match is case-sensitive, so "ALBUM" is sent as track_id. search percent-encodes the
  // query and always adds limit=8 and sources=local, even for an empty query.
  const Cas cas[] = {
      {"next_track", json::object(), "POST /api/v1/zones/3/next"},
      {"prev_track", json::object(), "POST /api/v1/zones/3/previous"},
      {"set_volume", {{"volume", 37}}, R"(PUT /api/v1/zones/3/volume {"volume":0.37})"},
      {"set_volume", {{"volume", 100}}, R"(PUT /api/v1/zones/3/volume {"volume":1.0})"},
      {"set_volume", {{"volume", -5}}, R"(PUT /api/v1/zones/3/volume {"volume":0.0})"},
      {"play_item",
       {{"itemType", "album"}, {"itemId", 42}},
       R"(POST /api/v1/zones/3/play {"album_id":42})"},
      {"play_item",
       {{"itemType", "ALBUM"}, {"itemId", 42}},
       R"(POST /api/v1/zones/3/play {"track_id":42})"},
      {"search", {{"query", "a & b"}}, "GET /api/v1/search?q=a%20%26%20b&limit=8&sources=local"},
      {"search", {{"query", ""}}, "GET /api/v1/search?q=&limit=8&sources=local"},
      {"get_zones", json::object(), "GET /api/v1/zones"},
  };
  **etat_->zone.try_write() = 3;
  for (const auto& c : cas) {
    fake_->clear_requests();
    auto r = appeler(c.nom, c.args);
    ASSERT_TRUE(r) << c.nom << ": " << r.erreur();
    EXPECT_EQ(recues(), std::vector<std::string>{c.requete}) << c.nom << " " << c.args.dump();
  }
}

TEST_F(CommandesServeur, HttpCommandsUseTheAddressAsGiven) {
  // The URL is sent as given, so the double slash survives. The body is not parsed, yet it is
  // labelled application/json.
  auto r = appeler("http_put", {{"url", fake_->url() + "/x//y"}, {"body", "not json {"}});
  ASSERT_TRUE(r) << r.erreur();
  auto q = fake_->requests("PUT");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]["path"], "/x//y");
  EXPECT_EQ(q[0]["body"], "not json {");
  EXPECT_EQ(q[0]["headers"]["content-type"], "application/json");

  auto refus = appeler("http_get", {{"url", "file:///etc/passwd"}});
  EXPECT_FALSE(refus);
  EXPECT_TRUE(appeler("http_post", {{"url", fake_->url() + "/api/v1/zones/1/next"}}));
}

TEST_F(CommandesServeur, BadArgumentsSendNothing) {
  EXPECT_FALSE(appeler("set_volume", {{"volume", "37"}}));
  EXPECT_FALSE(appeler("play_item", {{"itemType", "album"}}));
  EXPECT_FALSE(appeler("http_put", {{"url", fake_->url()}}));
  EXPECT_TRUE(fake_->requests().empty());
}

// The AppState's zone is never written here, so the request goes to zone 1. The error must name
// the full URL that failed.
TEST_F(CommandesServeur, StoppedServerFailsWithTheUrlOnZoneOne) {
  fake_->down();
  auto r = appeler("next_track");
  fake_->up();
  ASSERT_FALSE(r);
  EXPECT_NE(r.erreur().find(fake_->url() + "/api/v1/zones/1/next"), std::string::npos)
      << r.erreur();
}

TEST(EncoderRequete, UnreservedBytesOnly) {
  // Only ~ _ . - and alphanumerics stay as they are. Every other byte is encoded in uppercase hex,
  // so the two UTF-8 bytes of é become %C3%A9, and + and / are encoded too.
  EXPECT_EQ(encoder_requete("a & b+c/é~_.-"), "a%20%26%20b%2Bc%2F%C3%A9~_.-");
}

}  // namespace
}  // namespace zolt::commandes
