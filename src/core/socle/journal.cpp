#include "socle/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

namespace zolt::journal {

namespace fs = std::filesystem;

Champ cite(std::string_view nom, std::string_view valeur) {
  return {nom, Champ::Sorte::Cite, valeur};
}
Champ texte(std::string_view nom, std::string_view valeur) {
  return {nom, Champ::Sorte::Texte, valeur};
}
Champ booleen(std::string_view nom, bool valeur) {
  return {nom, Champ::Sorte::Booleen, {}, 0, valeur};
}
Champ entier(std::string_view nom, std::int64_t valeur) {
  return {nom, Champ::Sorte::Entier, {}, valeur};
}

namespace {

// The code point of the control character that starts `v` at `i` (C0, DEL, C1, the line and
// paragraph separators) and its length in bytes; length 0 for anything else.
std::pair<unsigned, std::size_t> controle(std::string_view v, std::size_t i) {
  auto o = [&](std::size_t k) {
    return i + k < v.size() ? static_cast<unsigned char>(v[i + k]) : 0u;
  };
  unsigned c = o(0);
  if (c < 0x20 || c == 0x7f) return {c, 1};
  if (c == 0xc2 && o(1) >= 0x80 && o(1) <= 0x9f) return {o(1), 2};
  if (c == 0xe2 && o(1) == 0x80 && (o(2) == 0xa8 || o(2) == 0xa9)) {
    return {0x2000u | (o(2) - 0x80), 3};
  }
  return {0, 0};
}

// Whether the text holds no control character. Printable ASCII, nearly every byte of a log
// line, is passed over first; only the bytes that can start a control are looked at.
bool sans_controle(std::string_view v) {
  const auto* o = reinterpret_cast<const unsigned char*>(v.data());
  for (std::size_t i = 0, n = v.size(); i < n; ++i) {
    unsigned c = o[i];
    if (c - 0x20u < 0x5fu || (c >= 0x80 && c != 0xc2 && c != 0xe2)) continue;
    if (controle(v, i).second) return false;
  }
  return true;
}

// Control characters as escapes: \n, \r, \t, \0, else \u{hex}. With `guillemets`, the quote
// and the backslash are escaped too (quoted fields); otherwise every other byte is kept as is.
void echapper(std::string& sortie, std::string_view v, bool guillemets) {
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (guillemets && (c == '"' || c == '\\')) {
      sortie += '\\';
      sortie += c;
      continue;
    }
    auto [point, longueur] = controle(v, i);
    if (longueur == 0) {
      sortie += c;
      continue;
    }
    i += longueur - 1;
    switch (point) {
      case '\n':
        sortie += "\\n";
        continue;
      case '\r':
        sortie += "\\r";
        continue;
      case '\t':
        sortie += "\\t";
        continue;
      case 0:
        sortie += "\\0";
        continue;
      default:
        break;
    }
    sortie += "\\u{";
    bool chiffre = false;
    for (int decalage = 12; decalage >= 0; decalage -= 4) {
      unsigned h = (point >> decalage) & 0xf;
      if (h == 0 && !chiffre && decalage > 0) continue;
      chiffre = true;
      sortie += hex[h];
    }
    sortie += '}';
  }
}

// The date and time to the second, cached per thread: most events of a thread
// fall in the same second as the one before.
char* horodater(char* p, std::chrono::system_clock::time_point quand) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(quand.time_since_epoch()).count();
  auto secondes = us / 1'000'000;
  auto micro = us % 1'000'000;
  if (micro < 0) {
    micro += 1'000'000;
    --secondes;
  }
  thread_local std::int64_t derniere = INT64_MIN;
  thread_local char tampon[64];
  if (secondes != derniere) {
    std::time_t t = static_cast<std::time_t>(secondes);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::snprintf(tampon, sizeof tampon, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    derniere = secondes;
  }
  std::memcpy(p, tampon, 19);
  p += 19;
  *p++ = '.';
  for (int k = 5; k >= 0; --k) {
    p[k] = static_cast<char>('0' + micro % 10);
    micro /= 10;
  }
  p += 6;
  *p++ = 'Z';
  return p;
}

const char* libelle(Niveau n) {
  switch (n) {
    case Niveau::Debug:
      return "DEBUG";
    case Niveau::Info:
      return " INFO";
    case Niveau::Warn:
      return " WARN";
    case Niveau::Error:
      return "ERROR";
  }
  return "ERROR";
}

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

// Every instance holds a read lock on its log for as long as it runs (an open file description
// lock, so two opens in one process count as two holders). A write lock is taken only to learn
// that nobody else holds the file.
bool verrouiller(int fd, short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

bool seul_a_tenir(int fd) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type == F_UNLCK;
}

// The size rule while running: a file that the next lines would take past the bound starts
// anew, unless another instance (a second launch about to hand over) holds it too. Truncated in
// place, so that every holder's appends land in the new file.
void borner(int fd, std::size_t a_ecrire) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
  if (static_cast<std::uintmax_t>(st.st_size) + a_ecrire <= kTailleMax) return;
  if (seul_a_tenir(fd)) (void)::ftruncate(fd, 0);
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
    v.unlock();
    borner(fd, lot.size());
    ecrire_tout(fd, lot);
    lot.clear();
    v.lock();
    e.en_vol = 0;
    e.ecrit = false;
    if (e.lignes == 0) e.vide.notify_all();
  }
}

}  // namespace

std::string entre_guillemets(std::string_view valeur) {
  std::string s = "\"";
  echapper(s, valeur, true);
  s += '"';
  return s;
}

std::string debug(const std::optional<std::string>& valeur) {
  return valeur ? "Some(" + entre_guillemets(*valeur) + ")" : "None";
}

std::string debug(const std::optional<std::int64_t>& valeur) {
  return valeur ? "Some(" + std::to_string(*valeur) + ")" : "None";
}

namespace {
// Writes straight into the string's storage, sized once for the longest
// possible line: this runs on every emitting thread.
void formater_dans(std::string& s, std::chrono::system_clock::time_point quand, Niveau niveau,
                   std::string_view cible, std::string_view message,
                   std::initializer_list<Champ> champs) {
  std::size_t max = 36 + cible.size() + 2 + message.size() + 1;
  // Text fields with nothing to escape, by position: they are copied as they are.
  std::uint64_t tels_quels = 0;
  std::size_t k = 0;
  for (const auto& c : champs) {
    max += 2 + c.nom.size() + 20;
    bool tel_quel = c.sorte == Champ::Sorte::Texte && k < 64 && sans_controle(c.texte);
    if (tel_quel) tels_quels |= std::uint64_t{1} << k;
    // An escape is at most six bytes per byte it replaces (\u{1b} for one byte).
    max += tel_quel ? c.texte.size() : 2 + 6 * c.texte.size();
    ++k;
  }
  std::size_t debut = s.size();
  s.resize(debut + max);
  char* p = s.data() + debut;
  auto copier = [&p](std::string_view v) {
    std::memcpy(p, v.data(), v.size());
    p += v.size();
  };
  p = horodater(p, quand);
  *p++ = ' ';
  copier(libelle(niveau));
  *p++ = ' ';
  copier(cible);
  *p++ = ':';
  *p++ = ' ';
  copier(message);
  k = 0;
  for (const auto& c : champs) {
    *p++ = ' ';
    copier(c.nom);
    *p++ = '=';
    switch (c.sorte) {
      case Champ::Sorte::Cite: {
        std::string e = entre_guillemets(c.texte);
        copier(e);
        break;
      }
      case Champ::Sorte::Texte: {
        // Printable text as it displays; a line feed or an escape sequence from outside (an
        // address, an error text) must not forge a line or drive a terminal.
        if (k < 64 && (tels_quels >> k & 1)) {
          copier(c.texte);
        } else {
          std::string e;
          echapper(e, c.texte, false);
          copier(e);
        }
        break;
      }
      case Champ::Sorte::Booleen:
        copier(c.booleen ? "true" : "false");
        break;
      case Champ::Sorte::Entier:
        p = std::to_chars(p, p + 20, c.entier).ptr;
        break;
    }
    ++k;
  }
  *p++ = '\n';
  s.resize(static_cast<std::size_t>(p - s.data()));
}
}  // namespace

std::string formater(std::chrono::system_clock::time_point quand, Niveau niveau,
                     std::string_view cible, std::string_view message,
                     std::initializer_list<Champ> champs) {
  std::string s;
  formater_dans(s, quand, niveau, cible, message, champs);
  return s;
}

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

void installer(int fd, std::size_t capacite) {
  auto& e = ecrivain();
  terminer(std::chrono::milliseconds(0));
  std::unique_lock v(e.m);
  // A writer left behind by terminer() must be gone before a new one starts.
  e.vide.wait(v, [&] { return !e.en_marche; });
  e.fd = fd;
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

Ouverture ouvrir(const std::optional<fs::path>& data_dir) {
  Ouverture o;
  if (!data_dir) return o;
  fs::path dossier = *data_dir / "zolt-widget";
  std::error_code ec;
  fs::create_directories(dossier, ec);
  if (ec) return o;
  o.chemin = dossier / "zolt-widget.log";
  // Read access too, for the read lock below; a file the user made write-only is still used.
  auto ouvrir_fd = [&] {
    int fd = ::open(o.chemin.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EACCES) {
      fd = ::open(o.chemin.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    }
    return fd;
  };
  o.fd = ouvrir_fd();
  if (o.fd < 0) {
    fs::create_directories(dossier, ec);
    o.fd = ouvrir_fd();
  }
  if (o.fd < 0) {
    o.etat = Ouverture::Etat::Echec;
    o.erreur = std::strerror(errno);
    return o;
  }
  // The size rule at start, only when no running instance holds the file: a second launch
  // appends to the log of the instance it hands over to. Failures are ignored.
  if (verrouiller(o.fd, F_WRLCK)) {
    struct stat st {};
    if (::fstat(o.fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uintmax_t>(st.st_size) > kTailleMax) {
      (void)::ftruncate(o.fd, 0);
    }
  }
  (void)verrouiller(o.fd, F_RDLCK);
  o.etat = Ouverture::Etat::Ouvert;
  return o;
}

}  // namespace zolt::journal
