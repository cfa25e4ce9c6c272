#pragma once
// The fake Zolt server (tests/fake-server/server.js) seen from a C++ test: starts node on a free
// loopback port, programs replies, reads the recorded requests. Every call is blocking and meant
// for the test's own thread; a failure throws std::runtime_error.
//
//   zolt::test::FakeServeur fake;
//   fake.route({{"path", "/api/v1/zones"}, {"status", 500}, {"body", "boom"}});
//   ... the code under test talks to fake.url() ...
//   auto reqs = fake.requests("GET", "/api/v1/zones");
#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace zolt::test {

struct OptionsFake {
  int port = 0;          // 0: chosen by the system
  std::string cert_pem;  // with cle_pem: serve https with this certificate (file paths)
  std::string cle_pem;
  nlohmann::json etat;  // overrides of the default data model, or null
};

class FakeServeur {
 public:
  explicit FakeServeur(OptionsFake options = {});
  ~FakeServeur();
  FakeServeur(const FakeServeur&) = delete;
  FakeServeur& operator=(const FakeServeur&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with a certificate).
  const std::string& url() const { return url_; }
  std::string ws_url() const;

  // Programs a reply (see tests/fake-server/README.md for the fields); an array programs several.
  void route(const nlohmann::json& route);
  void clear_routes();
  // Recorded requests, oldest first; method and path filter when not empty (path may end in *).
  nlohmann::json requests(const std::string& methode = "", const std::string& chemin = "");
  void clear_requests();
  // Long poll: {"path":..., "count":n, "timeoutMs":ms} or {"wsClients":n} or {"wsMessages":n}.
  // Gives the fake's answer, or null on timeout.
  nlohmann::json wait_for(const nlohmann::json& attente);
  void reset();
  nlohmann::json state();
  void set_state(const nlohmann::json& partiel);
  // Sends a WebSocket text message to every client; gives how many got it.
  int push(const nlohmann::json& message);
  nlohmann::json ws();
  // Stops listening and drops every connection; up() listens again on the same port.
  void down();
  void up();

  // One control request; gives the HTTP status and the body.
  std::pair<long, std::string> controle(const std::string& methode, const std::string& chemin,
                                        const std::string& corps = "");

 private:
  nlohmann::json attendre_evenement(const std::string& evenement, std::chrono::milliseconds delai);
  nlohmann::json controle_json(const std::string& methode, const std::string& chemin,
                               const nlohmann::json& corps = nullptr);

  pid_t pid_ = -1;
  int entree_ = -1;  // the child's stdin
  int sortie_ = -1;  // the child's stdout
  std::string tampon_;
  int port_ = 0;
  std::string url_;
  std::string dossier_;  // temporary files
};

// A self-signed certificate for 127.0.0.1 and localhost, made with openssl in a temporary folder
// that is removed with the object.
struct CertificatTemporaire {
  CertificatTemporaire();
  ~CertificatTemporaire();
  CertificatTemporaire(const CertificatTemporaire&) = delete;
  CertificatTemporaire& operator=(const CertificatTemporaire&) = delete;
  std::string dossier;
  std::string cert;
  std::string cle;
};

}  // namespace zolt::test
