// The browser on the Avahi daemon: one threaded poll (its own thread) and one
// client per browser. Avahi reports one address per interface and protocol;
// the addresses of one service are gathered here so that each resolution
// carries every address known for it.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#include "dnssd.hpp"
#include "utf8.hpp"

namespace zolt::dnssd {
namespace {

// A null pointer from Avahi becomes an empty text before conversion.
std::string texte_utf8(const char* s) {
  return utf8::avec_remplacement(s ? s : "");
}

// Events handed from the poll thread to the browsing thread.
class Canal final : public Parcours {
 public:
  // Events sent after fermer are dropped, so a browse that has ended gets nothing more; the notify
  // comes after the lock is released.
  void envoyer(Evenement e) {
    {
      std::lock_guard verrou(m_);
      if (ferme_) return;
      file_.push_back(std::move(e));
    }
    cv_.notify_one();
  }
  // notify_all wakes every waiting suivant, which then drains what is left in the queue.
  void fermer() {
    {
      std::lock_guard verrou(m_);
      ferme_ = true;
    }
    cv_.notify_all();
  }
  // Queued events are still returned after closing; once the queue is empty, a closed channel
  // returns nothing at once instead of waiting out the delay.
  std::optional<Evenement> suivant(std::chrono::steady_clock::duration delai) override {
    std::unique_lock verrou(m_);
    cv_.wait_for(verrou, delai, [this] { return !file_.empty() || ferme_; });
    if (file_.empty()) return std::nullopt;
    Evenement e = std::move(file_.front());
    file_.pop_front();
    return e;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Evenement> file_;
  bool ferme_ = false;
};

// "_zolt-server._tcp.local." → ("_zolt-server._tcp", "local").
std::pair<std::string, std::string> type_et_domaine(std::string type) {
  while (!type.empty() && type.back() == '.') type.pop_back();
  // The domain starts after the second dot: "_zolt-server._tcp.local" has dots at 12 and 17,
  // giving "_zolt-server._tcp" and "local"; with fewer than two dots the whole text is the type in
  // domain "local".
  auto point = type.find('.');
  if (point != std::string::npos) point = type.find('.', point + 1);
  if (point == std::string::npos) return {type, "local"};
  return {type.substr(0, point), type.substr(point + 1)};
}

// Callbacks run on the poll thread; public methods run on the caller's thread and take the poll
// lock through Verrou before touching browse state.
class NavigateurAvahi final : public Navigateur {
 public:
  NavigateurAvahi() = default;
  ~NavigateurAvahi() override { liberer(); }

  // On each failure what was built so far stays in the members and liberer, run by the destructor,
  // frees it; demarre_ is set only after the thread started, so liberer stops only a running poll.
  Resultat<void> ouvrir() {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) return Resultat<void>::erreur("impossible de créer la boucle Avahi");
    int erreur = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
                               &NavigateurAvahi::sur_client, this, &erreur);
    if (!client_) return Resultat<void>::erreur(avahi_strerror(erreur));
    if (avahi_threaded_poll_start(poll_) < 0)
      return Resultat<void>::erreur("impossible de démarrer le fil Avahi");
    demarre_ = true;
    return Resultat<void>::succes();
  }

  // With toutes_ false and an empty list, parcourir creates no browser and hands back a channel
  // already closed.
  Resultat<void> desactiver_interfaces() override {
    toutes_ = false;
    interfaces_.clear();
    return Resultat<void>::succes();
  }

  // The argument is ignored: it enables IPv4 on the loopback interface found by name, and enabling
  // it again adds no duplicate.
  Resultat<void> activer_interface(Interface) override {
    unsigned index = if_nametoindex("lo");
    if (index == 0) return Resultat<void>::erreur("interface de bouclage introuvable");
    std::pair<AvahiIfIndex, AvahiProtocol> boucle{AvahiIfIndex(index), AVAHI_PROTO_INET};
    if (std::find(interfaces_.begin(), interfaces_.end(), boucle) == interfaces_.end())
      interfaces_.push_back(boucle);
    return Resultat<void>::succes();
  }

  Resultat<std::shared_ptr<Parcours>> parcourir(const std::string& type) override {
    if (!client_) return Resultat<std::shared_ptr<Parcours>>::erreur("navigateur arrêté");
    auto [t, domaine] = type_et_domaine(type);
    std::vector<std::pair<AvahiIfIndex, AvahiProtocol>> ou = interfaces_;
    // All-interface mode uses one browser over every interface and protocol instead of the enabled
    // list.
    if (toutes_) ou = {{AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC}};
    auto canal = std::make_shared<Canal>();
    // Held while the previous browse is torn down and the new browsers are built, so no callback
    // sees half-built state.
    Verrou verrou(poll_);
    // One browse at a time: a new one ends the previous.
    fermer_parcours();
    canal_ = canal;
    for (auto [interface, protocole] : ou) {
      auto* b = avahi_service_browser_new(client_, interface, protocole, t.c_str(), domaine.c_str(),
                                          AvahiLookupFlags(0), &NavigateurAvahi::sur_service, this);
      // One failure frees the browsers already made and closes the new channel, so the caller gets
      // an error and no partial browse.
      if (!b) {
        std::string e = avahi_strerror(avahi_client_errno(client_));
        fermer_parcours();
        return Resultat<std::shared_ptr<Parcours>>::erreur(e);
      }
      navigateurs_.push_back(b);
    }
    if (navigateurs_.empty()) canal->fermer();
    return Resultat<std::shared_ptr<Parcours>>::ok(std::move(canal));
  }

  // The type is ignored: whatever browse is current is stopped; after arreter the poll is null and
  // there is nothing to stop.
  Resultat<void> arreter_parcours(const std::string&) override {
    if (!poll_) return Resultat<void>::succes();
    Verrou verrou(poll_);
    fermer_parcours();
    return Resultat<void>::succes();
  }

  Resultat<void> arreter() override {
    liberer();
    return Resultat<void>::succes();
  }

 private:
  using Cle = std::tuple<AvahiIfIndex, AvahiProtocol, std::string>;  // interface, protocol, name

  // Holds the poll lock: callbacks do not run meanwhile.
  struct Verrou {
    explicit Verrou(AvahiThreadedPoll* p) : p_(p) { avahi_threaded_poll_lock(p_); }
    ~Verrou() { avahi_threaded_poll_unlock(p_); }
    Verrou(const Verrou&) = delete;
    Verrou& operator=(const Verrou&) = delete;
    AvahiThreadedPoll* p_;
  };

  // Under the poll lock, or on the poll thread.
  void fermer_parcours() {
    // Browsers and resolvers are freed before the channel is told, so the consumer's last event is
    // RechercheArretee, followed by the close.
    for (auto* b : navigateurs_) avahi_service_browser_free(b);
    navigateurs_.clear();
    for (auto& [cle, r] : resolveurs_) avahi_service_resolver_free(r);
    resolveurs_.clear();
    adresses_.clear();
    if (canal_) {
      canal_->envoyer({Evenement::Sorte::RechercheArretee, {}, {}});
      canal_->fermer();
    }
    canal_.reset();
  }

  // Runs twice when arreter precedes the destructor; each handle is nulled after freeing, so the
  // second run frees nothing.
  void liberer() {
    if (poll_ && demarre_) avahi_threaded_poll_stop(poll_);
    demarre_ = false;
    // The poll thread is gone: nothing runs the callbacks any more.
    fermer_parcours();
    // The client is freed before the poll it was created on.
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    if (poll_) avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
  }

  // Events arriving while no browse is current are dropped.
  void envoyer(Evenement e) {
    if (canal_) canal_->envoyer(std::move(e));
  }

  static void sur_client(AvahiClient*, AvahiClientState etat, void* moi) {
    // The daemon went away: no event will come any more.
    if (etat == AVAHI_CLIENT_FAILURE) {
      // moi is the this pointer given to avahi_client_new in ouvrir.
      auto* n = static_cast<NavigateurAvahi*>(moi);
      if (n->canal_) n->canal_->fermer();
    }
  }

  static void sur_service(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocole,
                          AvahiBrowserEvent evenement, const char* nom, const char* type,
                          const char* domaine, AvahiLookupResultFlags, void* moi) {
    auto* n = static_cast<NavigateurAvahi*>(moi);
    switch (evenement) {
      case AVAHI_BROWSER_NEW: {
        std::string complet = nom_complet(nom, type, domaine);
        // ServiceTrouve is sent for every announcement, even a repeat on an interface already
        // being resolved.
        n->envoyer({Evenement::Sorte::ServiceTrouve, complet, {}});
        // Avahi announces a service once per interface and protocol, hence the three-part key; a
        // repeat announcement starts no second resolver.
        Cle cle{interface, protocole, complet};
        if (n->resolveurs_.count(cle)) break;
        auto* r = avahi_service_resolver_new(n->client_, interface, protocole, nom, type, domaine,
                                             AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
                                             &NavigateurAvahi::sur_resolution, n);
        // A resolver that cannot be created is not recorded, so a later announcement tries again.
        if (r) n->resolveurs_[cle] = r;
        break;
      }
      case AVAHI_BROWSER_REMOVE: {
        std::string complet = nom_complet(nom, type, domaine);
        Cle cle{interface, protocole, complet};
        if (auto it = n->resolveurs_.find(cle); it != n->resolveurs_.end()) {
          avahi_service_resolver_free(it->second);
          n->resolveurs_.erase(it);
        }
        // Only this interface and protocol's address is forgotten; the service's other addresses
        // stay for later resolutions, and a service seen on two interfaces yields two
        // ServiceRetire.
        if (auto it = n->adresses_.find(complet); it != n->adresses_.end())
          it->second.erase({interface, protocole});
        n->envoyer({Evenement::Sorte::ServiceRetire, complet, {}});
        break;
      }
      case AVAHI_BROWSER_FAILURE: {
        // Removed from the list before freeing so fermer_parcours does not free it again; the
        // browse ends only when its last browser failed.
        std::erase(n->navigateurs_, b);
        avahi_service_browser_free(b);
        if (n->navigateurs_.empty() && n->canal_) n->canal_->fermer();
        break;
      }
      case AVAHI_BROWSER_ALL_FOR_NOW:
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
  }

  static void sur_resolution(AvahiServiceResolver* r, AvahiIfIndex interface,
                             AvahiProtocol protocole, AvahiResolverEvent evenement, const char* nom,
                             const char* type, const char* domaine, const char* hote,
                             const AvahiAddress* adresse, uint16_t port, AvahiStringList* txt,
                             AvahiLookupResultFlags, void* moi) {
    auto* n = static_cast<NavigateurAvahi*>(moi);
    std::string complet = nom_complet(nom, type, domaine);
    if (evenement != AVAHI_RESOLVER_FOUND) {
      // Timed out or failed: a later announcement starts a new resolver.
      std::erase_if(n->resolveurs_, [r](const auto& e) { return e.second == r; });
      avahi_service_resolver_free(r);
      return;
    }
    // Addresses gather per service across resolutions: a service resolved over IPv4 and then IPv6
    // on one interface reports one address, then both.
    auto& connues = n->adresses_[complet];
    if (adresse) connues[{interface, protocole}] = convertir(*adresse, interface);

    Evenement e{Evenement::Sorte::ServiceResolu, complet, {}};
    e.service.nom_complet = complet;
    e.service.hote = texte_utf8(hote);
    e.service.port = port;
    for (auto& [ou, a] : connues) e.service.adresses.push_back(a);
    // Each TXT string splits at its first '=': "a=b=c" gives key "a" and value "b=c", "k=" an
    // empty value, "flag" a key with no value; the bytes are kept as they are.
    for (auto* l = txt; l; l = avahi_string_list_get_next(l)) {
      std::string brut(reinterpret_cast<const char*>(l->text), l->size);
      auto egal = brut.find('=');
      if (egal == std::string::npos)
        e.service.txt.emplace_back(brut, std::nullopt);
      else
        e.service.txt.emplace_back(brut.substr(0, egal), brut.substr(egal + 1));
    }
    n->envoyer(std::move(e));
  }

  static AdresseIp convertir(const AvahiAddress& a, AvahiIfIndex interface) {
    AdresseIp r;
    if (a.proto == AVAHI_PROTO_INET) {
      // The four bytes are copied in the order they lie in memory.
      auto* o = reinterpret_cast<const std::uint8_t*>(&a.data.ipv4.address);
      std::copy(o, o + 4, r.octets.begin());
    } else {
      r.v6 = true;
      std::copy(a.data.ipv6.address, a.data.ipv6.address + 16, r.octets.begin());
      // fe80::/10 test: first byte 0xfe and the top two bits of the second equal 10, so fe80:: is
      // link-local and fec0:: is not; only these keep the interface index, and only a positive
      // one.
      bool lien_local = r.octets[0] == 0xfe && (r.octets[1] & 0xc0) == 0x80;
      if (lien_local && interface > 0) r.portee = std::uint32_t(interface);
    }
    return r;
  }

  // Only the instance label is escaped; type and domain are joined as given, each followed by a
  // dot.
  static std::string nom_complet(const char* nom, const char* type, const char* domaine) {
    return echapper_etiquette(texte_utf8(nom)) + "." + texte_utf8(type) + "." +
           texte_utf8(domaine) + ".";
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  bool demarre_ = false;
  // True until desactiver_interfaces: browsing covers every interface by default.
  bool toutes_ = true;
  std::vector<std::pair<AvahiIfIndex, AvahiProtocol>> interfaces_;
  // Touched on the poll thread or under the poll lock only.
  std::shared_ptr<Canal> canal_;
  std::vector<AvahiServiceBrowser*> navigateurs_;
  std::map<Cle, AvahiServiceResolver*> resolveurs_;
  // For each full name, the last address resolved on each interface and protocol.
  std::map<std::string, std::map<std::pair<AvahiIfIndex, AvahiProtocol>, AdresseIp>> adresses_;
};

}  // namespace

AdresseIp AdresseIp::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  AdresseIp r;
  r.octets[0] = a;
  r.octets[1] = b;
  r.octets[2] = c;
  r.octets[3] = d;
  return r;
}

AdresseIp AdresseIp::v6_de(const std::array<std::uint8_t, 16>& octets, std::uint32_t portee) {
  AdresseIp r;
  r.v6 = true;
  r.octets = octets;
  r.portee = portee;
  return r;
}

// '.' and '\' get a backslash; bytes up to space and 0x7f become three decimal digits, so space
// (32) gives "\032"; other bytes, including those above 0x7f, pass unchanged.
std::string echapper_etiquette(const std::string& etiquette) {
  std::string r;
  r.reserve(etiquette.size());
  for (unsigned char c : etiquette) {
    if (c == '.' || c == '\\') {
      r += '\\';
      r += char(c);
    } else if (c <= ' ' || c == 0x7f) {
      r += '\\';
      r += char('0' + c / 100);
      r += char('0' + c / 10 % 10);
      r += char('0' + c % 10);
    } else {
      r += char(c);
    }
  }
  return r;
}

Resultat<std::unique_ptr<Navigateur>> creer_navigateur() {
  auto n = std::make_unique<NavigateurAvahi>();
  // On failure the half-opened browser is dropped here, and its destructor frees whatever ouvrir
  // created.
  auto r = n->ouvrir();
  if (!r) return Resultat<std::unique_ptr<Navigateur>>::erreur(r.erreur());
  return Resultat<std::unique_ptr<Navigateur>>::ok(std::move(n));
}

}  // namespace zolt::dnssd
