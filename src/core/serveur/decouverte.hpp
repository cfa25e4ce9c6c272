#pragma once
// Finds the Zolt servers of the local network by DNS-SD: one blocking browse
// of a given duration, whose results are merged one per key and sorted.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dnssd.hpp"
#include "resultat.hpp"

namespace zolt::decouverte {

inline constexpr std::string_view kTypeService = "_zolt-server._tcp.local.";
inline constexpr std::string_view kCleVersion = "version";

struct ServeurTrouve {
  std::string nom;                     // instance label, three escapes undone
  std::string url;                     // "http://address:port", IPv6 in brackets
  std::string hote;                    // announced host, without trailing dots
  std::optional<std::string> version;  // TXT "version" trimmed; none when blank
  std::string cle;                     // full instance name: the server's identity

  bool operator==(const ServeurTrouve&) const = default;
};

// Browses for `duree` and returns the servers found, or an error text. Blocks
// the calling thread: run it on the blocking pool. `local_seul` restricts the
// browse to the IPv4 loopback interface.
Resultat<std::vector<ServeurTrouve>> decouvrir(std::chrono::steady_clock::duration duree,
                                               bool local_seul);
// The same with the browser made by `fabrique`.
Resultat<std::vector<ServeurTrouve>> decouvrir(const dnssd::Fabrique& fabrique,
                                               std::chrono::steady_clock::duration duree,
                                               bool local_seul);

// One server per key (the last one wins), sorted by lower-cased name, then url.
std::vector<ServeurTrouve> fusionner(std::vector<ServeurTrouve> arrivees);

// A resolved service as a server; none (and a log line) when it has port 0 or
// no usable address.
std::optional<ServeurTrouve> serveur_de(const dnssd::ServiceResolu& service);

// Preference class of an address, lower first; none for an excluded address.
std::optional<int> rang_adresse(const dnssd::AdresseIp& adresse);
// Display form: dotted IPv4, RFC 5952 IPv6; never a zone index.
std::string texte_adresse(const dnssd::AdresseIp& adresse);
// Display name from a full instance name.
std::string nom_affiche(std::string_view nom_complet);

// The JSON form: keys nom, url, hote, version (null when absent), cle, in
// that order.
nlohmann::ordered_json en_json(const ServeurTrouve& serveur);
nlohmann::ordered_json en_json(const std::vector<ServeurTrouve>& serveurs);

}  // namespace zolt::decouverte
