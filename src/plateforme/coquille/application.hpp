#pragma once
// The shell as the rest of the program sees it: the application handle, its
// windows by label, managed state, the main-thread service, commands from pages,
// events to pages. No GTK here: the core and the tests use this header alone.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "contexte.hpp"
#include "permissions.hpp"
#include "resultat.hpp"

namespace zolt::coquille {

template <class T = void>
using Tache = boost::asio::awaitable<T>;

// A monitor. Position and sizes in physical pixels.
struct Moniteur {
  std::string nom;
  std::int32_t x = 0, y = 0;
  std::uint32_t largeur = 0, hauteur = 0;
  // The work area: the part left free by panels and docks.
  std::uint32_t zone_largeur = 0, zone_hauteur = 0;
  double echelle = 1.0;
};

class EvenementFenetre {
 public:
  enum class Type { DemandeFermeture, Focus, PerteFocus };
  explicit EvenementFenetre(Type t) : type_(t) {}
  Type type() const { return type_; }
  // Only a close request can be prevented.
  void empecher() { empeche_ = type_ == Type::DemandeFermeture; }
  bool empeche() const { return empeche_; }

 private:
  Type type_;
  bool empeche_ = false;
};

// One navigation of a page, or one request for a new window, as the web view
// reports it.
struct Navigation {
  std::string url;
  bool cadre_principal = true;     // the page itself, not one of its frames
  bool geste_utilisateur = false;  // started by the user: a click or a key
};

// Called on the main thread. Navigation: true lets the URL load. New window: the
// request is always refused, whatever the handler does.
using GestionnaireNavigation = std::function<bool(const Navigation&)>;
using GestionnaireNouvelleFenetre = std::function<void(const Navigation&)>;
using GestionnaireEvenementFenetre = std::function<void(EvenementFenetre&)>;

// A window's page whose web process ended (killed, or out of memory) or whose load
// ended with nothing shown: the shell loads its address again, at once or, when it
// did so less than a few seconds before, at the end of that wait.
struct PageReprise {
  std::string fenetre;  // the label
  std::string url;      // the address loaded again
  // "plantage", "memoire_depassee", "arret_demande" or "rien_affiche"
  std::string raison;
};
using GestionnairePageReprise = std::function<void(const PageReprise&)>;

struct DemandeFenetre {
  ConfigFenetre config;
  GestionnaireNavigation navigation;
  GestionnaireNouvelleFenetre nouvelle_fenetre;
};

// One window and its web view. Requests are fire-and-forget: carried out on the
// main thread in the order posted, a failure is ignored. Queries are answered by
// the main thread; one that fails answers no. Sizes are logical points.
class Fenetre {
 public:
  virtual ~Fenetre() = default;
  virtual const std::string& label() const = 0;

  virtual void afficher() = 0;
  virtual void masquer() = 0;
  virtual void restaurer() = 0;  // leave the minimised state
  virtual void donner_focus() = 0;
  virtual void regler_taille(Taille t) = 0;
  virtual void regler_taille_min(std::optional<Taille> t) = 0;
  virtual void regler_taille_max(std::optional<Taille> t) = 0;
  virtual void regler_position(double x, double y) = 0;
  virtual void centrer() = 0;
  virtual void regler_toujours_au_dessus(bool oui) = 0;
  virtual void regler_redimensionnable(bool oui) = 0;
  virtual void regler_hors_barre_des_taches(bool oui) = 0;
  virtual void regler_decorations(bool oui) = 0;
  virtual void quitter_plein_ecran() = 0;
  // Whether any full-screen request (the shell's, the page's, the window
  // manager's) may put this window in full screen.
  virtual void autoriser_plein_ecran(bool oui) = 0;

  // Shown and not minimised.
  virtual Tache<bool> est_visible() = 0;
  virtual Tache<bool> a_le_focus() = 0;
  virtual Tache<bool> est_plein_ecran() = 0;
  virtual Tache<std::optional<Moniteur>> moniteur_courant() = 0;
  virtual Tache<std::optional<Moniteur>> moniteur_principal() = 0;

  virtual Tache<Resultat<void>> naviguer(std::string url) = 0;
  // Runs a script in the page; an error when the web view refuses it or it throws.
  virtual Tache<Resultat<void>> executer_script(std::string script) = 0;

  // Replaces the window-event handler; called on the main thread.
  virtual void sur_evenement(GestionnaireEvenementFenetre g) = 0;
};

// Settles a page's pending command call exactly once, from any thread. A call
// dropped without an answer is rejected so that the page's promise never hangs.
class Reponse {
 public:
  // Ordered: a value keeps the order of its object keys on its way to the page.
  using Envoi = std::function<void(bool ok, nlohmann::ordered_json valeur)>;
  Reponse() = default;
  Reponse(std::string commande, Envoi envoi);
  void resoudre(nlohmann::ordered_json valeur) const;
  void rejeter(std::string texte) const;

 private:
  struct Etat;
  std::shared_ptr<Etat> etat_;
};

struct Appel {
  std::string nom;
  nlohmann::json arguments = nlohmann::json::object();
  std::string fenetre;  // label of the calling window
  std::string vue;      // label of the calling web view (same as the window here)
  Origine origine = Origine::Distante;
  Reponse reponse;
};

class Application;
using Distributeur = std::function<void(Application&, Appel)>;

// Opens an http(s) URL with the system's default handler.
class OuvreurNavigateur {
 public:
  virtual ~OuvreurNavigateur() = default;
  virtual Resultat<void> ouvrir(const std::string& url) = 0;
};

// Managed state: one object per type, registered once, reached from any thread.
class EtatsGeres {
 public:
  template <class T>
  bool gerer(std::shared_ptr<T> etat) {
    std::lock_guard l(m_);
    return etats_.emplace(std::type_index(typeid(T)), std::move(etat)).second;
  }
  template <class T>
  std::shared_ptr<T> etat() const {
    std::lock_guard l(m_);
    auto it = etats_.find(std::type_index(typeid(T)));
    return it == etats_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> etats_;
};

class Application : public std::enable_shared_from_this<Application> {
 public:
  virtual ~Application() = default;

  // A second registration of the same type is refused (false) and changes nothing.
  template <class T>
  bool gerer(std::shared_ptr<T> etat) {
    return etats_.gerer(std::move(etat));
  }
  template <class T>
  std::shared_ptr<T> etat() const {
    return etats_.template etat<T>();
  }

  // Runs f at once when called on the main thread, otherwise queues it; queued
  // work runs in the order posted.
  virtual void sur_fil_principal(std::function<void()> f) = 0;
  virtual bool est_fil_principal() const = 0;

  // Runs f on the main thread and completes with its result, without blocking
  // the caller's thread: co_await app.sur_fil_principal_attendre(f, use_awaitable).
  template <class F, class Jeton = const boost::asio::use_awaitable_t<>&>
  auto sur_fil_principal_attendre(F f, Jeton&& jeton = boost::asio::use_awaitable) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      return boost::asio::async_initiate<Jeton, void()>(
          [this](auto suite, F f) {
            auto ex = boost::asio::get_associated_executor(suite, executeur());
            auto s = std::make_shared<decltype(suite)>(std::move(suite));
            auto fp = std::make_shared<F>(std::move(f));
            sur_fil_principal([s, fp, ex] {
              (*fp)();
              boost::asio::post(ex, [s] { std::move (*s)(); });
            });
          },
          jeton, std::move(f));
    } else {
      return boost::asio::async_initiate<Jeton, void(R)>(
          [this](auto suite, F f) {
            auto ex = boost::asio::get_associated_executor(suite, executeur());
            auto s = std::make_shared<decltype(suite)>(std::move(suite));
            auto fp = std::make_shared<F>(std::move(f));
            sur_fil_principal([s, fp, ex] {
              auto r = std::make_shared<R>((*fp)());
              boost::asio::post(ex, [s, r] { std::move (*s)(std::move(*r)); });
            });
          },
          jeton, std::move(f));
    }
  }

  // The window with this label, looked up now; null when there is none.
  virtual std::shared_ptr<Fenetre> fenetre(std::string_view label) const = 0;
  // Creates a window on the main thread. A label already in use is an error.
  virtual Tache<Resultat<std::shared_ptr<Fenetre>>> creer_fenetre(DemandeFenetre d) = 0;

  // Sends a named event with a JSON payload to every page that listens to it.
  virtual void emettre(const std::string& nom, const nlohmann::json& charge) = 0;

  virtual Resultat<void> ouvrir_url(const std::string& url) = 0;

  // Ends the event loop; the program exits with this code.
  virtual void quitter(int code) = 0;

  virtual const Contexte& contexte() const = 0;
  // The executor of the async run time, on which the shell starts its tasks.
  virtual boost::asio::any_io_executor executeur() const = 0;

 protected:
  EtatsGeres etats_;
};

}  // namespace zolt::coquille
