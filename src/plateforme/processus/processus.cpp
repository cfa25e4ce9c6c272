#include "processus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace zolt::processus {

namespace {

using R = Resultat<Fin>;

class Actions {
 public:
  Actions() { posix_spawn_file_actions_init(&a_); }
  ~Actions() { posix_spawn_file_actions_destroy(&a_); }
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
};

class Attributs {
 public:
  Attributs() { posix_spawnattr_init(&a_); }
  ~Attributs() { posix_spawnattr_destroy(&a_); }
  Attributs(const Attributs&) = delete;
  Attributs& operator=(const Attributs&) = delete;
  posix_spawnattr_t* get() { return &a_; }

 private:
  posix_spawnattr_t a_;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { fermer(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void prendre(int fd) {
    fermer();
    fd_ = fd;
  }
  void fermer() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The widget's environment with the extra variables put in.
std::vector<std::string> environnement(const Commande& c) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entree(*e);
    auto nom = entree.substr(0, entree.find('='));
    bool remplace = false;
    for (const auto& [n, v] : c.environnement) remplace = remplace || n == nom;
    if (!remplace) env.emplace_back(entree);
  }
  for (const auto& [n, v] : c.environnement) env.push_back(n + "=" + v);
  return env;
}

std::vector<char*> pointeurs(std::vector<std::string>& textes) {
  std::vector<char*> p;
  p.reserve(textes.size() + 1);
  for (auto& t : textes) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

using Horloge = std::chrono::steady_clock;

int reste_ms(Horloge::time_point echeance) {
  auto r = std::chrono::duration_cast<std::chrono::milliseconds>(echeance - Horloge::now()).count();
  return r < 0 ? 0 : static_cast<int>(std::min<long long>(r, 1000));
}

// Waits for the end of the program until the deadline; 0 when it ended, ETIMEDOUT when it still
// runs, else the error number.
int attendre(pid_t pid, int& etat, Horloge::time_point echeance) {
  for (;;) {
    pid_t r = ::waitpid(pid, &etat, WNOHANG);
    if (r == pid) return 0;
    if (r < 0 && errno != EINTR) return errno;
    if (Horloge::now() >= echeance) return ETIMEDOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Programs killed at their delay that have not died yet (stuck in an uninterruptible wait, such
// as a hung network file system), by process id. Each has a thread that reaps it whenever it
// ends; until then its program is not started again, so that stuck runs do not pile up. Never
// freed: a reaper may still be waiting when the program exits.
struct Laisses {
  std::mutex m;
  std::map<pid_t, std::string> programmes;

  bool bloque(const std::string& programme) {
    std::lock_guard l(m);
    return std::ranges::any_of(programmes, [&](const auto& p) { return p.second == programme; });
  }
};

Laisses& laisses() {
  static auto* l = new Laisses;
  return *l;
}

void laisser(pid_t pid, const std::string& programme) {
  auto& l = laisses();
  {
    std::lock_guard verrou(l.m);
    l.programmes[pid] = programme;
  }
  auto oublier = [pid, &l] {
    std::lock_guard verrou(l.m);
    l.programmes.erase(pid);
  };
  try {
    std::thread([pid, oublier] {
      int etat = 0;
      while (::waitpid(pid, &etat, 0) < 0 && errno == EINTR) {
      }
      oublier();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: the program must not stay barred for good.
    oublier();
  }
}

// "5 s", "300 ms".
std::string duree(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

std::string erreur_systeme(int numero) {
  char tampon[256];
  const char* description = ::strerror_r(numero, tampon, sizeof tampon);
  return std::string(description) + " (os error " + std::to_string(numero) + ")";
}

std::string Statut::texte() const {
  if (depasse) return "délai de " + duree(*depasse) + " dépassé";
  if (!par_signal) return "exit status: " + std::to_string(code);
  std::string t = "signal: " + std::to_string(code);
  if (const char* nom = ::sigabbrev_np(code)) t += std::string(" (SIG") + nom + ")";
  if (core) t += " (core dumped)";
  return t;
}

Resultat<Fin> executer(const Commande& c) {
  if (laisses().bloque(c.programme)) {
    return R::erreur("une exécution précédente de " + c.programme + " est encore bloquée");
  }
  Fd lecture, ecriture;
  if (c.capturer_sortie) {
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) < 0) return R::erreur(erreur_systeme(errno));
    lecture.prendre(tube[0]);
    ecriture.prendre(tube[1]);
  }

  Actions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (c.capturer_sortie) {
    posix_spawn_file_actions_adddup2(actions.get(), ecriture.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  // Descriptors the widget opened without close-on-exec stay with the widget.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  // The calling thread may block or ignore signals (a SIGTERM blocked here would make a started
  // server unstoppable): the program starts with the defaults.
  Attributs attributs;
  sigset_t vide, tous;
  sigemptyset(&vide);
  sigfillset(&tous);
  sigdelset(&tous, SIGKILL);
  sigdelset(&tous, SIGSTOP);
  posix_spawnattr_setsigmask(attributs.get(), &vide);
  posix_spawnattr_setsigdefault(attributs.get(), &tous);
  // A group of its own, so that a program past its delay is killed with what it started.
  posix_spawnattr_setpgroup(attributs.get(), 0);
  posix_spawnattr_setflags(attributs.get(),
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_textes;
  argv_textes.reserve(c.arguments.size() + 1);
  argv_textes.push_back(c.programme);
  argv_textes.insert(argv_textes.end(), c.arguments.begin(), c.arguments.end());
  auto argv = pointeurs(argv_textes);
  auto env_textes = environnement(c);
  auto envp = pointeurs(env_textes);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, c.programme.c_str(), actions.get(), attributs.get(), argv.data(),
                         envp.data());
  if (rc != 0) return R::erreur(erreur_systeme(rc));
  ecriture.fermer();

  auto echeance = Horloge::now() + c.delai;
  Fin fin;
  int erreur_lecture = 0;
  bool depasse = false;
  if (c.capturer_sortie) {
    char tampon[16384];
    for (;;) {
      pollfd p{lecture.get(), POLLIN, 0};
      int prets = ::poll(&p, 1, reste_ms(echeance));
      if (prets < 0 && errno == EINTR) continue;
      if (prets < 0) {
        erreur_lecture = errno;
        break;
      }
      if (prets == 0) {
        if (Horloge::now() < echeance) continue;
        depasse = true;
        break;
      }
      ssize_t n = ::read(lecture.get(), tampon, sizeof tampon);
      if (n > 0) {
        fin.sortie.append(tampon, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        erreur_lecture = errno;
        break;
      }
    }
    lecture.fermer();
  }

  int etat = 0;
  int e = depasse ? ETIMEDOUT : attendre(pid, etat, echeance);
  if (e == ETIMEDOUT) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    fin.sortie.clear();
    // A process in an uninterruptible wait dies only when that wait ends: give it a moment,
    // then leave it to a reaper rather than wait on it.
    if (attendre(pid, etat, Horloge::now() + std::chrono::seconds(1)) == ETIMEDOUT) {
      laisser(pid, c.programme);
    }
    fin.statut = {true, SIGKILL, false, c.delai};
    return R::ok(std::move(fin));
  }
  if (e) return R::erreur(erreur_systeme(e));
  if (erreur_lecture) return R::erreur(erreur_systeme(erreur_lecture));
  if (WIFSIGNALED(etat)) {
    fin.statut = {true, WTERMSIG(etat), static_cast<bool>(WCOREDUMP(etat)), {}};
  } else {
    fin.statut = {false, WEXITSTATUS(etat), false, {}};
  }
  return R::ok(std::move(fin));
}

}  // namespace zolt::processus
