/*
 * Turns playback commands into POST requests for one zone, and reads the widget data into the
 * track description announced to the media centre. The toggle command first reads the zone's
 * state. That state goes to appel_de, which picks the verb and any body, and envoyer sends the
 * result. On the reading side, small JSON helpers trim strings on Unicode white space and make
 * artwork addresses absolute. ecoute_de uses them to build an Ecoute for the chosen zone, and
 * a_reannoncer compares it with the previous announcement to decide whether to send it again.
 */
#include "lecture/lecteur_systeme.hpp"

#include <algorithm>
#include <utility>

#include "lecture/zone_cible.hpp"

namespace zolt::lecteur_systeme {

namespace {

// Selon merges the lambdas into one callable with every operator() in scope, so std::visit picks
// the overload matching the variant's alternative.
template <class... F>
struct Selon : F... {
  using F::operator()...;
};
// The deduction guide lets Selon{...} be written without naming the lambda types.
template <class... F>
Selon(F...) -> Selon<F...>;

// Whether the server says the zone plays; any failure counts as no.
runtime::Task<bool> zone_en_lecture(std::shared_ptr<http::Client> client, std::string base,
                                    std::int64_t zone) {
  auto envoi = client->envoyer(
      http::Requete::get(base + "/api/v1/widget/data?zone_id=" + std::to_string(zone)));
  auto reponse = co_await std::move(envoi);
  // A transport failure, or a body that is not JSON or not an object, gives false, so LecturePause
  // then resumes.
  if (!reponse) co_return false;
  auto lecture = reponse.valeur().json();
  auto json = co_await std::move(lecture);
  if (!json) co_return false;
  const auto& j = json.valeur();
  if (!j.is_object()) co_return false;
  // Only the exact string "playing" counts; "paused", a missing state or a non-string value give
  // false.
  auto etat = j.find("state");
  co_return etat != j.end() && etat->is_string() &&
      etat->get_ref<const std::string&>() == "playing";
}

}  // namespace

std::string debug(const Commande& commande) {
  // Only Position carries data, so only its name shows a value: Position{61500} gives
  // "Position(61500)".
  return std::visit(Selon{
                        [](const LecturePause&) -> std::string { return "LecturePause"; },
                        [](const Lecture&) -> std::string { return "Lecture"; },
                        [](const Pause&) -> std::string { return "Pause"; },
                        [](const Suivante&) -> std::string { return "Suivante"; },
                        [](const Precedente&) -> std::string { return "Precedente"; },
                        [](const Position& p) { return "Position(" + std::to_string(p.ms) + ")"; },
                    },
                    commande);
}

Appel appel_de(std::int64_t zone, const Commande& commande, bool en_lecture) {
  Appel appel;
  // Each visitor returns a string literal, so verbe stays valid after the visit; the Position
  // branch also fills the body while visiting.
  const char* verbe = std::visit(
      Selon{
          [&](const LecturePause&) { return en_lecture ? "pause" : "resume"; },
          [](const Lecture&) { return "resume"; },
          [](const Pause&) { return "pause"; },
          [](const Suivante&) { return "next"; },
          [](const Precedente&) { return "previous"; },
          [&](const Position& p) {
            // Negative positions are raised to 0 before the unsigned cast: Position{-5} on zone 3
            // gives the path "/api/v1/zones/3/seek" and the body {"position_ms": 0}.
            appel.corps = nlohmann::json{
                {"position_ms", static_cast<std::uint64_t>(std::max<std::int64_t>(p.ms, 0))}};
            return "seek";
          },
      },
      commande);
  appel.chemin = "/api/v1/zones/" + std::to_string(zone) + "/" + verbe;
  return appel;
}

runtime::Task<Resultat<void>> envoyer(std::shared_ptr<http::Client> client, std::string base,
                                      std::int64_t zone, Commande commande) {
  bool joue = false;
  // The state is fetched only for the toggle; every other command goes straight to the POST with
  // joue left false, which appel_de ignores for them.
  if (std::holds_alternative<LecturePause>(commande)) {
    auto lecture = zone_en_lecture(client, base, zone);
    joue = co_await std::move(lecture);
  }
  Appel appel = appel_de(zone, commande, joue);

  auto requete = http::Requete::post(base + appel.chemin);
  // Only seek carries a body; the other verbs are POSTs with no JSON.
  if (appel.corps) requete.json(*appel.corps);
  auto envoi = client->envoyer(std::move(requete));
  auto reponse = co_await std::move(envoi);
  // A transport error passes the client's own text through; a reply outside success becomes the
  // path, an arrow and the status text.
  if (!reponse) co_return Resultat<void>::erreur(reponse.erreur());
  if (reponse.valeur().succes()) co_return Resultat<void>::succes();
  co_return Resultat<void>::erreur(appel.chemin + " \u2192 " +
                                   http::texte_de_statut(reponse.valeur().statut()));
}

}  // namespace zolt::lecteur_systeme

namespace zolt::lecteur_systeme {

namespace {

// Gives null when the value is not an object or lacks the member, so callers can chain lookups
// without checking types first.
const nlohmann::json* membre(const nlohmann::json& objet, const char* nom) {
  if (!objet.is_object()) return nullptr;
  auto it = objet.find(nom);
  return it == objet.end() ? nullptr : &*it;
}

// Decodes the code point at `i` of valid UTF-8 (JSON strings are) and gives its length.
char32_t point_en(std::string_view s, std::size_t i, std::size_t& longueur) {
  auto o = static_cast<unsigned char>(s[i]);
  if (o < 0x80) {
    longueur = 1;
    return o;
  }
  // The lead byte's high bits give the length: 0xF0 and above means four bytes, 0xE0 and above
  // three, otherwise two.
  longueur = o >= 0xF0 ? 4 : o >= 0xE0 ? 3 : 2;
  // A sequence cut off by the end of the string counts as one byte of U+FFFD, which is not white
  // space, so trimming stops there.
  if (i + longueur > s.size()) {
    longueur = 1;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte; for "é" (0xC3 0xA9) it keeps 0x03, and the
  // loop gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = o & (0xFF >> (longueur + 1));
  for (std::size_t k = 1; k < longueur; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  return c;
}

// The Unicode White_Space property.
bool blanc(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trims by code point rather than by ASCII space, so a no-break space (U+00A0, bytes 0xC2 0xA0) at
// either end is removed too.
std::string rogner(std::string_view s) {
  std::size_t debut = 0;
  while (debut < s.size()) {
    std::size_t n = 1;
    if (!blanc(point_en(s, debut, n))) break;
    debut += n;
  }
  // From the end: step back to the first byte of each code point.
  std::size_t fin = s.size();
  while (fin > debut) {
    // Continuation bytes match 10xxxxxx, so the next loop walks back over them to the lead byte
    // without crossing debut; for a trailing 0xC2 0xA0 it lands on 0xC2.
    std::size_t i = fin - 1;
    while (i > debut && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    std::size_t n = 1;
    if (!blanc(point_en(s, i, n))) break;
    fin = i;
  }
  // Blank input leaves debut at the end and fin equal to it, which gives an empty string.
  return std::string(s.substr(debut, fin - debut));
}

// A trimmed, non-blank string member.
std::optional<std::string> texte_rogne(const nlohmann::json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  auto t = rogner(v->get_ref<const std::string&>());
  // A member holding only white space is treated like a missing one.
  if (t.empty()) return std::nullopt;
  return t;
}

// A positive JSON integer of the signed 64-bit range, else 0.
std::uint64_t duree_positive(const nlohmann::json* v) {
  if (!v) return 0;
  auto n = zone_cible::entier_64(*v);
  // Zero, negatives, fractions and integers beyond the signed 64-bit range all give 0, which
  // Ecoute reads as no duration.
  return n && *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
}

// Every byte outside A-Z, a-z, 0-9 and "-", ".", "_", "~" becomes uppercase %XX, so a space
// becomes "%20" and each byte of a multibyte character is encoded separately.
std::string encoder_pour_url(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char o : s) {
    if ((o >= 'A' && o <= 'Z') || (o >= 'a' && o <= 'z') || (o >= '0' && o <= '9') || o == '-' ||
        o == '.' || o == '_' || o == '~') {
      r += static_cast<char>(o);
    } else {
      r += '%';
      r += hex[o >> 4];
      r += hex[o & 0x0F];
    }
  }
  return r;
}

bool commence_par(std::string_view s, std::string_view debut) {
  return s.substr(0, debut.size()) == debut;
}

// Three forms are handled. An http or https address is kept as is, and its scheme is matched
// case-insensitively. A path under "/api/" is appended to base. Any other path is reduced to its
// last segment: "covers/a b.jpg" gives base + "/api/v1/library/artwork/a%20b.jpg".
std::optional<std::string> adresse_pochette(const nlohmann::json* v, const std::string& base) {
  auto chemin = texte_rogne(v);
  if (!chemin) return std::nullopt;
  std::string minuscules = *chemin;
  for (char& c : minuscules) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (commence_par(minuscules, "http://") || commence_par(minuscules, "https://")) return chemin;
  // This prefix is matched case-sensitively, unlike the scheme.
  if (commence_par(*chemin, "/api/")) return base + *chemin;
  auto barre = chemin->rfind('/');
  std::string nom = barre == std::string::npos ? *chemin : chemin->substr(barre + 1);
  // A path ending in "/" leaves no file name, so no artwork is given.
  if (nom.empty()) return std::nullopt;
  return base + "/api/v1/library/artwork/" + encoder_pour_url(nom);
}

}  // namespace

std::optional<Ecoute> ecoute_de(const nlohmann::json& donnees, std::int64_t zone,
                                const std::string& base) {
  const auto* zones = membre(donnees, "zones");
  if (!zones || !zones->is_array()) return std::nullopt;
  const nlohmann::json* trouvee = nullptr;
  // The search stops at the first matching zone_id; entries whose id is missing or not a 64-bit
  // integer are skipped.
  for (const auto& z : *zones) {
    const auto* id = membre(z, "zone_id");
    if (!id) continue;
    auto n = zone_cible::entier_64(*id);
    if (n && *n == zone) {
      trouvee = &z;
      break;
    }
  }
  if (!trouvee) return std::nullopt;

  const auto* piste = membre(*trouvee, "now_playing");
  if (!piste || !piste->is_object()) return std::nullopt;
  auto titre = texte_rogne(membre(*piste, "title"));
  // "Recovering..." is compared after trimming, so surrounding spaces do not let it through.
  if (!titre || *titre == "Recovering...") return std::nullopt;

  Ecoute e;
  e.titre = std::move(*titre);
  const auto* etat = membre(*trouvee, "state");
  if (etat && etat->is_string()) {
    const auto& t = etat->get_ref<const std::string&>();
    // Any other string keeps the default 2, as does a missing or non-string state.
    e.etat = t == "playing" ? 0 : t == "paused" ? 1 : 2;
  }
  e.duree_ms = duree_positive(membre(*piste, "duration_ms"));
  e.position_ms = duree_positive(membre(*trouvee, "position_ms"));
  // The position is capped only when a duration is known; with duration 0 any position passes.
  if (e.duree_ms != 0 && e.position_ms >= e.duree_ms) e.position_ms = e.duree_ms;
  e.artiste = texte_rogne(membre(*piste, "artist_name"));
  e.album = texte_rogne(membre(*piste, "album_title"));
  e.pochette = adresse_pochette(membre(*piste, "cover_path"), base);
  return e;
}

bool a_reannoncer(const std::optional<Ecoute>& avant, const Ecoute& nouvelle,
                  std::int64_t ecoule_ms) {
  if (!avant) return true;
  // Every field except position_ms is compared, and a change in any one of them triggers a new
  // announcement.
  if (avant->titre != nouvelle.titre || avant->artiste != nouvelle.artiste ||
      avant->album != nouvelle.album || avant->duree_ms != nouvelle.duree_ms ||
      avant->etat != nouvelle.etat || avant->pochette != nouvelle.pochette) {
    return true;
  }
  // Exact arithmetic: positions and elapsed times far apart must not wrap into a small drift.
  __int128 attendue = avant->position_ms;
  // The expected position moves on only while the new state is playing; a zero or negative elapsed
  // time adds nothing.
  if (nouvelle.etat == 0 && ecoule_ms > 0) attendue += ecoule_ms;
  __int128 ecart = static_cast<__int128>(nouvelle.position_ms) - attendue;
  // Example: previous position 10000, playing, 5000 ms elapsed gives an expected 15000. A new
  // position of 17500 is 2500 away and triggers an announcement, while 16900 or exactly 17000 does
  // not.
  return ecart > 2000 || ecart < -2000;
}

}  // namespace zolt::lecteur_systeme
