// The writer: the bounded queue that emitters fill and the one thread that appends it to the
// file, a batch at a time.
#include "socle/journal.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "socle/journal_fichier.hpp"
#include "socle/journal_ligne.hpp"

namespace zolt::journal {

namespace {

struct Ecrivain {
  std::mutex m;
  std::condition_variable travail;
  std::condition_variable vide;
  // The queued lines, end to end, and how many: one buffer, so that queuing a
  // line allocates nothing once the buffer has grown.
  std::string file;
  std::size_t lignes = 0;
  std::size_t en_vol = 0;  // lines the writer took and is writing
  bool en_marche = false;  // a writer thread runs, joined or left behind
  std::size_t capacite = kFileMax;
  bool arret = false;
  bool ecrit = false;    // the writer holds lines it has not yet written
  bool endormi = false;  // the writer waits for work
  int fd = -1;
  Verrou verrou = verrou_fcntl;
  std::thread fil;
  std::atomic<bool> actif{false};
  std::atomic<std::uint64_t> perdues{0};
};

Ecrivain& ecrivain() {
  static Ecrivain* e = new Ecrivain;  // never destroyed: emitters may outlive main
  return *e;
}

void ecrire_tout(int fd, const std::string& s) {
  std::size_t fait = 0;
  while (fait < s.size()) {
    ssize_t n = ::write(fd, s.data() + fait, s.size() - fait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report it: the log is the report
    }
    fait += static_cast<std::size_t>(n);
  }
}

constexpr auto kRegroupement = std::chrono::milliseconds(1);

void boucle(Ecrivain& e) {
  std::string lot;
  std::unique_lock v(e.m);
  for (;;) {
    e.endormi = true;
    e.travail.wait(v, [&] { return e.arret || e.lignes > 0; });
    e.endormi = false;
    if (e.lignes == 0 && e.arret) {
      e.en_marche = false;
      e.vide.notify_all();
      return;
    }
    // Lines come in bursts: gather the rest of the burst before writing, so that emitters
    // wake this thread once per burst rather than once per line or two.
    if (!e.arret) e.travail.wait_for(v, kRegroupement, [&] { return e.arret; });
    lot.swap(e.file);
    e.en_vol = e.lignes;
    e.lignes = 0;
    e.ecrit = true;
    int fd = e.fd;  // read under the lock: terminer() may let go of it
    Verrou verrou = e.verrou;
    v.unlock();
    borner(fd, verrou);
    ecrire_tout(fd, lot);
    lot.clear();
    v.lock();
    e.en_vol = 0;
    e.ecrit = false;
    if (e.lignes == 0) e.vide.notify_all();
  }
}

}  // namespace

void evenement(Niveau niveau, std::string_view cible, std::string_view message,
               std::initializer_list<Champ> champs) {
  if (niveau < Niveau::Info) return;
  auto& e = ecrivain();
  if (!e.actif.load(std::memory_order_acquire)) return;
  thread_local std::string ligne;
  ligne.clear();
  formater_dans(ligne, std::chrono::system_clock::now(), niveau, cible, message, champs);
  bool reveiller;
  {
    std::lock_guard v(e.m);
    if (e.arret) return;
    // Lines being written count too: the bound holds for everything held.
    if (e.lignes + e.en_vol >= e.capacite) {
      e.perdues.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    e.file += ligne;
    ++e.lignes;
    reveiller = e.endormi;
  }
  if (reveiller) e.travail.notify_one();
}

void installer(int fd, std::size_t capacite, Verrou verrou) {
  auto& e = ecrivain();
  terminer(std::chrono::milliseconds(0));
  std::unique_lock v(e.m);
  // A writer left behind by terminer() must be gone before a new one starts.
  e.vide.wait(v, [&] { return !e.en_marche; });
  e.fd = fd;
  e.verrou = verrou;
  e.capacite = capacite;
  e.arret = false;
  e.perdues = 0;
  e.en_marche = true;
  e.fil = std::thread([&e] { boucle(e); });
  e.actif.store(true, std::memory_order_release);
}

void terminer(std::chrono::milliseconds delai) {
  auto& e = ecrivain();
  std::unique_lock v(e.m);
  if (!e.fil.joinable()) return;
  e.vide.wait_for(v, delai, [&] { return e.lignes == 0 && !e.ecrit; });
  e.actif.store(false, std::memory_order_release);
  e.arret = true;
  e.file.clear();  // what the delay did not let through is given up
  e.lignes = 0;
  e.travail.notify_all();
  if (e.ecrit) {
    // The writer is stuck in write() (a hung file system): the delay is a
    // bound, so leave it behind with its file rather than wait for it.
    e.fil.detach();
    e.fd = -1;
    return;
  }
  v.unlock();
  e.fil.join();
  v.lock();
  ::close(e.fd);
  e.fd = -1;
}

std::uint64_t perdues() {
  return ecrivain().perdues.load();
}

}  // namespace zolt::journal
