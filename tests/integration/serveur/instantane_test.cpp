// Reachability and the server snapshot against the fake Zolt server on loopback.
#include <gtest/gtest.h>

#include <chrono>

#include "banc_serveur.hpp"
#include "programmes_factices.hpp"
#include "serveur/etat_serveur.hpp"
#include "suite_fake.hpp"

namespace zolt::etat_serveur {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::Banc;
using test::executer;
using test::FakeServeur;
using test::Programmes;
using Horloge = std::chrono::steady_clock;

// These express three outcomes: kSansReponse (empty) means no answer at all, and kSansVersion
// (holding a default-constructed value) means the server answered but gave no usable version.
// version() wraps a string.
const Version kSansReponse = std::nullopt;
const Version kSansVersion{std::in_place};
Version version(std::string v) {
  return Version(std::in_place, std::move(v));
}

// Each test starts with these fake programs: ps lists the test's own process and 4242 under user
// 501, and lsof prints 4242 as the port's owner.
class AvecFake : public test::SuiteAvecFake {
 protected:
  void SetUp() override {
    SuiteAvecFake::SetUp();
    // The fake programs see the widget (user 501) and say that 4242 is its server on the port.
    prog.ps({{test::pid_du_test(), "501 serveur_integration_tests"}, {"4242", "501 zolt-server"}});
    prog.ecrire("lsof", "echo 4242");
  }
  static std::string url(const std::string& chemin = "") { return fake_->url() + chemin; }
  // "http://[::ffff:127.0.0.1]:port": the fake on loopback all the same, but not a local address.
  static std::string url_distante() {
    return "http://[::ffff:127.0.0.1]:" + std::to_string(fake_->port());
  }

  // A new Banc is built for each call, so each snapshot has its own run time and AppState. With
  // avec_runtime false, the run time is not registered as managed state.
  Instantane instantane(const std::string& server_url, bool avec_runtime = true) {
    Banc banc(server_url, avec_runtime);
    return banc.executer(instantane_serveur(*banc.app, prog.table()));
  }
  bool joignable(const std::string& adresse) {
    Banc banc(adresse);
    return banc.executer(server_reachable(banc.etat->client, adresse));
  }
  // Fake program calls are recorded as "name|args", so the prefix "lsof|" counts the port lookups.
  std::size_t recherches() const {
    std::size_t n = 0;
    for (const auto& a : prog.appels()) n += a.rfind("lsof|", 0) == 0;
    return n;
  }

  Programmes prog;
};

// Any HTTP status, redirects and errors alike, counts as reachable. Only a missing answer does
// not.
TEST_F(AvecFake, JoignableQuelQueSoitLeStatut) {
  EXPECT_TRUE(joignable(url()));
  for (int statut : {404, 500, 301}) {
    fake_->route({{"path", "/"}, {"status", statut}, {"body", "non"}});
    EXPECT_TRUE(joignable(url("/"))) << statut;
  }
}

// The address is requested as given, path and query alike, with a GET and an empty body.
TEST_F(AvecFake, JoignableDemandeLAdresseMeme) {
  EXPECT_TRUE(joignable(url("/quelque/part?x=1")));
  auto requetes = fake_->requests();
  ASSERT_EQ(requetes.size(), 1u);
  EXPECT_EQ(requetes[0]["method"], "GET");
  EXPECT_EQ(requetes[0]["path"], "/quelque/part");
  EXPECT_EQ(requetes[0]["rawQuery"], "x=1");
  EXPECT_EQ(requetes[0]["body"], "");
}

// A 1.2 s delay still counts as reachable. A 3 s delay must fail, and the call must return within
// 2.8 s, before the fake would answer.
TEST_F(AvecFake, JoignableEnDeuxSecondes) {
  fake_->route({{"path", "/"}, {"delayMs", 1200}});
  EXPECT_TRUE(joignable(url("/")));

  fake_->route({{"path", "/"}, {"delayMs", 3000}});
  auto debut = Horloge::now();
  EXPECT_FALSE(joignable(url("/")));
  EXPECT_LT(Horloge::now() - debut, 2800ms);
}

TEST_F(AvecFake, InjoignablePortFerme) {
  fake_->down();
  EXPECT_FALSE(joignable(url()));
}

// Each of these addresses (no scheme, ftp, free text, empty) is rejected with no request sent.
TEST_F(AvecFake, InjoignableSansReseauPourCeQuiNEstPasUneUrl) {
  auto hote = "127.0.0.1:" + std::to_string(fake_->port());
  for (const std::string& adresse :
       {hote, "ftp://" + hote + "/", std::string("pas une url"), std::string("")}) {
    EXPECT_FALSE(joignable(adresse)) << adresse;
  }
  EXPECT_TRUE(fake_->requests().empty());
}

// A loopback address counts as local. The version comes from the fake's default answer, and pid
// 4242 comes from a single lsof call.
TEST_F(AvecFake, InstantaneDUnServeurLocal) {
  auto inst = instantane(url());
  EXPECT_EQ(inst.url, url());
  EXPECT_EQ(inst.version, version("2.1.0"));
  EXPECT_TRUE(inst.local);
  EXPECT_EQ(inst.pid, 4242u);
  EXPECT_EQ(recherches(), 1u);
}

// The address keeps its trailing slashes, but the version request path is built without doubling
// them.
TEST_F(AvecFake, InstantaneGardeLAdresseTelleQuelle) {
  for (std::string suffixe : {"/", "//"}) {
    fake_->clear_requests();
    auto inst = instantane(url(suffixe));
    EXPECT_EQ(inst.url, url(suffixe));
    EXPECT_EQ(inst.version, version("2.1.0"));
    auto requetes = fake_->requests();
    ASSERT_EQ(requetes.size(), 1u) << suffixe;
    EXPECT_EQ(requetes[0]["path"], "/api/v1/system/version") << suffixe;
  }
}

// The version is trimmed and limited to 64 bytes, not characters: 32 é make 64 bytes and pass, 33
// make 66 and fail. Non-string, empty or blank values, non-2xx statuses, bodies that are not JSON,
// truncated or NUL-tainted bodies, and deep nesting all give kSansVersion. 201 is accepted. Only a
// timeout or a closed connection gives kSansReponse.
TEST_F(AvecFake, VersionDuServeur) {
  const std::string v64(64, 'v');
  std::string e32, e33;  // 64 and 66 bytes of "é"
  for (int i = 0; i < 32; ++i) e32 += "\xc3\xa9";
  e33 = e32 + "\xc3\xa9";
  struct Cas {
    const char* nom;
    json route;
    Version attendue;
  } cas[] = {
      {"blancs autour", {{"json", {{"version", " 2.3.1 \n"}}}}, version("2.3.1")},
      {"64 octets", {{"json", {{"version", v64}}}}, version(v64)},
      {"32 é font 64 octets", {{"json", {{"version", e32}}}}, version(e32)},
      {"65 octets", {{"json", {{"version", v64 + "v"}}}}, kSansVersion},
      {"33 é font 66 octets", {{"json", {{"version", e33}}}}, kSansVersion},
      {"vide", {{"json", {{"version", ""}}}}, kSansVersion},
      {"que des blancs", {{"json", {{"version", " \t\n"}}}}, kSansVersion},
      {"nombre", {{"json", {{"version", 231}}}}, kSansVersion},
      {"null", {{"json", {{"version", nullptr}}}}, kSansVersion},
      {"objet", {{"json", {{"version", {{"v", "2"}}}}}}, kSansVersion},
      {"membre absent", {{"json", {{"nom", "Zolt"}}}}, kSansVersion},
      {"tableau", {{"json", json::array({"2.1.0"})}}, kSansVersion},
      {"pas du JSON", {{"body", "version 2.1.0"}}, kSansVersion},
      {"404", {{"status", 404}, {"json", {{"version", "2.1.0"}}}}, kSansVersion},
      {"500", {{"status", 500}}, kSansVersion},
      {"204", {{"status", 204}, {"body", ""}}, kSansVersion},
      {"201 avec version", {{"status", 201}, {"json", {{"version", "2.1.0"}}}}, version("2.1.0")},
      {"pas de réponse en 2 s", {{"delayMs", 3000}}, kSansReponse},
      {"connexion fermée", {{"mode", "close"}}, kSansReponse},
      {"corps inachevé", {{"mode", "hang-body"}, {"json", {{"version", "2.1.0"}}}}, kSansVersion},
      {"NUL puis autre chose",
       {{"bodyBase64", "eyJ2ZXJzaW9uIjoiOS45In0AZ2FyYmFnZQ=="}},  // {"version":"9.9"}\0garbage
       kSansVersion},
      {"imbriqué un million de fois",
       {{"body", R"({"version":"9.9","n":)" + std::string(1'000'000, '[') +
                     std::string(1'000'000, ']') + "}"}},
       kSansVersion},
  };
  // reset clears earlier routes and requests. The path is set on a copy because the cases are
  // const.
  for (const auto& c : cas) {
    fake_->reset();
    auto route = c.route;
    route["path"] = "/api/v1/system/version";
    fake_->route(route);
    auto debut = Horloge::now();
    auto inst = instantane(url());
    EXPECT_EQ(inst.version, c.attendue) << c.nom;
    // The bound allows up to 2 s on the network plus the fake lookup.
    EXPECT_LT(Horloge::now() - debut, 3500ms)
        << c.nom << ": 2 s on the network, then the fake lookup";
  }
}

// The IPv4-mapped loopback address is not treated as local. No program runs and there is no pid,
// even though the version was answered.
TEST_F(AvecFake, UnServeurDistantNeLanceAucunProgramme) {
  auto inst = instantane(url_distante());
  EXPECT_FALSE(inst.local);
  EXPECT_EQ(inst.version, version("2.1.0")) << "the fake answered";
  EXPECT_EQ(inst.pid, std::nullopt);
  EXPECT_TRUE(prog.appels().empty());
}

// A local server that does not answer is not looked up, so lsof and ps are never called.
TEST_F(AvecFake, UnServeurLocalMuetNeLanceAucunProgramme) {
  fake_->down();
  auto inst = instantane(url());
  EXPECT_TRUE(inst.local);
  EXPECT_EQ(inst.version, kSansReponse);
  EXPECT_EQ(inst.pid, std::nullopt);
  EXPECT_TRUE(prog.appels().empty());
}

// An answer without a version still triggers the lookup, so pid 4242 is found.
TEST_F(AvecFake, UnServeurLocalQuiRepondSansVersionEstCherche) {
  fake_->route({{"path", "/api/v1/system/version"}, {"status", 404}});
  auto inst = instantane(url());
  EXPECT_EQ(inst.version, kSansVersion);
  EXPECT_EQ(inst.pid, 4242u);
  EXPECT_EQ(recherches(), 1u);
}

// With lsof listing two pids, 4242 and 17, no pid is reported.
TEST_F(AvecFake, UnAutreProcessusSurLePortNeDonnePasDePid) {
  prog.ecrire("lsof", "printf '4242\\n17\\n'");
  auto inst = instantane(url());
  EXPECT_EQ(inst.version, version("2.1.0"));
  EXPECT_EQ(inst.pid, std::nullopt);
}

TEST_F(AvecFake, SansRuntimeEnregistreLaRechercheSeFaitQuandMeme) {
  auto inst = instantane(url(), false);
  EXPECT_EQ(inst.pid, 4242u);
}

// The overload without a table uses the Plateforme registered in the application.
TEST_F(AvecFake, LaTableEnregistreeSert) {
  Banc banc(url());
  banc.app->gerer(std::make_shared<Plateforme>(prog.table()));
  auto inst = banc.executer(instantane_serveur(*banc.app));
  EXPECT_EQ(inst.pid, 4242u);
  EXPECT_EQ(recherches(), 1u);
}

// The snapshot is spawned by hand so it stays pending. Once the fake has the request, the address
// is rewritten. try_write must succeed, and the snapshot must still report the address read at its
// start, local, with version "1".
TEST_F(AvecFake, LAdresseEstLueAuDebutDeLInstantane) {
  // A change of address after the copy does not reach the snapshot under way.
  fake_->route(
      {{"path", "/api/v1/system/version"}, {"delayMs", 500}, {"json", {{"version", "1"}}}});
  Banc banc(url());
  auto f = boost::asio::co_spawn(banc.rt.executor(),
                                 test::en_optionnel(instantane_serveur(*banc.app, prog.table())),
                                 boost::asio::use_future);
  ASSERT_FALSE(fake_->wait_for({{"path", "/api/v1/system/version"}, {"count", 1}}).is_null());
  {
    auto ecriture = banc.etat->server_url.try_write();
    ASSERT_TRUE(ecriture) << "the lock is not held across the request";
    **ecriture = "http://192.168.1.20:8888";
  }
  auto inst = *f.get();
  EXPECT_EQ(inst.url, url());
  EXPECT_TRUE(inst.local);
  EXPECT_EQ(inst.version, version("1"));
}

}  // namespace
}  // namespace zolt::etat_serveur
