// The HTTP client against the fake Zolt server on loopback.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <set>
#include <thread>

#include "http.hpp"
#include "runtime.hpp"
#include "suite_fake.hpp"

namespace zolt::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::executer;
using test::FakeServeur;
using json = nlohmann::json;

// Builds client Options that differ from the defaults only in the total time limit, so a client
// made from them applies that limit to every request that sets none of its own.
Options avec_delai(std::chrono::milliseconds d) {
  Options o;
  o.delai_total = d;
  return o;
}

// Status and whole body of one exchange, or the error text.
struct Echange {
  // True only when the whole body was read; a 404 or 500 whose body arrives still counts as ok.
  bool ok = false;
  // Stays 0 when no response arrived, which is how the tests tell a failed send from a failed body
  // read.
  int statut = 0;
  std::string corps;
  // Holds the send error or, once a status is known, the body-reading error; the tests compare it
  // whole or by its "METHOD url: " prefix.
  std::string erreur;
  // The address that finally answered, after any redirects were followed.
  std::string url;
};

// Awaits the send first; on failure only erreur is filled and statut stays 0. Status and URL are
// copied before the body is read, so a body that fails still leaves statut set, e.g. 200 with a
// "reading the body" error.
asio::awaitable<Echange> echanger(Client& c, Requete r) {
  Echange e;
  auto rep = co_await c.envoyer(std::move(r));
  if (!rep) {
    e.erreur = rep.erreur();
    co_return e;
  }
  e.statut = rep.valeur().statut();
  e.url = rep.valeur().url();
  auto corps = co_await rep.valeur().corps();
  e.ok = corps.ok();
  if (corps)
    e.corps = corps.valeur();
  else
    e.erreur = corps.erreur();
  co_return e;
}

// Blocks the test thread until echanger finishes, through the suite's executer helper.
Echange echange(Client& c, Requete r) {
  return executer(echanger(c, std::move(r)));
}

bool contient(const std::string& texte, const std::string& morceau) {
  return texte.find(morceau) != std::string::npos;
}

// Each test gets a new client with default Options, talking to the suite's fake server.
class ClientHttp : public test::SuiteAvecFake {
 protected:
  void SetUp() override {
    SuiteAvecFake::SetUp();
    client_ = Client::creer().valeur();
  }
  static std::string url(const std::string& chemin) { return fake_->url() + chemin; }

  std::shared_ptr<Client> client_;
};

TEST_F(ClientHttp, UneReponseDonneSonStatutEtSonCorpsEnJson) {
  // A failed send is carried out of the coroutine as an error Resultat, so the ASSERT below prints
  // its text rather than reading a missing value.
  auto j = executer([&]() -> asio::awaitable<Resultat<json>> {
    auto r = co_await client_->get(url("/api/v1/system/version"));
    EXPECT_TRUE(r);
    if (!r) co_return Resultat<json>::erreur(r.erreur());
    EXPECT_EQ(r.valeur().statut(), 200);
    EXPECT_TRUE(r.valeur().succes());
    co_return co_await r.valeur().json();
  }());
  ASSERT_TRUE(j) << j.erreur();
  EXPECT_EQ(j.valeur(), json({{"version", "2.1.0"}}));
}

// Error statuses are ordinary responses: the body is read and ok is true. An unrouted path gets
// the fake's 404, whose text form is "404 Not Found".
TEST_F(ClientHttp, Les404Et500SontDesReponses) {
  for (int statut : {404, 500}) {
    fake_->route({{"path", "/x"}, {"status", statut}, {"body", "erreur du serveur"}});
    auto e = echange(*client_, Requete::get(url("/x")));
    ASSERT_TRUE(e.ok) << e.erreur;
    EXPECT_EQ(e.statut, statut);
    EXPECT_EQ(e.corps, "erreur du serveur");
  }
  EXPECT_EQ(texte_de_statut(echange(*client_, Requete::get(url("/nulle-part"))).statut),
            "404 Not Found");
}

// The request's own 2 s limit is shorter than the server's 3 s delay, so the exchange fails with
// no status and an error naming the method, the URL and the limit in milliseconds.
TEST_F(ClientHttp, UneRequeteDe2sEchoueSiLeServeurRepondApres3s) {
  fake_->route({{"path", "/api/v1/system/version"}, {"delayMs", 3000}});
  std::string u = url("/api/v1/system/version");
  auto e = echange(*client_, Requete::get(u).avec_delai(2s));
  ASSERT_FALSE(e.ok);
  EXPECT_EQ(e.statut, 0) << "failed without a response";
  EXPECT_EQ(e.erreur.rfind("GET " + u + ": timed out after 2000 ms", 0), 0u) << e.erreur;
}

// The 300 ms client limit is below the 800 ms delay, so the first request times out; the second
// sets 3 s itself and gets "enfin". The last check pins the default total limit at 10 s.
TEST_F(ClientHttp, LeDelaiDuClientSAppliqueSaufSiLaRequeteDonneLeSien) {
  auto court = Client::creer(avec_delai(300ms)).valeur();
  fake_->route({{"path", "/lent"}, {"delayMs", 800}, {"status", 200}, {"body", "enfin"}});
  auto e = echange(*court, Requete::get(url("/lent")));
  EXPECT_TRUE(contient(e.erreur, "timed out after 300 ms")) << e.erreur;
  e = echange(*court, Requete::get(url("/lent")).avec_delai(3s));
  EXPECT_TRUE(e.ok) << e.erreur;
  EXPECT_EQ(e.corps, "enfin");
  EXPECT_EQ(Options{}.delai_total, 10s);
}

TEST_F(ClientHttp, ConnexionRefusee) {
  std::string u = url("/api/v1/system/version");
  fake_->down();
  auto e = echange(*client_, Requete::get(u));
  // The server is brought back before any assertion, so a failing check does not leave it down for
  // the rest of the test.
  fake_->up();
  ASSERT_FALSE(e.ok);
  EXPECT_EQ(e.erreur.rfind("GET " + u + ": connection refused", 0), 0u) << e.erreur;
}

TEST_F(ClientHttp, ConnexionFermeeSansReponse) {
  fake_->route({{"method", "POST"}, {"path", "/ferme"}, {"mode", "close"}});
  auto e = echange(*client_, Requete::post(url("/ferme")));
  EXPECT_TRUE(
      contient(e.erreur, "POST " + url("/ferme") + ": connection closed without a response"))
      << e.erreur;
}

// libcurl sends a request again on a new connection when a reused one is closed before any
// answer: fine for GET, a second action on the server for the others.
TEST_F(ClientHttp, UneRequeteNonRepetablePartUneFoisQuandSaConnexionEstFermee) {
  // recues is how many requests the server sees; reponse says whether the exchange ends with a
  // status rather than an error.
  struct Cas {
    Requete requete;
    std::size_t recues;  // by the server
    bool reponse;
  };
  const std::string u = url("/une-fois");
  for (auto [requete, recues, reponse] :
       {Cas{Requete::post(u), 1, false}, Cas{Requete::put(u).json({{"volume", 0.5}}), 1, false},
        Cas{Requete::de("DELETE", u), 1, false}, Cas{Requete::de("PATCH", u), 1, false},
        Cas{Requete::get(u), 2, true}}) {
    SCOPED_TRACE(requete.methode);
    // Clears routes and the request log, so each case counts its own requests from zero.
    fake_->reset();
    // A connection left open by a first exchange, closed by the server at the next request.
    ASSERT_TRUE(echange(*client_, Requete::get(url("/api/v1/zones"))).ok);
    fake_->route(
        {{"method", requete.methode}, {"path", "/une-fois"}, {"mode", "close"}, {"times", 1}});
    auto e = echange(*client_, requete);
    EXPECT_EQ(fake_->requests(requete.methode, "/une-fois").size(), recues);
    if (reponse) {
      EXPECT_EQ(e.statut, 404) << e.erreur;
    } else {
      EXPECT_FALSE(e.ok);
      EXPECT_EQ(
          e.erreur.rfind(requete.methode + " " + u + ": connection closed without a response", 0),
          0u)
          << e.erreur;
    }
  }
}

// What the server wrote of a streamed reply, once the stream is over (sent, or dropped by the
// client).
std::int64_t octets_envoyes(FakeServeur& fake, const std::string& chemin) {
  // Polls every 20 ms for up to 20 s; returns -1 if the first request never reports its stream as
  // ended.
  for (auto fin = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < fin;
       std::this_thread::sleep_for(20ms)) {
    auto r = fake.requests("GET", chemin);
    if (!r.empty() && r[0].value("streamEnded", false))
      return r[0]["bytesSent"].get<std::int64_t>();
  }
  return -1;
}

// A body is never kept beyond its request's bound: refused at once on its Content-Length, or
// stopped as soon as the bytes received pass it.
TEST_F(ClientHttp, LeCorpsDUneReponseEstBorne) {
  constexpr std::int64_t Mi = 1024 * 1024;
  // An empty borne means the client's default bound of 16 MiB, 16777216 bytes; e.g. 17 MiB is
  // 17825792 bytes, above it, so that reply is refused on its declared length.
  struct Cas {
    const char* nom;
    json route;  // streamed reply of /flux
    std::optional<std::size_t> borne;
    std::string erreur_envoi;  // empty: the response arrives
    std::string erreur_corps;  // empty: the whole body arrives
    std::size_t taille = 0;
  };
  const std::string u = url("/flux");
  const std::vector<Cas> cas = {
      {"declared above the default bound",
       {{"size", 17 * Mi}, {"chunkDelayMs", 20}},
       {},
       "GET " + u + ": body of 17825792 bytes, above the limit of 16777216 bytes",
       "",
       0},
      {"declared above the request's bound",
       {{"size", 9 * Mi}, {"chunkDelayMs", 20}},
       8 * Mi,
       "GET " + u + ": body of 9437184 bytes, above the limit of 8388608 bytes",
       "",
       0},
      {"no Content-Length",
       {{"size", 64 * Mi}, {"contentLength", nullptr}},
       {},
       "",
       "GET " + u + ": reading the body: body above the limit of 16777216 bytes",
       0},
      {"no Content-Length, slow",
       {{"size", 64 * Mi},
        {"contentLength", nullptr},
        {"chunkBytes", 256 * 1024},
        {"chunkDelayMs", 1}},
       8 * Mi,
       "",
       "GET " + u + ": reading the body: body above the limit of 8388608 bytes",
       0},
      {"Content-Length above the bytes sent",
       {{"size", Mi}, {"contentLength", 1024 * Mi}},
       {},
       "GET " + u + ": body of 1073741824 bytes, above the limit of 16777216 bytes",
       "",
       0},
      {"exactly the bound", {{"size", 8 * Mi}}, 8 * Mi, "", "", 8 * Mi},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    fake_->reset();
    // Copied so the path and the stream mode can be added without touching the shared table.
    json route = c.route;
    route["path"] = "/flux";
    route["mode"] = "stream";
    fake_->route(route);
    auto r = Requete::get(u);
    // Only cases with a bound set one on the request; the others rely on the client's default.
    if (c.borne) r.avec_corps_max(*c.borne);
    auto e = echange(*client_, r);
    // Three outcomes: refused before any status (statut 0), status 200 then a body stopped past
    // the bound, or the whole body, which at exactly 8 MiB under an 8 MiB bound is accepted.
    if (!c.erreur_envoi.empty()) {
      EXPECT_EQ(e.statut, 0);
      EXPECT_EQ(e.erreur, c.erreur_envoi);
    } else if (!c.erreur_corps.empty()) {
      EXPECT_EQ(e.statut, 200);
      EXPECT_EQ(e.erreur, c.erreur_corps);
    } else {
      EXPECT_TRUE(e.ok) << e.erreur;
      EXPECT_EQ(e.corps.size(), c.taille);
    }
    // The transfer stops early: what was sent stays near the bound, far from the whole stream.
    std::int64_t envoyes = octets_envoyes(*fake_, "/flux");
    EXPECT_GE(envoyes, 0) << "the stream did not end";
    // Allows 8 MiB of slack above the bound: with the default, fewer than 24 MiB may be sent of a
    // 64 MiB stream.
    EXPECT_LT(envoyes, static_cast<std::int64_t>(c.borne.value_or(16 * Mi)) + 8 * Mi);
  }
}

TEST_F(ClientHttp, RedirectionsSuiviesJusquADix) {
  fake_->route({{"path", "/ancien"},
                {"status", 302},
                {"headers", {{"Location", "/api/v1/system/version"}}}});
  auto e = echange(*client_, Requete::get(url("/ancien")));
  ASSERT_TRUE(e.ok) << e.erreur;
  EXPECT_EQ(e.statut, 200);
  EXPECT_EQ(json::parse(e.corps)["version"], "2.1.0");
  EXPECT_EQ(e.url, url("/api/v1/system/version"));

  // /r1 -> /r2 -> ... -> /r12, which answers.
  for (int i = 1; i <= 11; ++i) {
    // Odd steps answer 301 and even ones 307, each pointing at the next step by absolute URL.
    fake_->route({{"path", "/r" + std::to_string(i)},
                  {"status", i % 2 ? 301 : 307},
                  {"headers", {{"Location", url("/r" + std::to_string(i + 1))}}}});
  }
  fake_->route({{"path", "/r12"}, {"status", 200}, {"body", "fin"}});
  // /r2 to /r12 takes ten hops and is accepted; from /r1 it takes eleven and fails, so ten is the
  // most followed.
  e = echange(*client_, Requete::get(url("/r2")));  // ten redirects
  ASSERT_TRUE(e.ok) << e.erreur;
  EXPECT_EQ(e.corps, "fin");
  e = echange(*client_, Requete::get(url("/r1")));  // eleven
  EXPECT_TRUE(contient(e.erreur, "too many redirects")) << e.erreur;

  fake_->route(
      {{"path", "/vers-ftp"}, {"status", 302}, {"headers", {{"Location", "ftp://127.0.0.1/"}}}});
  // A redirect to a non-HTTP scheme is not followed through to a successful answer.
  e = echange(*client_, Requete::get(url("/vers-ftp")));
  EXPECT_FALSE(e.ok);
}

TEST_F(ClientHttp, HttpsAvecUnCertificatAutoSigneReconnuPourLeTest) {
  test::CertificatTemporaire cert;
  test::OptionsFake o;
  o.cert_pem = cert.cert;
  o.cle_pem = cert.cle;
  FakeServeur tls(o);
  ASSERT_EQ(tls.url().rfind("https://127.0.0.1:", 0), 0u);
  Options confiance;
  // Only this client trusts the temporary certificate, read from the file named here.
  confiance.fichier_ca = cert.cert;
  auto confiant = Client::creer(confiance).valeur();
  auto e = echange(*confiant, Requete::get(tls.url() + "/api/v1/system/version"));
  ASSERT_TRUE(e.ok) << e.erreur;
  EXPECT_EQ(e.statut, 200);
  // The product's client trusts the system's store only.
  e = echange(*client_, Requete::get(tls.url() + "/api/v1/system/version"));
  EXPECT_TRUE(contient(e.erreur, ": TLS failure")) << e.erreur;
}

TEST_F(ClientHttp, UneUrlQuiNEstPasHttpEchoueSansAucuneConnexion) {
  std::string hote = "127.0.0.1:" + std::to_string(fake_->port());
  const std::vector<std::string> textes = {
      "ftp://" + hote + "/",  "file:///etc/passwd",  hote + "/api/v1/zones", "/api/v1/zones", "",
      "ws://" + hote + "/ws", "http//" + hote + "/", "pas une url"};
  // Each text lacks an absolute http(s) form; every error still starts with "GET ", the text as
  // given, and ": ", even for the empty text. The check after the loop shows none reached the
  // server.
  for (const auto& texte : textes) {
    auto e = echange(*client_, Requete::get(texte));
    EXPECT_FALSE(e.ok) << texte;
    EXPECT_EQ(e.erreur.rfind("GET " + texte + ": ", 0), 0u) << e.erreur;
  }
  EXPECT_EQ(fake_->requests().size(), 0u);
}

TEST_F(ClientHttp, AucunEnteteDuProgramme) {
  echange(*client_, Requete::get(url("/api/v1/zones")));
  echange(*client_, Requete::post(url("/api/v1/zones/1/seek")).json({{"position_ms", 1000}}));
  echange(*client_, Requete::post(url("/api/v1/zones/1/pause")));
  echange(*client_, Requete::put(url("/api/v1/zones/1/volume")).json({{"volume", 0.55}}));
  auto r = fake_->requests();
  ASSERT_EQ(r.size(), 4u);
  // Collects header names as sent on the wire, taken from the first element of each raw header
  // pair.
  auto noms = [](const json& req) {
    std::set<std::string> s;
    for (const auto& h : req["rawHeaders"]) s.insert(h[0].get<std::string>());
    return s;
  };
  // A GET carries only Host and Accept; a JSON body adds Content-Type and Content-Length, while a
  // bodyless POST gets no Content-Type.
  EXPECT_EQ(noms(r[0]), (std::set<std::string>{"Host", "Accept"}));
  EXPECT_EQ(r[0]["headers"]["accept"], "*/*");  // libcurl's own default

  EXPECT_EQ(r[1]["method"], "POST");
  EXPECT_EQ(r[1]["body"], "{\"position_ms\":1000}");
  EXPECT_EQ(r[1]["headers"]["content-type"], "application/json");
  EXPECT_EQ(noms(r[1]),
            (std::set<std::string>{"Host", "Accept", "Content-Type", "Content-Length"}));

  EXPECT_EQ(r[2]["method"], "POST");
  EXPECT_EQ(r[2]["body"], "");
  EXPECT_FALSE(r[2]["headers"].contains("content-type"));

  EXPECT_EQ(r[3]["method"], "PUT");
  EXPECT_EQ(r[3]["body"], "{\"volume\":0.55}");
  EXPECT_EQ(r[3]["headers"]["content-type"], "application/json");
}

TEST_F(ClientHttp, LesConnexionsSontReutilisees) {
  auto ports = [&](Client& c) {
    // Clears the log so only the four exchanges below are counted.
    fake_->clear_requests();
    for (int i = 0; i < 4; ++i) echange(c, Requete::get(url("/api/v1/zones")));
    std::set<int> s;
    // Each distinct client port is one connection: one port with reuse, four when reuse is off.
    for (const auto& r : fake_->requests()) s.insert(r["remotePort"].get<int>());
    return s;
  };
  EXPECT_EQ(ports(*client_).size(), 1u);
  Options sans_reutilisation;
  sans_reutilisation.reutiliser_connexions = false;
  auto sans = Client::creer(sans_reutilisation).valeur();
  EXPECT_EQ(ports(*sans).size(), 4u);
}

TEST_F(ClientHttp, LaSuiteReprendSurLExecuteurDuCoroutineQuiAttend) {
  asio::thread_pool pool(4);
  // A strand on a four-thread pool: each check below fails if a resumption lands on another pool
  // thread.
  auto brin = asio::make_strand(pool);
  std::thread::id fil_reseau;
  auto f = asio::co_spawn(
      brin,
      [&]() -> asio::awaitable<bool> {
        bool partout = true;
        for (int i = 0; i < 5; ++i) {
          auto r = co_await client_->get(url("/api/v1/widget/data"));
          partout = partout && brin.running_in_this_thread() && r.ok();
          if (!r) break;
          auto j = co_await r.valeur().json();
          partout = partout && brin.running_in_this_thread() && j.ok();
        }
        // An address that fails without any network exchange must still resume on the strand.
        auto mauvaise = co_await client_->get("ftp://127.0.0.1/");
        partout = partout && brin.running_in_this_thread() && !mauvaise.ok();
        co_return partout;
      },
      asio::use_future);
  EXPECT_TRUE(f.get());
  pool.join();
}

TEST_F(ClientHttp, DepuisUneTacheDuRunTime) {
  runtime::Runtime rt(2, 1);
  std::promise<std::string> fin;
  // A named lambda: the coroutine reads its captures after spawn() has returned.
  auto tache = [&]() -> runtime::Task<void> {
    // The coroutine runs on the run time's own threads, not on an io_context owned by the test.
    auto r = co_await client_->get(url("/api/v1/zones"));
    if (!r) {
      fin.set_value(r.erreur());
      co_return;
    }
    auto j = co_await r.valeur().json();
    fin.set_value(j ? j.valeur()["zones"][0]["name"].get<std::string>() : j.erreur());
  };
  rt.spawn(tache());
  auto f = fin.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  // "Salon" is the first zone's name in the fake's default data.
  EXPECT_EQ(f.get(), "Salon");
  rt.shutdown();
}

TEST_F(ClientHttp, DesRequetesSimultaneesNeSAttendentPas) {
  // Twenty requests that get no answer: all of them reach the server at once.
  fake_->route({{"path", "/attente"}, {"mode", "no-answer"}});
  // All twenty coroutines share one io_context run by a single thread, so the server seeing twenty
  // at once shows that no request waits for another's answer.
  asio::io_context ctx;
  std::vector<std::string> erreurs;
  for (int i = 0; i < 20; ++i) {
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
          auto e = co_await echanger(*client_, Requete::get(url("/attente")));
          erreurs.push_back(e.ok ? "answered" : e.erreur);
        },
        asio::detached);
  }
  std::thread boucle([&] { ctx.run(); });
  // Null if twenty held requests were not all seen within 8 s.
  auto vues = fake_->wait_for({{"path", "/attente"}, {"count", 20}, {"timeoutMs", 8000}});
  fake_->reset();  // drops the held requests
  // The dropped requests end every coroutine, which lets run() return and the thread be joined.
  boucle.join();
  ASSERT_FALSE(vues.is_null()) << "the requests waited for each other";
  ASSERT_EQ(erreurs.size(), 20u);
  for (const auto& e : erreurs) {
    EXPECT_TRUE(contient(e, "connection closed without a response")) << e;
  }
}

TEST_F(ClientHttp, LeStatutArriveAvantLeCorps) {
  // hang-body sends the status and headers, then withholds the body.
  fake_->route({{"path", "/a-moitie"}, {"status", 404}, {"mode", "hang-body"}, {"body", "abcdef"}});
  auto r = executer([&]() -> asio::awaitable<std::pair<int, std::string>> {
    // The 1 s limit also covers reading the body: the 404 is available at once, then the body read
    // times out.
    auto rep = co_await client_->envoyer(Requete::get(url("/a-moitie")).avec_delai(1s));
    if (!rep) co_return std::pair{0, rep.erreur()};
    auto corps = co_await rep.valeur().corps();
    co_return std::pair{rep.valeur().statut(), corps ? corps.valeur() : corps.erreur()};
  }());
  EXPECT_EQ(r.first, 404);
  EXPECT_TRUE(contient(r.second, "GET " + url("/a-moitie") + ": reading the body: timed out"))
      << r.second;
}

TEST_F(ClientHttp, UneReponseLaisseeSansLireSonCorpsNeBloquePasLaSuite) {
  fake_->route({{"path", "/a-moitie"}, {"mode", "hang-body"}, {"body", "abcdef"}});
  auto e = executer([&]() -> asio::awaitable<Echange> {
    {
      // This response is destroyed unread at the end of the block; the next request must still
      // complete.
      auto rep = co_await client_->get(url("/a-moitie"));
      EXPECT_TRUE(rep);
    }  // dropped: the transfer stops
    co_return co_await echanger(*client_, Requete::get(url("/api/v1/system/version")));
  }());
  EXPECT_TRUE(e.ok) << e.erreur;
}

TEST_F(ClientHttp, LeTexteRemplaceLesOctetsInvalidesEtLeJsonPeutManquer) {
  fake_->route({{"path", "/octets"}, {"bodyBase64", "YcNi/w=="}});  // 61 C3 62 FF
  auto r = executer([&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    auto rep = co_await client_->get(url("/octets"));
    // Each invalid UTF-8 sequence becomes U+FFFD, bytes EF BF BD: C3 is not followed by a
    // continuation byte, and FF is never valid.
    auto texte = co_await rep.valeur().texte();
    auto j = co_await rep.valeur().json();
    co_return std::pair{texte.valeur(), j ? std::string("json?") : j.erreur()};
  }());
  EXPECT_EQ(r.first,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // The same bytes fail as JSON, with an error starting "not JSON".
  EXPECT_EQ(r.second.rfind("not JSON", 0), 0u) << r.second;
}

TEST_F(ClientHttp, UneAttenteAnnuleeArreteLeTransfert) {
  fake_->route({{"path", "/silence"}, {"mode", "no-answer"}});
  asio::io_context ctx;
  asio::cancellation_signal signal;
  std::string erreur;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        auto r = co_await client_->get(url("/silence"));
        erreur = r ? "answered" : r.erreur();
      },
      asio::bind_cancellation_slot(signal.slot(), asio::detached));
  asio::steady_timer minuteur(ctx, 200ms);
  // A terminal cancellation after 200 ms ends the pending get with "<METHOD> <url>: cancelled".
  minuteur.async_wait([&](auto) { signal.emit(asio::cancellation_type::terminal); });
  ctx.run();
  EXPECT_EQ(erreur, "GET " + url("/silence") + ": cancelled");
}

TEST_F(ClientHttp, UnClientArreteTermineSesRequetes) {
  fake_->route({{"path", "/silence"}, {"mode", "no-answer"}});
  asio::io_context ctx;
  std::string erreur;
  asio::co_spawn(
      ctx,
      [&, c = client_.get()]() -> asio::awaitable<void> {
        auto r = co_await c->get(url("/silence"));
        erreur = r ? "answered" : r.erreur();
      },
      asio::detached);
  std::thread arret([&] {
    // Waits until the request is held by the server, so the client is released while the request
    // is in flight.
    fake_->wait_for({{"path", "/silence"}});
    client_.reset();
  });
  ctx.run();
  arret.join();
  // A request pending when its client goes away ends with an error rather than hanging.
  EXPECT_EQ(erreur, "GET " + url("/silence") + ": the HTTP client is stopped");
}

}  // namespace
}  // namespace zolt::http
