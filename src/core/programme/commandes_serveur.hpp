#pragma once
// The eleven commands that only send requests: to the chosen server, or to
// any address the caller gives.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "resultat.hpp"
#include "runtime.hpp"
#include "socle/etat.hpp"

namespace zolt::commandes {

bool est_requete_serveur(std::string_view nom);

// Reads the arguments, then sends the command's requests one after the other.
runtime::Task<Resultat<nlohmann::json>> requete_serveur(std::string nom,
                                                        std::shared_ptr<AppState> etat,
                                                        nlohmann::json args);

// Every byte but ASCII letters, digits and "-._~" as %XX (upper-case hex).
std::string encoder_requete(std::string_view texte);

}  // namespace zolt::commandes
