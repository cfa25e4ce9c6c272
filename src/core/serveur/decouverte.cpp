/*
 * Browses DNS-SD for the Zolt service type for a fixed time, using a browser made by a factory,
 * and turns each resolved service into a server record. For each record the best address by
 * preference class is chosen and formatted (IPv6 in brackets in the URL), the instance name is
 * unescaped and the TXT version is read. The records are merged by full instance name and sorted
 * by display name. A service that never resolved to a usable address during the browse gets one
 * log line at the end. en_json gives each record a fixed key order.
 */
#include "serveur/decouverte.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <variant>

#include "socle/journal.hpp"
#include "utf8.hpp"

namespace zolt::decouverte {
namespace {

// The log target of every journal line written in this file.
constexpr std::string_view kCible = "zolt_widget::decouverte";

using Octets = std::array<std::uint8_t, 16>;

// True for ::ffff:a.b.c.d, that is, ten zero bytes followed by two 0xff bytes.
bool ipv4_mappee(const Octets& o) {
  return std::all_of(o.begin(), o.begin() + 10, [](auto b) { return b == 0; }) && o[10] == 0xff &&
         o[11] == 0xff;
}

std::string texte_ipv4(const std::uint8_t* o) {
  return std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." +
         std::to_string(o[3]);
}

std::string texte_ipv6(const Octets& o) {
  if (ipv4_mappee(o)) return "::ffff:" + texte_ipv4(o.data() + 12);
  std::array<unsigned, 8> groupes{};
  // Each pair of bytes forms one big-endian 16-bit group.
  for (int i = 0; i < 8; ++i) groupes[i] = unsigned(o[2 * i]) << 8 | o[2 * i + 1];
  // The longest run of two or more zero groups, the first of equal runs.
  int debut = -1, longueur = 0;
  // Example: 2001:db8:0:0:1:0:0:1 has two zero runs of length 2; the strict > keeps the first one
  // and gives "2001:db8::1:0:0:1". A lone zero group is never compressed.
  for (int i = 0; i < 8;) {
    if (groupes[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groupes[j] == 0) ++j;
    if (j - i > longueur && j - i >= 2) debut = i, longueur = j - i;
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // Hex digits without leading zeros but always at least one: 0x0db8 gives "db8" and 0 gives "0".
  auto hex = [](unsigned g) {
    std::string s;
    for (int d = 12; d >= 0; d -= 4)
      if (!s.empty() || (g >> d) != 0 || d == 0) s += kHex[(g >> d) & 0xf];
    return s;
  };
  std::string r;
  for (int i = 0; i < 8; ++i) {
    // "::" replaces the whole run and the index jumps past it. A colon is added only when the text
    // does not already end in one, so a leading run gives "::1" and the group after "::" gets no
    // extra colon.
    if (i == debut) {
      r += "::";
      i += longueur - 1;
      continue;
    }
    if (!r.empty() && r.back() != ':') r += ':';
    r += hex(groupes[i]);
  }
  return r;
}

// Class and comparable address: an IPv4 address sorts before an IPv6 one.
using Preference = std::tuple<int, bool, Octets>;

std::string sans_points_finaux(std::string s) {
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Matches are replaced left to right without overlap, and the inserted text is never searched
// again.
void remplacer_tout(std::string& s, std::string_view de, std::string_view par) {
  std::string r;
  std::size_t pos = 0;
  for (std::size_t trouve; (trouve = s.find(de, pos)) != std::string::npos;) {
    r.append(s, pos, trouve - pos);
    r += par;
    pos = trouve + de.size();
  }
  r.append(s, pos);
  s = std::move(r);
}

bool espace_unicode(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Decodes the code point at `i` of valid UTF-8; returns its length.
std::size_t decoder(std::string_view s, std::size_t i, char32_t& c) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: below 0x80 one byte, below 0xe0 two, below 0xf0 three,
  // otherwise four. Its payload bits are masked and each continuation byte adds six bits; for
  // example, C3 A9 gives (0x03<<6)|0x29 = 0xE9.
  std::size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
  c = n == 1 ? b : n == 2 ? b & 0x1f : n == 3 ? b & 0x0f : b & 0x07;
  for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return n;
}

// Trims Unicode white space at both ends of valid UTF-8.
std::string_view rogner(std::string_view s) {
  std::size_t debut = 0;
  while (debut < s.size()) {
    char32_t c;
    std::size_t n = decoder(s, debut, c);
    if (!espace_unicode(c)) break;
    debut += n;
  }
  std::size_t fin = s.size();
  while (fin > debut) {
    std::size_t i = fin - 1;
    while (i > debut && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
    char32_t c;
    decoder(s, i, c);
    if (!espace_unicode(c)) break;
    fin = i;
  }
  return s.substr(debut, fin - debut);
}

bool egal_sans_casse(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // ASCII-only folding; with the four-iterator std::equal the lengths must match, so "Version"
    // matches "version" but "versions" does not.
    auto bas = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return bas(x) == bas(y);
  });
}

// TXT keys compare without regard to ASCII case; the first one counts.
std::optional<std::string> lire_version(const std::vector<dnssd::ProprieteTxt>& txt) {
  for (const auto& [cle, valeur] : txt) {
    if (!egal_sans_casse(cle, kCleVersion)) continue;
    // Bytes that are not UTF-8 are no text, hence no version.
    if (!valeur || !utf8::valide(*valeur)) return std::nullopt;
    auto v = rogner(*valeur);
    if (v.empty()) return std::nullopt;
    return std::string(v);
  }
  return std::nullopt;
}

std::string minuscules(const std::string& s) {
  std::string r;
  // ICU's root-locale lower-casing also folds non-ASCII letters, so "École" and "école" sort
  // together; the result is used only as a sort key.
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(r);
  return r;
}

std::string liste_debug(const std::vector<dnssd::AdresseIp>& adresses) {
  std::string r = "[";
  for (const auto& a : adresses) {
    if (r.size() > 1) r += ", ";
    r += texte_adresse(a);
  }
  return r + "]";
}

}  // namespace

std::optional<int> rang_adresse(const dnssd::AdresseIp& a) {
  const auto& o = a.octets;
  // IPv4 classes: 192.168/16 is 0, 10/8 is 1, 172.16/12 is 2 (the 0xf0 mask keeps second bytes 16
  // to 31), 169.254/16 is 4, 127/8 is 6 and any other address is 3. The all-zero, broadcast and
  // 224 to 239 addresses are excluded.
  if (!a.v6) {
    bool zero = o[0] == 0 && o[1] == 0 && o[2] == 0 && o[3] == 0;
    bool diffusion = o[0] == 255 && o[1] == 255 && o[2] == 255 && o[3] == 255;
    if (zero || diffusion || (o[0] >= 224 && o[0] <= 239)) return std::nullopt;
    if (o[0] == 192 && o[1] == 168) return 0;
    if (o[0] == 10) return 1;
    if (o[0] == 172 && (o[1] & 0xf0) == 16) return 2;
    if (o[0] == 169 && o[1] == 254) return 4;
    if (o[0] == 127) return 6;
    return 3;
  }
  bool nul = std::all_of(o.begin(), o.end(), [](auto b) { return b == 0; });
  bool boucle = std::all_of(o.begin(), o.end() - 1, [](auto b) { return b == 0; }) && o[15] == 1;
  // IPv6: ::, ff00::/8 and fe80::/10 are excluded, ::1 gets 6 and every other address 5, so every
  // non-loopback IPv4 class outranks IPv6.
  if (nul || o[0] == 0xff || (o[0] == 0xfe && (o[1] & 0xc0) == 0x80)) return std::nullopt;
  return boucle ? 6 : 5;
}

std::string texte_adresse(const dnssd::AdresseIp& a) {
  return a.v6 ? texte_ipv6(a.octets) : texte_ipv4(a.octets.data());
}

std::string nom_affiche(std::string_view nom_complet) {
  std::string nom(nom_complet);
  // The name is cut only when it ends with the service type, and the dots left before it are then
  // dropped: "Salon._zolt-server._tcp.local." becomes "Salon".
  if (nom.size() >= kTypeService.size() && nom.ends_with(kTypeService)) {
    nom.resize(nom.size() - kTypeService.size());
    nom = sans_points_finaux(std::move(nom));
  }
  // In sequence, as written: "\\032" ends up as a backslash and a space.
  remplacer_tout(nom, "\\032", " ");
  remplacer_tout(nom, "\\.", ".");
  remplacer_tout(nom, "\\\\", "\\");
  return nom;
}

namespace {

// The server of a resolved service (logged as found), or the debug list of its addresses when
// it has port 0 or no usable address.
std::variant<ServeurTrouve, std::string> lire_service(const dnssd::ServiceResolu& service) {
  // The addresses are copied, so the service stays untouched. IPv4 bytes past the fourth are
  // zeroed so that they cannot affect the Preference order, and the zone is cleared.
  std::vector<dnssd::AdresseIp> adresses = service.adresses;
  for (auto& a : adresses) {
    a.portee = 0;
    if (!a.v6) std::fill(a.octets.begin() + 4, a.octets.end(), 0);
  }
  std::optional<Preference> meilleure;
  const dnssd::AdresseIp* choisie = nullptr;
  for (const auto& a : adresses) {
    auto rang = rang_adresse(a);
    if (!rang) continue;
    Preference p{*rang, a.v6, a.octets};
    if (!meilleure || p < *meilleure) meilleure = p, choisie = &a;
  }
  // With port 0 or no usable address, the address list is returned for the log instead of a
  // server.
  if (service.port == 0 || !choisie) return liste_debug(adresses);
  std::string adresse = texte_adresse(*choisie);
  if (choisie->v6) adresse = "[" + adresse + "]";

  ServeurTrouve s;
  s.nom = nom_affiche(service.nom_complet);
  s.url = "http://" + adresse + ":" + std::to_string(service.port);
  s.hote = sans_points_finaux(service.hote);
  s.version = lire_version(service.txt);
  // The full instance name is kept unaltered as the identity that fusionner and decouvrir match
  // on.
  s.cle = service.nom_complet;
  journal::info(kCible, "serveur_zolt_trouve",
                {journal::texte("nom", s.nom), journal::texte("url", s.url)});
  return s;
}

void journal_sans_adresse(const std::string& service, const std::string& adresses) {
  journal::info(kCible, "serveur_zolt_sans_adresse_utilisable",
                {journal::cite("service", service), journal::texte("adresses", adresses)});
}

}  // namespace

// Logs the failure at once for this single service; decouvrir instead waits until the browse has
// ended before logging.
std::optional<ServeurTrouve> serveur_de(const dnssd::ServiceResolu& service) {
  auto lu = lire_service(service);
  if (auto* liste = std::get_if<std::string>(&lu)) {
    journal_sans_adresse(service.nom_complet, *liste);
    return std::nullopt;
  }
  return std::get<ServeurTrouve>(std::move(lu));
}

std::vector<ServeurTrouve> fusionner(std::vector<ServeurTrouve> arrivees) {
  // insert_or_assign keeps the last arrival for each key. The map then yields entries in key
  // order, and stable_sort keeps that order for entries with equal name and url.
  std::map<std::string, ServeurTrouve> par_cle;
  for (auto& s : arrivees) {
    std::string cle = s.cle;
    par_cle.insert_or_assign(std::move(cle), std::move(s));
  }
  std::vector<std::pair<std::string, ServeurTrouve>> tries;
  for (auto& [cle, s] : par_cle) tries.emplace_back(minuscules(s.nom), std::move(s));
  // Names are compared lower-cased, so "Alpha" sorts before "beta" even though the byte values of
  // "B" and "b" differ.
  std::stable_sort(tries.begin(), tries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.url) < std::tie(b.first, b.second.url);
  });
  std::vector<ServeurTrouve> r;
  r.reserve(tries.size());
  for (auto& [cle_tri, s] : tries) r.push_back(std::move(s));
  return r;
}

Resultat<std::vector<ServeurTrouve>> decouvrir(const dnssd::Fabrique& fabrique,
                                               std::chrono::steady_clock::duration duree,
                                               bool local_seul) {
  using R = Resultat<std::vector<ServeurTrouve>>;
  // The factory is called once; both its error text and a null browser become error results.
  auto cree = fabrique();
  if (!cree) return R::erreur("démon mDNS : " + cree.erreur());
  std::unique_ptr<dnssd::Navigateur> navigateur = std::move(cree.valeur());
  if (!navigateur) return R::erreur("démon mDNS : aucun navigateur");

  // Every interface is disabled and then only the IPv4 loopback is enabled; either failure ends
  // the call before browsing starts.
  if (local_seul) {
    if (auto r = navigateur->desactiver_interfaces(); !r) return R::erreur("mDNS : " + r.erreur());
    if (auto r = navigateur->activer_interface(dnssd::Interface::BoucleIpv4); !r)
      return R::erreur("mDNS : " + r.erreur());
  }

  const std::string type(kTypeService);
  auto demarre = navigateur->parcourir(type);
  if (!demarre) return R::erreur("parcours mDNS : " + demarre.erreur());
  std::shared_ptr<dnssd::Parcours> parcours = std::move(demarre.valeur());

  // Taken once browsing runs: starting the browser does not shorten the browse.
  const auto limite = std::chrono::steady_clock::now() + duree;
  std::vector<ServeurTrouve> arrivees;
  // Services resolved without a usable address, in order of arrival, with their latest list.
  // Avahi resolves once per interface and protocol: a link-local IPv6 resolution often comes
  // before the usable one of the same service, so the verdict waits for the end of the browse.
  std::vector<std::pair<std::string, std::string>> sans_adresse;
  // A null browse handle skips the loop and gives an empty list. Each wait receives only the time
  // that is left, so the loop ends by limite; suivant returning nothing also ends it.
  while (parcours) {
    auto reste = limite - std::chrono::steady_clock::now();
    if (reste <= std::chrono::steady_clock::duration::zero()) break;
    auto evenement = parcours->suivant(reste);
    if (!evenement) break;
    // A service that goes away during the browse stays in the result.
    if (evenement->sorte != dnssd::Evenement::Sorte::ServiceResolu) continue;
    auto lu = lire_service(evenement->service);
    if (auto* s = std::get_if<ServeurTrouve>(&lu)) {
      arrivees.push_back(std::move(*s));
      continue;
    }
    const auto& cle = evenement->service.nom_complet;
    // One entry per key: a later failed resolution of the same service replaces its list but keeps
    // its place.
    auto deja = std::ranges::find(sans_adresse, cle, &std::pair<std::string, std::string>::first);
    if (deja != sans_adresse.end())
      deja->second = std::get<std::string>(std::move(lu));
    else
      sans_adresse.emplace_back(cle, std::get<std::string>(std::move(lu)));
  }

  (void)navigateur->arreter_parcours(type);
  (void)navigateur->arreter();
  // A key is logged only if none of its resolutions succeeded during the browse, whether they came
  // before or after the failure.
  for (const auto& [cle, liste] : sans_adresse) {
    bool trouve = std::ranges::any_of(arrivees, [&](const auto& s) { return s.cle == cle; });
    if (!trouve) journal_sans_adresse(cle, liste);
  }
  return R::ok(fusionner(std::move(arrivees)));
}

Resultat<std::vector<ServeurTrouve>> decouvrir(std::chrono::steady_clock::duration duree,
                                               bool local_seul) {
  return decouvrir(dnssd::Fabrique(&dnssd::creer_navigateur), duree, local_seul);
}

nlohmann::ordered_json en_json(const ServeurTrouve& s) {
  // ordered_json keeps insertion order, which fixes the order of the keys in the output.
  nlohmann::ordered_json o;
  o["nom"] = s.nom;
  o["url"] = s.url;
  o["hote"] = s.hote;
  o["version"] = s.version ? nlohmann::ordered_json(*s.version) : nlohmann::ordered_json(nullptr);
  o["cle"] = s.cle;
  return o;
}

nlohmann::ordered_json en_json(const std::vector<ServeurTrouve>& serveurs) {
  auto tableau = nlohmann::ordered_json::array();
  for (const auto& s : serveurs) tableau.push_back(en_json(s));
  return tableau;
}

}  // namespace zolt::decouverte
