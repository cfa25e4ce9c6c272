#pragma once
// Builds and runs the desktop application on GTK 3 + WebKitGTK. This header has
// no GTK include; the program's main uses it:
//
//   Constructeur b(runtime.executor());
//   b.instance_unique(rappel).ouvreur_navigateur().gerer(etat).commandes(distribuer)
//    .preparation(preparer);
//   auto app = b.construire(std::move(contexte));   // may end a second launch (status 0)
//   if (!app) { ...; return 1; }
//   return app.valeur()->executer(rappel_execution);

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application.hpp"
#include "contexte.hpp"
#include "resultat.hpp"

namespace zolt::coquille {

class EvenementExecution {
 public:
  enum class Type { Pret, Reouverture, DemandeSortie, Sortie };
  EvenementExecution(Type t, int code = 0) : type_(t), code_(code) {}
  Type type() const { return type_; }
  int code() const { return code_; }
  // Only an exit request can be prevented.
  void empecher() { empeche_ = type_ == Type::DemandeSortie; }
  bool empeche() const { return empeche_; }

 private:
  Type type_;
  int code_;
  bool empeche_ = false;
};

using RappelInstance =
    std::function<void(Application&, std::vector<std::string> arguments, std::string dossier)>;
using Preparation = std::function<Resultat<void>(Application&)>;
using GestionnaireMenu = std::function<void(Application&, const std::string& id)>;
using RappelExecution = std::function<void(Application&, EvenementExecution&)>;

// The system's default handler for URLs (GIO).
std::shared_ptr<OuvreurNavigateur> ouvreur_systeme();

class ApplicationBureau;

class Constructeur {
 public:
  // `runtime`: the executor of the async run time (commands, listener tasks).
  explicit Constructeur(boost::asio::any_io_executor runtime);
  ~Constructeur();
  Constructeur(Constructeur&&) noexcept;

  // `seul`: told why, when the single-instance service cannot be used and
  // this launch runs on its own.
  Constructeur& instance_unique(RappelInstance rappel,
                                std::function<void(const std::string& erreur)> seul = {});
  // Without an argument: the system's default handler.
  Constructeur& ouvreur_navigateur(std::shared_ptr<OuvreurNavigateur> o = nullptr);
  template <class T>
  Constructeur& gerer(std::shared_ptr<T> etat) {
    enregistrements_.push_back([etat](Application& a) { a.gerer(etat); });
    return *this;
  }
  Constructeur& commandes(Distributeur d);
  // Every menu event reaches every handler, in the order registered.
  Constructeur& menus(GestionnaireMenu g);
  // Told on the main thread of every window's page that the shell loads again.
  Constructeur& pages_reprises(GestionnairePageReprise g);
  // Runs once on the main thread when the loop starts, after `main` was created.
  Constructeur& preparation(Preparation p);
  // Process arguments handed to a running instance (default: none).
  Constructeur& arguments(std::vector<std::string> a);

  // Initialises GTK and the single-instance service. A second launch hands over
  // and ends the process with status 0 here, before any window exists.
  Resultat<std::shared_ptr<ApplicationBureau>> construire(Contexte contexte);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::function<void(Application&)>> enregistrements_;
};

class ApplicationBureau : public Application {
 public:
  // Runs the event loop until quitter(); returns the exit code.
  virtual int executer(RappelExecution rappel = {}) = 0;
  // Sends a menu event to the menu handlers (used by the menus layer).
  virtual void evenement_menu(const std::string& id) = 0;
};

}  // namespace zolt::coquille
