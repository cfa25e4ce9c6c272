/*
 * Starts the node fake server as a child process, with its stdin and stdout on pipes. Stdout
 * carries one JSON event per line, which `attendre_evenement` reads to learn when the server
 * listens, stops or fails. Stdin carries the "down" and "up" commands. Replies, recorded requests,
 * state and WebSocket pushes go over HTTP to `/__fake/` paths on the server's own URL, one curl
 * request per call. `CertificatTemporaire` runs openssl the same way to make a self-signed
 * certificate.
 */
#include "fake_serveur.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace zolt::test {

namespace {

// mkdtemp replaces the six trailing X, so "fake-zolt-" gives a new folder such as /tmp/fake-zolt-
// followed by six characters; the prefix is joined without a separator.
std::string dossier_temporaire(const char* prefixe) {
  std::string modele = (std::filesystem::temp_directory_path() / prefixe).string() + "XXXXXX";
  if (!mkdtemp(modele.data())) throw std::runtime_error("mkdtemp failed");
  return modele;
}

// Returns the parent's ends of the requested pipes through `entree` and `sortie`. The child's ends
// are closed here, so reading `sortie` sees end of file once the child exits. O_CLOEXEC keeps the
// parent's ends out of the child, while dup2 onto 0 or 1 clears it on the copies. The argument is
// searched on PATH. With `silencieux`, stdout and stderr are opened on /dev/null.
int lancer(const std::vector<std::string>& args, int* entree, int* sortie,
           bool silencieux = false) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (entree && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (sortie && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (entree) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (sortie) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (silencieux) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (entree) {
    close(in[0]);
    *entree = in[1];
  }
  if (sortie) {
    close(out[1]);
    *sortie = out[0];
  }
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  return pid;
}

// curl aborts the transfer unless the callback reports it took all `t * n` bytes.
size_t ecrire(char* p, size_t t, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, t * n);
  return t * n;
}

}  // namespace

FakeServeur::FakeServeur(OptionsFake o) {
  // A write to a fake that died must fail with EPIPE, not end the test process.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args = {"node", ZOLT_FAKE_SERVER_JS, "--control-stdin", "--port",
                                   std::to_string(o.port)};
  // A certificate is passed only when `cert_pem` is set, and `cle_pem` is then passed alongside
  // it.
  if (!o.cert_pem.empty()) {
    args.insert(args.end(), {"--tls-cert", o.cert_pem, "--tls-key", o.cle_pem});
  }
  if (!o.etat.is_null()) {
    dossier_ = dossier_temporaire("fake-zolt-");
    std::string f = dossier_ + "/etat.json";
    std::ofstream(f) << o.etat.dump();
    args.insert(args.end(), {"--state", f});
  }
  pid_ = lancer(args, &entree_, &sortie_);
  // The "listening" line carries the actual port and URL, which matters when `o.port` is 0.
  auto ev = attendre_evenement("listening", std::chrono::seconds(15));
  port_ = ev.at("port").get<int>();
  url_ = ev.at("url").get<std::string>();
}

FakeServeur::~FakeServeur() {
  if (entree_ >= 0) close(entree_);  // the fake exits when its stdin closes
  if (pid_ > 0) {
    // Sends SIGTERM, then checks every 10 ms, 500 times (about 5 s). If the child has not been
    // reaped, it is sent SIGKILL and waited for, so no child is left behind.
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (sortie_ >= 0) close(sortie_);
  if (!dossier_.empty()) std::filesystem::remove_all(dossier_);
}

std::string FakeServeur::ws_url() const {
  return (url_.rfind("https", 0) == 0 ? "wss" + url_.substr(5) : "ws" + url_.substr(4)) + "/ws";
}

nlohmann::json FakeServeur::attendre_evenement(const std::string& evenement,
                                               std::chrono::milliseconds delai) {
  // `tampon_` keeps partial lines between calls. Lines that are not JSON, and events other than
  // the one awaited, are dropped. Lines after the match stay in the buffer for the next call.
  auto fin = std::chrono::steady_clock::now() + delai;
  for (;;) {
    auto nl = tampon_.find('\n');
    while (nl != std::string::npos) {
      std::string ligne = tampon_.substr(0, nl);
      tampon_.erase(0, nl + 1);
      auto j = nlohmann::json::parse(ligne, nullptr, false);
      if (j.is_object() && j.value("event", "") == "error") {
        throw std::runtime_error("fake server: " + j.value("error", ""));
      }
      if (j.is_object() && j.value("event", "") == evenement) return j;
      nl = tampon_.find('\n');
    }
    auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
        fin - std::chrono::steady_clock::now());
    if (reste.count() <= 0) throw std::runtime_error("fake server: no '" + evenement + "' line");
    pollfd p{sortie_, POLLIN, 0};
    // Waits only for the time left. A signal or a timeout loops back to check the deadline, and a
    // read of 0 means the child closed its stdout.
    int n = poll(&p, 1, static_cast<int>(reste.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[4096];
    ssize_t lu = read(sortie_, buf, sizeof buf);
    if (lu <= 0) throw std::runtime_error("fake server ended (is node installed?)");
    tampon_.append(buf, static_cast<size_t>(lu));
  }
}

std::pair<long, std::string> FakeServeur::controle(const std::string& methode,
                                                   const std::string& chemin,
                                                   const std::string& corps) {
  // HTTP error statuses are returned to the caller. Only transport failures throw, after the
  // handle and header list are freed.
  CURL* e = curl_easy_init();
  if (!e) throw std::runtime_error("curl_easy_init failed");
  std::string reponse;
  std::string u = url_ + chemin;
  curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(e, CURLOPT_URL, u.c_str());
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, methode.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 60000L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);  // the fake's own certificate, on loopback
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &ecrire);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &reponse);
  if (!corps.empty()) {
    // With an explicit size, curl does not measure the body with strlen; `corps` outlives the
    // perform call.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(corps.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, corps.c_str());
  }
  CURLcode rc = curl_easy_perform(e);
  long statut = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &statut);
  curl_slist_free_all(h);
  curl_easy_cleanup(e);
  if (rc != CURLE_OK) {
    throw std::runtime_error("fake control " + methode + " " + chemin + ": " +
                             curl_easy_strerror(rc));
  }
  return {statut, reponse};
}

nlohmann::json FakeServeur::controle_json(const std::string& methode, const std::string& chemin,
                                          const nlohmann::json& corps) {
  // A null body becomes an empty string, so no body is sent. A success body must be JSON, or the
  // parse throws.
  auto [statut, texte] = controle(methode, chemin, corps.is_null() ? "" : corps.dump());
  if (statut >= 400) {
    throw std::runtime_error("fake control " + methode + " " + chemin + ": " +
                             std::to_string(statut) + " " + texte);
  }
  return nlohmann::json::parse(texte);
}

void FakeServeur::route(const nlohmann::json& r) {
  controle_json("POST", "/__fake/routes", r);
}
void FakeServeur::clear_routes() {
  controle_json("DELETE", "/__fake/routes");
}

nlohmann::json FakeServeur::requests(const std::string& methode, const std::string& chemin) {
  std::string q;
  // Empty filters are left out and values are URL-escaped, so ("GET", "/api/v1/zones") gives
  // "?method=GET&path=%2Fapi%2Fv1%2Fzones".
  auto ajouter = [&](const char* cle, const std::string& v) {
    if (v.empty()) return;
    char* e = curl_easy_escape(nullptr, v.c_str(), static_cast<int>(v.size()));
    q += q.empty() ? '?' : '&';
    q.append(cle).append("=").append(e);
    curl_free(e);
  };
  ajouter("method", methode);
  ajouter("path", chemin);
  return controle_json("GET", "/__fake/requests" + q);
}

void FakeServeur::clear_requests() {
  controle_json("DELETE", "/__fake/requests");
}

nlohmann::json FakeServeur::wait_for(const nlohmann::json& attente) {
  auto [statut, texte] = controle("POST", "/__fake/wait", attente.dump());
  // 408 is the fake's long-poll timeout.
  if (statut == 408) return nullptr;
  if (statut >= 400) throw std::runtime_error("fake wait: " + texte);
  return nlohmann::json::parse(texte);
}

void FakeServeur::reset() {
  controle_json("POST", "/__fake/reset");
}
nlohmann::json FakeServeur::state() {
  return controle_json("GET", "/__fake/state");
}
void FakeServeur::set_state(const nlohmann::json& p) {
  controle_json("PUT", "/__fake/state", p);
}

int FakeServeur::push(const nlohmann::json& message) {
  // A bare string is wrapped, so "hi" is sent as {"text":"hi"}.
  nlohmann::json corps = message.is_string() ? nlohmann::json{{"text", message}} : message;
  return controle_json("POST", "/__fake/ws/send", corps).at("sent").get<int>();
}

nlohmann::json FakeServeur::ws() {
  return controle_json("GET", "/__fake/ws");
}

void FakeServeur::down() {
  // With SIGPIPE ignored, a dead child makes the write fail instead of ending the process. The
  // call then blocks until the fake confirms.
  if (write(entree_, "down\n", 5) != 5) throw std::runtime_error("fake server: stdin closed");
  attendre_evenement("down", std::chrono::seconds(10));
}

void FakeServeur::up() {
  if (write(entree_, "up\n", 3) != 3) throw std::runtime_error("fake server: stdin closed");
  attendre_evenement("listening", std::chrono::seconds(10));
}

CertificatTemporaire::CertificatTemporaire() {
  dossier = dossier_temporaire("zolt-tls-");
  cert = dossier + "/cert.pem";
  cle = dossier + "/key.pem";
  // -nodes leaves the key unencrypted so the fake can read it without a passphrase; openssl's
  // output is discarded.
  int pid = lancer({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", cle, "-out", cert},
                   nullptr, nullptr, true);
  int status = 0;
  waitpid(pid, &status, 0);
  // The folder is removed here because a throwing constructor never runs the destructor.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !std::filesystem::exists(cert)) {
    std::filesystem::remove_all(dossier);
    throw std::runtime_error("openssl could not make a certificate");
  }
}

CertificatTemporaire::~CertificatTemporaire() {
  std::filesystem::remove_all(dossier);
}

}  // namespace zolt::test
