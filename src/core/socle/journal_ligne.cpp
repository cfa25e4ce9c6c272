// The line format: fields, escapes, the time stamp and the whole line of an event.
#include "socle/journal.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "socle/journal_ligne.hpp"

namespace zolt::journal {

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

std::string formater(std::chrono::system_clock::time_point quand, Niveau niveau,
                     std::string_view cible, std::string_view message,
                     std::initializer_list<Champ> champs) {
  std::string s;
  formater_dans(s, quand, niveau, cible, message, champs);
  return s;
}

}  // namespace zolt::journal
