#pragma once
// What the widget knows of a server: whether it answers, its version, and for a server on this
// machine the process that listens on its port, which the widget may stop with SIGTERM.
//
// The process queries and the stop run programs and block until they have exited: call them from
// the blocking pool. The tasks (`server_reachable`, `instantane_serveur`) run on the workers.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application.hpp"
#include "http.hpp"
#include "resultat.hpp"
#include "runtime.hpp"
#include "serveur/serveur_local.hpp"

namespace zolt::etat_serveur {

using serveur_local::Plateforme;

// One process that listens on the server port.
struct Ecouteur {
  std::string commande;  // short command name from ps; empty when ps told nothing
  std::uint32_t pid = 0;
  bool meme_utilisateur = false;  // same user id as the widget; false when ps told nothing
};

// Outer level absent: no HTTP answer. Inner level absent: an answer without a usable version.
using Version = std::optional<std::optional<std::string>>;

struct Instantane {
  std::string url;  // AppState.server_url as it was, untouched
  Version version;
  std::optional<std::uint32_t> pid;  // only for a local server that answered
  bool local = false;
};

// --- Rules on the programs' output ---

// ASCII decimal digits with an optional leading "+", within 32 bits.
std::optional<std::uint32_t> lire_u32(std::string_view texte);
// The first non-empty line of `ps -o uid=,ucomm=`: the user id and the command name.
std::optional<std::pair<std::uint32_t, std::string>> lire_uid_et_nom(std::string_view sortie);
// The process ids of `lsof -t`, in order, consecutive repeats merged.
std::vector<std::uint32_t> lire_pids(std::string_view sortie);
// A command name whose base name is "zolt-server", or "zolt-server.exe" in any letter case.
bool nom_du_serveur(std::string_view commande);
// The one process behind every listener when it is the widget user's server, else nothing.
std::optional<std::uint32_t> choisir_pid(const std::vector<Ecouteur>& ecouteurs);

// --- Process queries and the stop (blocking) ---

// The standard output of the program, decoded as UTF-8 (invalid sequences replaced), whatever
// its exit status; nothing when it cannot be started.
std::optional<std::string> sortie_de(const std::string& programme,
                                     const std::vector<std::string>& arguments);

// User id and command name of a process, by ps.
std::optional<std::pair<std::uint32_t, std::string>> uid_et_nom(
    std::uint32_t pid, const Plateforme& plateforme = serveur_local::plateforme_linux());

// Whether the server application runs for the widget's user (for every user when the widget's
// own user id cannot be read).
bool applet_presente(const Plateforme& plateforme = serveur_local::plateforme_linux());

// The process id of the widget user's server process listening on the address's TCP port.
std::optional<std::uint32_t> pid_du_serveur(
    std::string_view adresse, const Plateforme& plateforme = serveur_local::plateforme_linux());

// Sends SIGTERM to the process after checking that it still is the server of the address.
// Success and error texts are French, meant for the log.
Resultat<std::string> arreter_le_pid(
    std::string_view adresse, std::uint32_t pid,
    const Plateforme& plateforme = serveur_local::plateforme_linux());

// --- Tasks ---

// Whether anything answers HTTP at the address within 2 s, whatever the status. False at once,
// without network, for a text that is not an http or https URL.
runtime::Task<bool> server_reachable(std::shared_ptr<http::Client> client, std::string adresse);

// A snapshot of the server of AppState. Process runs go to the blocking pool of the
// runtime::Runtime registered as managed state (a thread of their own when none is). The table
// is the one registered as managed state, else plateforme_linux().
runtime::Task<Instantane> instantane_serveur(coquille::Application& app);
runtime::Task<Instantane> instantane_serveur(coquille::Application& app, Plateforme plateforme);

}  // namespace zolt::etat_serveur
