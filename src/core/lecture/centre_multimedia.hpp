#pragma once
// The system media integration: what the followed zone plays, published to the system's media
// centre, and the remote commands (media keys, the desktop's playback controls) turned into
// requests to the server, one at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "application.hpp"
#include "centre.hpp"
#include "http.hpp"
#include "lecture/lecteur_systeme.hpp"
#include "resultat.hpp"
#include "runtime.hpp"

namespace zolt::centre_multimedia {

inline constexpr const char* kCible = "zolt_widget::centre_multimedia";
inline constexpr std::chrono::seconds kPause{2};
inline constexpr std::size_t kPochetteMax = 8 * 1024 * 1024;

using lecteur_systeme::Commande;

// Starts the media integration once, on the main thread, at set-up: the executor task, the
// command handlers (registered on the main thread) and the follow loop. `centre` is the system's
// media centre, or why it could not be reached: then only "centre_multimedia_non_branche" is
// logged and neither commands nor the follow loop run.
void installer(coquille::Application& app, Resultat<std::shared_ptr<mpris::Centre>> centre);

// Main thread: enables the six playback commands, each with a handler holding its own sender,
// and disables the others.
void brancher_les_commandes(mpris::Centre& centre, runtime::Sender<Commande> emetteur);
void brancher(mpris::Centre& centre, mpris::CommandeDistante commande,
              runtime::Sender<Commande> emetteur, Commande envoyee);

// A position asked in seconds, in milliseconds rounded half away from zero and saturated;
// nothing when it is not finite.
std::optional<std::int64_t> position_en_ms(double secondes);

// Takes the commands in the order queued and runs each to its end before the next; ends once
// every sender is gone. A command that waited in the queue longer than `peremption` (the time
// limit of one request) is logged as failed and not sent.
runtime::Task<void> executeur(
    std::shared_ptr<coquille::Application> app, runtime::Receiver<Commande> recepteur,
    std::chrono::steady_clock::duration peremption = http::kDelaiParDefaut);
// One command: target zone, log, request; a failure is logged, never retried.
runtime::Task<void> executer(std::shared_ptr<coquille::Application> app, Commande commande);

// The follow loop's state across passes; one pass at a time.
class Suivi {
 public:
  using Horloge = std::function<std::chrono::steady_clock::time_point()>;
  Suivi(
      std::shared_ptr<coquille::Application> app, std::shared_ptr<mpris::Centre> centre,
      Horloge horloge = [] { return std::chrono::steady_clock::now(); });

  // Reads the widget data and, when something changed, posts an announcement or a clearing to
  // the main thread (without waiting for it).
  runtime::Task<void> passe();

  // Artwork bytes for an address: once per address, the last address kept with its bytes (or
  // with none when its fetch failed).
  runtime::Task<std::optional<std::string>> lire_pochette(std::optional<std::string> adresse);

  const std::optional<std::pair<lecteur_systeme::Ecoute, std::chrono::steady_clock::time_point>>&
  derniere_annonce() const {
    return derniere_annonce_;
  }

 private:
  std::shared_ptr<coquille::Application> app_;
  std::shared_ptr<mpris::Centre> centre_;
  Horloge horloge_;
  std::optional<std::pair<lecteur_systeme::Ecoute, std::chrono::steady_clock::time_point>>
      derniere_annonce_;
  std::optional<std::pair<std::string, std::optional<std::string>>> pochette_en_cache_;
};

// The task body: a pass, then a 2-second pause, for the life of the process.
runtime::Task<void> suivre_l_ecoute(std::shared_ptr<coquille::Application> app,
                                    std::shared_ptr<mpris::Centre> centre);

// The artwork made from its bytes: decodes them, so it runs in the follow loop, never on the
// main thread.
std::optional<mpris::Illustration> illustration_de(mpris::Centre& centre,
                                                   const std::string& octets);
// Main thread only.
void annoncer(mpris::Centre& centre, const lecteur_systeme::Ecoute& ecoute,
              const std::optional<mpris::Illustration>& illustration);
void effacer(mpris::Centre& centre);

}  // namespace zolt::centre_multimedia
