#pragma once
// The server line of the status-bar menu and its start/stop item: a fresh snapshot every 5 s
// shown as two items, a click that starts the server application on this machine or stops the
// local server, and the start-if-absent that the launch and "Fenêtre complète" use.
//
// Every function here is a task of the async run time: never call them on the main thread (the
// item updates wait for it while holding `MenuServeur.dernier`). Process runs go to the blocking
// pool of the runtime::Runtime registered as managed state; the program table is the
// serveur_local::Plateforme registered as managed state, else plateforme_linux().

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "application.hpp"
#include "http.hpp"
#include "resultat.hpp"
#include "runtime.hpp"
#include "serveur/etat_serveur.hpp"
#include "socle/etats_menus.hpp"

namespace zolt {

namespace etat_serveur {
// "Serveur local" or "Serveur <host[:port]>", then " : arrêté", " : injoignable",
// " : en marche" or " : en marche (<version>)".
std::string libelle_etat(const Instantane& instantane);
}  // namespace etat_serveur

inline constexpr std::string_view kArreterLeServeur = "Arrêter le serveur";
inline constexpr std::string_view kDemarrerLeServeur = "Démarrer le serveur";
inline constexpr std::string_view kDemarrageEnCours = "Démarrage du serveur…";
inline constexpr std::string_view kArretEnCours = "Arrêt du serveur…";

// Text and enabled state of the start/stop item for a snapshot.
struct ActionServeur {
  std::string texte;
  bool actif = false;
  bool operator==(const ActionServeur&) const = default;
};
ActionServeur action_pour(const etat_serveur::Instantane& instantane);

// The waits of a start and of a stop. Registered as managed state by tests that cannot wait
// 30 s; the program keeps these values.
struct RythmeServeur {
  std::chrono::milliseconds pause_lancement{500};
  int essais_lancement = 60;
  std::chrono::milliseconds pause_arret{500};
  int passes_arret = 30;
  std::chrono::milliseconds pause_surveillance{5000};
  bool operator==(const RythmeServeur&) const = default;
};

// Forever: refresh the two items, then pause 5 s.
runtime::Task<void> surveiller_serveur(std::shared_ptr<coquille::Application> app);

// One refresh from a fresh snapshot; nothing while a start or stop from the menu runs.
runtime::Task<void> rafraichir_menu_serveur(std::shared_ptr<coquille::Application> app);

// Writes the two items, on the main thread and waiting for it, unless they already show this.
runtime::Task<void> afficher_menu_serveur(std::shared_ptr<MenuServeur> menu, std::string statut,
                                          std::string action, bool actif);

// A click on the start/stop item; a click while one runs is ignored.
runtime::Task<void> executer_action_serveur(std::shared_ptr<coquille::Application> app);

// Stops the local server (HTTP stop, SIGTERM as the fallback) and checks that it is gone.
runtime::Task<Resultat<std::string>> arreter_serveur_local(
    std::shared_ptr<coquille::Application> app);

// Launches the server application and waits until the address answers (60 × 500 ms). False
// only when the launch failed; true also when the wait ran out.
runtime::Task<bool> lancer_le_serveur_local(std::shared_ptr<coquille::Application> app,
                                            std::shared_ptr<http::Client> client,
                                            std::string adresse, bool montrer_main);

// When the option `demarrer_serveur_local` is on and the current address is local and silent,
// launches the server application and waits for it.
runtime::Task<void> demarrer_serveur_si_absent(std::shared_ptr<coquille::Application> app,
                                               bool montrer_main);

}  // namespace zolt
