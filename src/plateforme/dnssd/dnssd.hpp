#pragma once
// A DNS-SD browser behind a small interface: the core browses through it and
// tests replace it with a fake. No Avahi type appears here.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "resultat.hpp"

namespace zolt::dnssd {

// One address of a resolved service.
struct AdresseIp {
  bool v6 = false;
  // Network order; an IPv4 address fills the first four bytes.
  std::array<std::uint8_t, 16> octets{};
  // Interface index of a scoped (link-local) IPv6 address, 0 otherwise.
  std::uint32_t portee = 0;

  static AdresseIp v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static AdresseIp v6_de(const std::array<std::uint8_t, 16>& octets, std::uint32_t portee = 0);
};

// One TXT property: a key alone has no value; values are raw bytes.
using ProprieteTxt = std::pair<std::string, std::optional<std::string>>;

// A service whose host, port, addresses and TXT record are known. Texts are
// UTF-8 (invalid bytes replaced by U+FFFD).
struct ServiceResolu {
  // Instance label in DNS presentation form ("." and "\" escaped with a
  // backslash, space and control bytes as \DDD), then the service type and
  // domain, with the final dot: "Salon\032de\032Marc._zolt-server._tcp.local.".
  std::string nom_complet;
  std::string hote;
  std::uint16_t port = 0;
  // Every address known for the service so far, in no particular order.
  std::vector<AdresseIp> adresses;
  std::vector<ProprieteTxt> txt;
};

struct Evenement {
  enum class Sorte {
    RechercheDemarree,
    RechercheArretee,
    ServiceTrouve,
    ServiceResolu,
    ServiceRetire
  };
  Sorte sorte = Sorte::RechercheDemarree;
  // Full instance name (found, resolved, removed); empty otherwise.
  std::string nom_complet;
  // Filled for ServiceResolu only.
  ServiceResolu service;
};

// The events of one browse, delivered by the browser's own thread.
class Parcours {
 public:
  virtual ~Parcours() = default;
  // Next event, waiting at most `delai`. Nothing when no event came in time
  // or when the browse has ended (the channel is closed and drained).
  virtual std::optional<Evenement> suivant(std::chrono::steady_clock::duration delai) = 0;
};

enum class Interface { BoucleIpv4 };

// One browser, with its own thread. Not shared between threads: one caller
// drives it from creation to shutdown.
class Navigateur {
 public:
  virtual ~Navigateur() = default;
  // Browses on no interface until some are enabled again.
  virtual Resultat<void> desactiver_interfaces() = 0;
  virtual Resultat<void> activer_interface(Interface i) = 0;
  // Starts browsing a service type written with its domain and final dot
  // ("_zolt-server._tcp.local.").
  virtual Resultat<std::shared_ptr<Parcours>> parcourir(const std::string& type) = 0;
  virtual Resultat<void> arreter_parcours(const std::string& type) = 0;
  // Stops the browser's thread; the browser is of no use afterwards.
  virtual Resultat<void> arreter() = 0;
};

using Fabrique = std::function<Resultat<std::unique_ptr<Navigateur>>()>;

// The system's browser: the Avahi daemon over the system D-Bus.
Resultat<std::unique_ptr<Navigateur>> creer_navigateur();

// Presentation form of one DNS label (see ServiceResolu::nom_complet).
std::string echapper_etiquette(const std::string& etiquette);

}  // namespace zolt::dnssd
