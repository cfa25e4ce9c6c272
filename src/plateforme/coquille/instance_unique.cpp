/*
 * Keeps one running instance per socket path. A launch either becomes the instance, listening on a
 * Unix socket, or sends its arguments and working folder to the one already listening.
 * prendre_ou_transmettre checks the folder and takes a file lock so that launches at the same
 * moment go one at a time. It then tries to connect, and when nobody answers it binds and returns
 * an InstanceUnique that owns the listening descriptor and removes the socket file when destroyed.
 * ecouter then accepts connections in a coroutine; each connection delivers one JSON line, gets
 * "ok" back, and its Transmission goes to the callback. Peers of another user id are refused on
 * both sides.
 */
#include "instance_unique.hpp"
#include "json_borne.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace zolt::coquille {

namespace {

using local = boost::asio::local::stream_protocol;

// Must be called right after the failing system call, before anything else can overwrite errno.
std::string erreur_systeme(const std::string& quoi) {
  return quoi + " : " + std::strerror(errno);
}

// Closes its descriptor on destruction unless lacher has handed it on. Copying is deleted so one
// descriptor is never closed twice.
class Descripteur {
 public:
  explicit Descripteur(int fd = -1) : fd_(fd) {}
  ~Descripteur() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descripteur(const Descripteur&) = delete;
  Descripteur& operator=(const Descripteur&) = delete;
  int get() const { return fd_; }
  int lacher() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Fails when the path and its terminating NUL do not fit in sun_path (108 bytes on Linux).
bool adresse(const std::string& chemin, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (chemin.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, chemin.c_str(), chemin.size() + 1);
  return true;
}

// Sends the launch and waits (at most 3 s) for the running instance's answer.
bool transmettre(int fd, const Transmission& t) {
  // One JSON line ending in a newline, which is what the reader waits for. Invalid UTF-8 in an
  // argument is replaced rather than thrown.
  nlohmann::json j{{"arguments", t.arguments}, {"dossier", t.dossier}};
  std::string ligne = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  size_t envoye = 0;
  while (envoye < ligne.size()) {
    auto n = ::send(fd, ligne.data() + envoye, ligne.size() - envoye, MSG_NOSIGNAL);
    // Partial sends resume where they stopped and EINTR retries. MSG_NOSIGNAL turns a closed peer
    // into an error instead of SIGPIPE.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    envoye += static_cast<size_t>(n);
  }
  timeval delai{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &delai, sizeof delai);
  char reponse[8];
  // Any byte at all counts as the acknowledgement; a timeout, a close or an error gives false.
  auto n = ::recv(fd, reponse, sizeof reponse, 0);
  return n > 0;
}

boost::asio::awaitable<void> servir(std::shared_ptr<local::socket> s,
                                    std::function<void(Transmission)> rappel);

}  // namespace

struct InstanceUniqueAcces {
  static std::unique_ptr<InstanceUnique> creer(int fd, std::string chemin) {
    return std::unique_ptr<InstanceUnique>(new InstanceUnique(fd, std::move(chemin)));
  }
};

// The socket goes under XDG_RUNTIME_DIR when that is set and non-empty, otherwise under a per-user
// folder in /tmp. For example, identifiant "app" with euid 1000 gives /tmp/app-1000/app.sock.
std::string chemin_socket(const std::string& identifiant) {
  const char* dossier = std::getenv("XDG_RUNTIME_DIR");
  if (dossier && *dossier) return std::string(dossier) + "/" + identifiant + ".sock";
  return "/tmp/" + identifiant + "-" + std::to_string(::geteuid()) + "/" + identifiant + ".sock";
}

namespace {

// The socket's folder must be the user's own and closed to everyone else: anyone who can write
// there could listen in the user's place. Made (mode 0700) when missing.
Resultat<void> verifier_dossier(const std::string& dossier) {
  // mkdir creates only the last level. A folder that already exists goes on to the checks, and
  // lstat keeps a symbolic link from passing for a folder.
  if (::mkdir(dossier.c_str(), 0700) < 0 && errno != EEXIST) {
    return Resultat<void>::erreur(erreur_systeme("dossier " + dossier));
  }
  struct stat st {};
  if (::lstat(dossier.c_str(), &st) < 0) {
    return Resultat<void>::erreur(erreur_systeme("dossier " + dossier));
  }
  // Any group or other permission bit fails. For example, mode 0750 is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return Resultat<void>::erreur("dossier " + dossier +
                                  " refusé : pas un dossier à soi de mode 0700 (propriétaire " +
                                  std::to_string(st.st_uid) + ")");
  }
  return Resultat<void>::succes();
}

// The user id of the process at the other end of a connected socket.
std::optional<uid_t> uid_du_pair(int fd) {
  ucred c{};
  socklen_t n = sizeof c;
  // SO_PEERCRED gives the credentials the peer had when the connection was made.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &n) < 0) return std::nullopt;
  return c.uid;
}

}  // namespace

Resultat<std::unique_ptr<InstanceUnique>> prendre_ou_transmettre(const std::string& chemin,
                                                                 const Transmission& t) {
  using R = Resultat<std::unique_ptr<InstanceUnique>>;
  sockaddr_un a;
  if (!adresse(chemin, a)) return R::erreur("chemin de socket trop long : " + chemin);

  // A bare name, or a file directly under "/", skips the folder check.
  auto barre = chemin.rfind('/');
  if (barre != std::string::npos && barre > 0) {
    if (auto d = verifier_dossier(chemin.substr(0, barre)); !d) return R::erreur(d.erreur());
  }

  // Two launches at the same moment: the lock makes one of them wait until
  // the other listens, so it hands over instead of replacing the socket. The
  // wait has a bound: a lock held for ever is not worth waiting on.
  std::string nom_verrou = chemin + ".lock";
  // O_NOFOLLOW refuses a symbolic link at the lock's name. 0600 keeps a newly made lock file
  // private.
  Descripteur verrou(
      ::open(nom_verrou.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (verrou.get() < 0) return R::erreur(erreur_systeme("verrou " + nom_verrou));
  struct stat st {};
  if (::fstat(verrou.get(), &st) < 0) return R::erreur(erreur_systeme("verrou " + nom_verrou));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return R::erreur("verrou " + nom_verrou + " refusé : d'un autre utilisateur (uid " +
                     std::to_string(st.st_uid) + ")");
  }
  // Polls every 20 ms until kAttenteVerrou runs out. The lock lives in `verrou` until this
  // function returns, so the winner holds it until it listens or has handed over.
  auto limite = std::chrono::steady_clock::now() + kAttenteVerrou;
  while (::flock(verrou.get(), LOCK_EX | LOCK_NB) < 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return R::erreur(erreur_systeme("verrou " + nom_verrou));
    }
    if (std::chrono::steady_clock::now() >= limite) {
      return R::erreur("verrou " + nom_verrou + " tenu par un autre lancement depuis plus de " +
                       std::to_string(kAttenteVerrou.count()) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Only the user's own socket is ever used.
  if (::lstat(chemin.c_str(), &st) == 0 && (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())) {
    return R::erreur("socket " + chemin + " refusée : pas une socket à soi (propriétaire " +
                     std::to_string(st.st_uid) + ")");
  }

  Descripteur client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() < 0) return R::erreur(erreur_systeme("socket"));
  // A successful connect means an instance is listening.
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // The launch's arguments and folder go to a process of this user only.
    auto pair = uid_du_pair(client.get());
    if (!pair || *pair != ::geteuid()) {
      return R::erreur("socket " + chemin + " refusée : écoutée par l'uid " +
                       (pair ? std::to_string(*pair) : std::string("inconnu")));
    }
    // Whatever the answer, the launch counts as handed over, and the null pointer tells the caller
    // it is not the instance.
    transmettre(client.get(), t);
    return R::ok(nullptr);
  }
  // ECONNREFUSED means a stale socket file and ENOENT means none exists; any other error stops the
  // launch.
  if (errno != ECONNREFUSED && errno != ENOENT) {
    return R::erreur(erreur_systeme("connexion à " + chemin));
  }
  // Nobody listens: a socket file left by a crash is replaced.
  ::unlink(chemin.c_str());
  Descripteur serveur(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (serveur.get() < 0) return R::erreur(erreur_systeme("socket"));
  // The umask of 0177 makes bind create the socket with mode 0600 from the start. bind's errno is
  // saved and restored so the error message reports bind, not umask.
  auto masque = ::umask(0177);
  int lie = ::bind(serveur.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  int erreur_liaison = errno;
  ::umask(masque);
  if (lie < 0) {
    errno = erreur_liaison;
    return R::erreur(erreur_systeme("bind " + chemin));
  }
  ::chmod(chemin.c_str(), 0600);
  // Up to 16 pending connections can queue.
  if (::listen(serveur.get(), 16) < 0) return R::erreur(erreur_systeme("listen " + chemin));
  // lacher moves the listening descriptor into the instance so `serveur` does not close it. The
  // lock's descriptor closes on return, which releases the flock.
  return R::ok(InstanceUniqueAcces::creer(serveur.lacher(), chemin));
}

// The socket path is unlinked even after ecouter has moved the descriptor into the acceptor.
InstanceUnique::~InstanceUnique() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(chemin_.c_str());
}

void InstanceUnique::ecouter(boost::asio::any_io_executor ex,
                             std::function<void(Transmission)> rappel) {
  // After the first call `fd_` is -1, so calling again does nothing.
  if (fd_ < 0) return;
  auto accepteur = std::make_shared<local::acceptor>(ex, local(), std::exchange(fd_, -1));
  accepteur_ = accepteur;
  boost::asio::co_spawn(
      ex,
      [accepteur, rappel]() -> boost::asio::awaitable<void> {
        for (;;) {
          auto s = std::make_shared<local::socket>(accepteur->get_executor());
          boost::system::error_code ec;
          co_await accepteur->async_accept(
              *s, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
          // The loop ends when the acceptor is closed or the accept is cancelled; any other accept
          // error just tries the next connection.
          if (ec == boost::asio::error::operation_aborted || !accepteur->is_open()) co_return;
          if (ec) continue;
          // Each connection is served in its own coroutine, so a slow sender does not hold up new
          // accepts.
          boost::asio::co_spawn(accepteur->get_executor(), servir(s, rappel),
                                boost::asio::detached);
        }
      },
      boost::asio::detached);
}

namespace {

boost::asio::awaitable<void> servir(std::shared_ptr<local::socket> s,
                                    std::function<void(Transmission)> rappel) {
  // Only a launch of this same user is heard.
  auto pair = uid_du_pair(s->native_handle());
  // A peer of another user id, or one whose id cannot be read, is dropped without reading.
  if (!pair || *pair != ::geteuid()) co_return;
  // The buffer is capped at 1 MiB, so a longer line fails the read and the connection is dropped.
  boost::asio::streambuf tampon(1 << 20);
  boost::system::error_code ec;
  co_await boost::asio::async_read_until(
      *s, tampon, '\n', boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) co_return;
  std::string ligne(boost::asio::buffers_begin(tampon.data()),
                    boost::asio::buffers_begin(tampon.data()) + static_cast<long>(tampon.size()));
  Transmission t;
  try {
    auto lu = json_borne::lire(ligne);
    if (!lu) co_return;
    auto& j = *lu;
    // Both keys are required with these types; anything else drops the connection without an
    // answer.
    t.arguments = j.at("arguments").get<std::vector<std::string>>();
    t.dossier = j.at("dossier").get<std::string>();
  } catch (const std::exception&) {
    co_return;
  }
  // The acknowledgement goes out before the callback runs, and the callback runs whether or not
  // the write succeeded.
  co_await boost::asio::async_write(*s, boost::asio::buffer("ok\n", 3),
                                    boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  rappel(std::move(t));
}

}  // namespace

}  // namespace zolt::coquille
