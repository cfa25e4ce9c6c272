#include "socle/journal.hpp"

#include <fcntl.h>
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

void echapper(std::string& sortie, std::string_view v) {
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    switch (c) {
      case '"':
        sortie += "\\\"";
        continue;
      case '\\':
        sortie += "\\\\";
        continue;
      case '\n':
        sortie += "\\n";
        continue;
      case '\r':
        sortie += "\\r";
        continue;
      case '\t':
        sortie += "\\t";
        continue;
      case '\0':
        sortie += "\\0";
        continue;
      default:
        break;
    }
    unsigned point = 0;
    if (c < 0x20 || c == 0x7f) {
      point = c;
    } else if (c == 0xc2 && i + 1 < v.size() && static_cast<unsigned char>(v[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(v[i + 1]) <= 0x9f) {
      point = static_cast<unsigned char>(v[++i]);  // C1 control, two bytes in UTF-8
    } else {
      sortie += static_cast<char>(c);
      continue;
    }
    sortie += "\\u{";
    if (point >= 0x10) sortie += hex[point >> 4];
    sortie += hex[point & 0xf];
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
    lot.swap(e.file);
    e.en_vol = e.lignes;
    e.lignes = 0;
    e.ecrit = true;
    int fd = e.fd;  // read under the lock: terminer() may let go of it
    v.unlock();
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
  echapper(s, valeur);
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
  for (const auto& c : champs) {
    max += 2 + c.nom.size() + 20;
    max += c.sorte == Champ::Sorte::Cite ? 2 + 8 * c.texte.size() : c.texte.size();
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
      case Champ::Sorte::Texte:
        copier(c.texte);
        break;
      case Champ::Sorte::Booleen:
        copier(c.booleen ? "true" : "false");
        break;
      case Champ::Sorte::Entier:
        p = std::to_chars(p, p + 20, c.entier).ptr;
        break;
    }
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
  if (auto taille = fs::file_size(o.chemin, ec); !ec && taille > kTailleMax) {
    fs::remove(o.chemin, ec);
  }
  auto ouvrir_fd = [&] {
    return ::open(o.chemin.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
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
  o.etat = Ouverture::Etat::Ouvert;
  return o;
}

}  // namespace zolt::journal
