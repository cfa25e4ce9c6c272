#pragma once
// The launch task of a launch by the user: start the local server when the option asks for it,
// keep the current server when it answers, else adopt a server found on the network that the
// widget recognises, else open the server chooser; then apply the saved display mode.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application.hpp"
#include "resultat.hpp"
#include "runtime.hpp"
#include "serveur/decouverte.hpp"

namespace zolt {

// A browse for servers: duration, restricted to loopback. Blocking: it runs on the blocking pool.
using Decouvreur = std::function<Resultat<std::vector<decouverte::ServeurTrouve>>(
    std::chrono::steady_clock::duration, bool)>;

// The system's DNS-SD browse.
Decouvreur decouvreur_du_systeme();

// The server to adopt among those found: the one with the stored key, else the only one when no
// address was ever stored; none otherwise.
std::optional<decouverte::ServeurTrouve> serveur_a_adopter(
    const std::vector<decouverte::ServeurTrouve>& trouves, const std::optional<std::string>& cle,
    bool adresse_stockee);

// True when the current server answers or one was adopted; false when the chooser was opened.
runtime::Task<bool> assurer_un_serveur(std::shared_ptr<coquille::Application> app,
                                       Decouvreur decouvrir = decouvreur_du_systeme());

// The whole launch task; set-up starts it once for a launch that is not the login item's.
runtime::Task<void> tache_de_lancement(std::shared_ptr<coquille::Application> app,
                                       Decouvreur decouvrir = decouvreur_du_systeme());

}  // namespace zolt
