#include "fenetres/vue_mini.hpp"

#include <optional>
#include <string>

#include "http.hpp"

namespace zolt::vue_mini {

bool annonce_vue_mini(std::string_view texte) {
  // lire_json refuses a byte-order mark and anything after the document. Of
  // two equal keys the parser keeps the last. A plain integer without sign
  // parses as unsigned; -0, 1.0, 1e0 and anything above 2^64 - 1 do not.
  auto doc = http::lire_json(texte);
  if (!doc || !doc.valeur().is_object()) return false;
  auto it = doc.valeur().find("vue_mini");
  if (it == doc.valeur().end() || !it->is_number_unsigned()) return false;
  return it->get<std::uint64_t>() >= 1;
}

namespace {

constexpr std::string_view kReserve = "/__widget/";

bool http_ou_https(const url::Url& u) {
  return u.scheme() == "http" || u.scheme() == "https";
}

// An optional "+" or "-", then one or more ASCII digits, nothing else, within
// a signed 64-bit integer; only a value of 1 or more is a zone.
std::optional<std::int64_t> lire_zone(std::string_view texte) {
  bool negatif = false;
  if (!texte.empty() && (texte[0] == '+' || texte[0] == '-')) {
    negatif = texte[0] == '-';
    texte.remove_prefix(1);
  }
  if (texte.empty()) return std::nullopt;
  std::uint64_t valeur = 0;
  for (char c : texte) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t chiffre = static_cast<std::uint64_t>(c - '0');
    if (valeur > (static_cast<std::uint64_t>(INT64_MAX) - chiffre) / 10) return std::nullopt;
    valeur = valeur * 10 + chiffre;
  }
  // A negative number reads, but is no zone; neither is 0.
  if (negatif || valeur == 0) return std::nullopt;
  return static_cast<std::int64_t>(valeur);
}

DecisionNavigation chemin_reserve(std::string_view reste) {
  using decision::Action;
  if (reste == "epingle") return Action{action::Epingler{}};
  if (reste == "replier") return Action{action::Replier{}};
  if (reste == "deplier") return Action{action::Deplier{}};
  if (reste == "complet") return Action{action::Complet{}};
  if (reste.substr(0, 5) == "zone/") {
    if (auto id = lire_zone(reste.substr(5))) return Action{action::Zone{*id}};
  }
  return decision::Refuser{};
}

}  // namespace

DecisionNavigation decider_navigation(std::string_view base, const url::Url& cible) {
  auto b = url::parse(base);
  if (!b) return decision::Refuser{};

  if (cible.scheme() == "about") {
    if (cible.href() == "about:blank") return decision::Autoriser{};
    return decision::Refuser{};
  }
  if (!http_ou_https(cible)) return decision::Refuser{};

  // Same origin: scheme, serialised host and port (the default one when none
  // is written), each byte for byte.
  const url::Url& serveur = b.valeur();
  if (cible.scheme() != serveur.scheme() || cible.hostname() != serveur.hostname() ||
      cible.port_or_default() != serveur.port_or_default()) {
    return decision::Externe{};
  }

  std::string chemin = cible.pathname();
  if (std::string_view(chemin).substr(0, kReserve.size()) != kReserve) {
    return decision::Autoriser{};
  }
  return chemin_reserve(std::string_view(chemin).substr(kReserve.size()));
}

bool ouvrable_dans_le_navigateur(const url::Url& u) {
  return http_ou_https(u) && !u.hostname().empty();
}

}  // namespace zolt::vue_mini
