#pragma once
// The page-to-shell commands: name matching, argument reading, one task per
// call, the answer as JSON or an error text.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "application.hpp"
#include "resultat.hpp"

namespace zolt::commandes {

// Registered with the shell: never waits, answers every call exactly once.
void distribuer(coquille::Application& app, coquille::Appel appel);

// Whether `nom` is one of the twenty commands (exact, case-sensitive).
bool connue(std::string_view nom);

// Named arguments, read under their key from the call's object. Failures name
// the key, the command and the reason.
Resultat<bool> lire_bool(const nlohmann::json& args, std::string_view cle,
                         std::string_view commande);
Resultat<std::int32_t> lire_i32(const nlohmann::json& args, std::string_view cle,
                                std::string_view commande);
Resultat<std::int64_t> lire_i64(const nlohmann::json& args, std::string_view cle,
                                std::string_view commande);
Resultat<std::string> lire_texte(const nlohmann::json& args, std::string_view cle,
                                 std::string_view commande);
// Absent when the key is missing or null.
Resultat<std::optional<std::string>> lire_texte_optionnel(const nlohmann::json& args,
                                                          std::string_view cle,
                                                          std::string_view commande);

}  // namespace zolt::commandes
