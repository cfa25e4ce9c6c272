#pragma once
// The one HTTP client of the process (libcurl behind it, never visible here).
//
// Requests are asynchronous operations of Boost.Asio: `co_await client->envoyer(requete)` in a
// coroutine (the default completion token is use_awaitable), or any other completion token. The
// completion runs on the executor associated with the handler (the awaiting coroutine's own), never
// on the client's network thread. A cancellation of the awaiting operation stops the transfer.
//
//   auto client = zolt::http::Client::creer().valeur();     // once, at start-up
//   auto r = co_await client->envoyer(Requete::get(url).avec_delai(2s));
//   if (r) { int s = r.valeur().statut(); auto j = co_await r.valeur().json(); }
//
// Every failure is an error text naming the method, the URL and the cause. A response dropped
// before its body has arrived stops its transfer. Destroy the client (which fails what is still
// pending) before the execution contexts its requests complete on.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resultat.hpp"
#include "utf8.hpp"

namespace zolt::http {

// Limit of a whole exchange (connection, sending, the whole answer) unless a request sets its own.
inline constexpr std::chrono::milliseconds kDelaiParDefaut{10'000};
// Redirects followed before a request fails.
inline constexpr long kRedirectionsMax = 10;
// Largest reply body kept unless a request sets its own bound: far above any real JSON reply.
inline constexpr std::size_t kCorpsMaxParDefaut = 16 * 1024 * 1024;

struct Options {
  std::chrono::milliseconds delai_total = kDelaiParDefaut;
  // PEM file of the certificates to trust instead of the system's store. Empty (the product):
  // the system's store. Tests use it to trust a self-signed server.
  std::string fichier_ca;
  // false opens a new connection for every request; only for measuring what reuse saves.
  bool reutiliser_connexions = true;
};

struct Requete {
  std::string methode = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> entetes;
  std::optional<std::string> corps;
  // Limit of this request's whole exchange, replacing the client's.
  std::optional<std::chrono::milliseconds> delai;
  // Largest body accepted in the reply: a larger Content-Length fails the request at once, and
  // the body fails to read as soon as more bytes arrive.
  std::size_t corps_max = kCorpsMaxParDefaut;

  static Requete de(std::string methode, std::string url) {
    Requete r;
    r.methode = std::move(methode);
    r.url = std::move(url);
    return r;
  }
  static Requete get(std::string url) { return de("GET", std::move(url)); }
  static Requete post(std::string url) { return de("POST", std::move(url)); }
  static Requete put(std::string url) { return de("PUT", std::move(url)); }

  // Compact JSON body with the content type "application/json".
  Requete& json(const nlohmann::json& valeur);
  Requete& entete(std::string nom, std::string valeur);
  Requete& avec_delai(std::chrono::milliseconds d) {
    delai = d;
    return *this;
  }
  Requete& avec_corps_max(std::size_t octets) {
    corps_max = octets;
    return *this;
  }
};

// The one check of a request's address: an absolute URL whose scheme is http or https. Gives the
// address to send to, or the cause of the refusal. No network activity.
Resultat<std::string> url_de_requete(std::string_view texte);

// "404 Not Found": the code, a space and its reason phrase; "<unknown status code>" in place of
// the phrase for a code without one ("599 <unknown status code>").
std::string texte_de_statut(int code);

// A JSON document, white space around it allowed, nothing else (no byte-order mark either).
Resultat<nlohmann::json> lire_json(std::string_view texte);

class Transfert;
class Client;

namespace detail {

template <class R>
struct Attente {
  virtual ~Attente() = default;
  virtual void livrer(Resultat<R>&& r) = 0;
};

// Hands a result to a completion handler on the handler's executor. Conv turns the raw result
// into the handler's argument there, off the network thread.
template <class Handler, class R, class Conv>
class Livreur final : public Attente<R> {
 public:
  Livreur(Handler&& h, Conv conv)
      : h_(std::move(h)), travail_(boost::asio::make_work_guard(h_)), conv_(std::move(conv)) {}
  void livrer(Resultat<R>&& r) override {
    // The handler waits for `fin`, released once this thread has left post() and dropped every
    // copy of the executor: a caller that destroys the executor (its context, its strand) after
    // its handler ran can never pull it from under this thread. Until then the work guard keeps
    // a bare io_context running.
    auto fin = std::make_shared<std::mutex>();
    std::unique_lock garde(*fin);
    boost::asio::post(travail_->get_executor(), [h = std::move(h_), conv = std::move(conv_),
                                                 r = std::move(r), fin]() mutable {
      { std::lock_guard attendre(*fin); }
      boost::asio::get_associated_cancellation_slot(h).clear();
      auto arg = conv(std::move(r));
      std::move(h)(std::move(arg));
    });
    travail_.reset();
  }

 private:
  Handler h_;
  std::optional<boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>>>
      travail_;
  Conv conv_;
};

template <class R, class Handler, class Conv>
std::unique_ptr<Attente<R>> livreur(Handler&& h, Conv conv) {
  return std::make_unique<Livreur<std::decay_t<Handler>, R, Conv>>(std::forward<Handler>(h),
                                                                   std::move(conv));
}

struct Identite {
  template <class T>
  T operator()(T&& v) const {
    return std::forward<T>(v);
  }
};

}  // namespace detail

class Reponse {
 public:
  Reponse() = default;
  int statut() const { return statut_; }
  bool succes() const { return statut_ >= 200 && statut_ <= 299; }
  // The address that answered, after redirects.
  const std::string& url() const { return url_; }

  // The whole body, once it has arrived (within the request's time limit). Signature
  // void(Resultat<std::string>).
  template <class Token = boost::asio::use_awaitable_t<>>
  auto corps(Token&& token = {}) {
    return lire<std::string>(std::forward<Token>(token), detail::Identite{});
  }
  // The body as UTF-8 text, invalid sequences replaced by U+FFFD.
  template <class Token = boost::asio::use_awaitable_t<>>
  auto texte(Token&& token = {}) {
    return lire<std::string>(std::forward<Token>(token), [](Resultat<std::string>&& r) {
      if (!r) return std::move(r);
      return Resultat<std::string>::ok(utf8::avec_remplacement(r.valeur()));
    });
  }
  // The body parsed as JSON.
  template <class Token = boost::asio::use_awaitable_t<>>
  auto json(Token&& token = {}) {
    return lire<nlohmann::json>(std::forward<Token>(token),
                                [](Resultat<std::string>&& r) -> Resultat<nlohmann::json> {
                                  if (!r) return Resultat<nlohmann::json>::erreur(r.erreur());
                                  return lire_json(r.valeur());
                                });
  }

 private:
  friend class Transfert;
  struct Lecture;
  Reponse(int statut, std::string url, std::shared_ptr<Lecture> lecture)
      : statut_(statut), url_(std::move(url)), lecture_(std::move(lecture)) {}

  template <class T, class Token, class Conv>
  auto lire(Token&& token, Conv conv) {
    return boost::asio::async_initiate<Token, void(Resultat<T>)>(
        [l = lecture_](auto handler, Conv conv) {
          attendre_corps(l, detail::livreur<std::string>(std::move(handler), std::move(conv)));
        },
        token, std::move(conv));
  }
  static void attendre_corps(const std::shared_ptr<Lecture>& lecture,
                             std::unique_ptr<detail::Attente<std::string>> attente);

  int statut_ = 0;
  std::string url_;
  std::shared_ptr<Lecture> lecture_;
};

class Client {
 public:
  // Builds the client and starts its network thread. Fails when libcurl or the thread cannot be
  // set up.
  static Resultat<std::shared_ptr<Client>> creer(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a request; completes with the response as soon as its status and headers are in (after
  // redirects), or with the error. Signature void(Resultat<Reponse>).
  template <class Token = boost::asio::use_awaitable_t<>>
  auto envoyer(Requete requete, Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(Resultat<Reponse>)>(
        [this](auto handler, Requete requete) {
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          auto t = preparer(std::move(requete),
                            detail::livreur<Reponse>(std::move(handler), detail::Identite{}));
          if (slot.is_connected()) {
            slot.assign([w = std::weak_ptr<Transfert>(t)](auto) { annuler(w); });
          }
          lancer(std::move(t));
        },
        token, std::move(requete));
  }

  template <class Token = boost::asio::use_awaitable_t<>>
  auto get(std::string url, Token&& token = {}) {
    return envoyer(Requete::get(std::move(url)), std::forward<Token>(token));
  }

  struct Boucle;

 private:
  explicit Client(std::shared_ptr<Boucle> boucle);
  std::shared_ptr<Transfert> preparer(Requete requete,
                                      std::unique_ptr<detail::Attente<Reponse>> attente);
  void lancer(std::shared_ptr<Transfert> t);
  static void annuler(const std::weak_ptr<Transfert>& t);

  std::shared_ptr<Boucle> boucle_;
};

}  // namespace zolt::http
