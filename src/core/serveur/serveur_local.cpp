/*
 * Decides whether an address names this machine, and starts the server application. Trimming finds
 * UTF-8 white space by its byte pattern at the head, and at the tail by trying each possible
 * length from the end. adresse_locale trims the address before parsing it. lancer picks the first
 * bundle folder that exists, checks for a running process of that name, then opens the bundle.
 */
#include "serveur/serveur_local.hpp"

#include <system_error>
#include <vector>

#include "dossiers.hpp"
#include "processus.hpp"
#include "url.hpp"

namespace zolt::serveur_local {

namespace fs = std::filesystem;

namespace {

// Length of the white-space character that ends the text, 0 when it ends otherwise.
std::size_t blanc_en_queue(std::string_view t) {
  // Tries each UTF-8 length from the end: for a text ending in C2 A0, n=1 sees A0 alone and gets
  // 0, then n=2 gets 2 and returns 2.
  for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
    auto i = t.size() - n;
    if (blanc_en_tete(t.substr(i)) == n) return n;
  }
  return 0;
}

}  // namespace

std::size_t blanc_en_tete(std::string_view t) {
  if (t.empty()) return 0;
  // Bytes past the end read as 0, which no multi-byte pattern accepts, so a truncated sequence
  // gives 0.
  auto o = [&](std::size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0u; };
  unsigned a = o(0);
  if ((a >= 0x09 && a <= 0x0d) || a == 0x20) return 1;
  if (a == 0xc2) return (o(1) == 0x85 || o(1) == 0xa0) ? 2 : 0;  // U+0085, U+00A0
  if (a == 0xe1) return (o(1) == 0x9a && o(2) == 0x80) ? 3 : 0;  // U+1680
  if (a == 0xe3) return (o(1) == 0x80 && o(2) == 0x80) ? 3 : 0;  // U+3000
  if (a == 0xe2) {
    unsigned b = o(1), c = o(2);
    if (b == 0x80) {
      // U+2000 to U+200A, U+2028, U+2029, U+202F
      return ((c >= 0x80 && c <= 0x8a) || c == 0xa8 || c == 0xa9 || c == 0xaf) ? 3 : 0;
    }
    if (b == 0x81 && c == 0x9f) return 3;  // U+205F
  }
  return 0;
}

// Strips the head first, then the tail; an all-blank text ends empty.
std::string_view sans_blancs(std::string_view t) {
  while (auto n = blanc_en_tete(t)) t.remove_prefix(n);
  while (auto n = blanc_en_queue(t)) t.remove_suffix(n);
  return t;
}

Plateforme plateforme_linux() {
  Plateforme p;
  p.home = dossiers::home_dir();
  return p;
}

bool adresse_locale(std::string_view adresse) {
  // Trimmed first, so white space around a pasted address does not reject it.
  auto u = url::parse(sans_blancs(adresse));
  if (!u) return false;
  const auto& url = u.valeur();
  if (url.scheme() != "http" && url.scheme() != "https") return false;
  const auto& hote = url.parsed_host();
  if (!hote) return false;
  switch (hote->type) {
    case url::HostType::domain: {
      const auto& d = hote->serialized;
      // Only the nine letters of localhost, compared case-insensitively; any other length fails.
      if (d.size() != 9) return false;
      for (std::size_t i = 0; i < d.size(); ++i) {
        char c = d[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "localhost"[i]) return false;
      }
      return true;
    }
    case url::HostType::ipv4:
      return (hote->ipv4 >> 24) == 127;
    case url::HostType::ipv6:
      return hote->ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    default:
      return false;
  }
}

Resultat<std::string> lancer(const Plateforme& p) {
  using R = Resultat<std::string>;
  std::vector<fs::path> candidats;
  // With no opener no candidate is added, so the bundle is never found and the error below is
  // returned.
  if (!p.ouvreur.empty()) {
    candidats.push_back(p.applications / kBundle);
    if (p.home) candidats.push_back(*p.home / "Applications" / kBundle);
  }
  std::optional<fs::path> bundle;
  for (const auto& c : candidats) {
    std::error_code ec;
    // The error code keeps an unreadable path from throwing; it counts as absent.
    if (fs::is_directory(c, ec)) {
      bundle = c;
      break;
    }
  }
  if (!bundle) {
    return R::erreur(std::string(kBundle) + " introuvable dans /Applications ni ~/Applications");
  }
  std::string chemin = bundle->string();

  // Running for any user counts: a second copy would fight the first for the port.
  auto pgrep = processus::executer({p.pgrep, {"-x", std::string(kNomProcessus)}, {}, false});
  // A pgrep that could not be run falls through to launching.
  if (pgrep && pgrep.valeur().statut.succes()) {
    return R::ok(chemin + " (déjà lancé, attente du port)");
  }

  auto ouverture = processus::executer(
      {p.ouvreur, {"-g", "-a", chemin, "--env", "ZOLT_RELANCE_APRES_MAJ=1"}, {}, false});
  if (!ouverture) return R::erreur(chemin + ": " + ouverture.erreur());
  // The opener ran but reported failure; its status text goes into the error.
  if (!ouverture.valeur().statut.succes()) {
    return R::erreur(chemin + ": open a échoué (" + ouverture.valeur().statut.texte() + ")");
  }
  return R::ok(chemin);
}

}  // namespace zolt::serveur_local
