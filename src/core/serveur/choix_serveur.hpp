#pragma once
// The server the widget talks to: the base address made from a typed or chosen
// one, its storage with the chosen server's key, and the request that asks the
// page to let the user pick a server.

#include <optional>
#include <string>
#include <string_view>

#include "application.hpp"
#include "runtime.hpp"

namespace zolt {

// Trims white space, then every trailing slash, and puts "http://" in front
// unless the text begins with the lower-case letters "http". No parsing: the
// result need not be a valid URL.
std::string adresse_complete_de(std::string_view adresse);

// Writes `server_url` (the address as given) and sets `server_cle` to the key,
// or removes it when there is none, in one rewrite of the settings file: a
// stored key never stays beside an address it does not belong to. Silent.
void retenir_serveur(const std::string& adresse, const std::optional<std::string>& cle);

// Who hears of a change of server address.
enum class Annonce {
  Aucune,   // the page made the change itself
  AuxPages  // every page gets `nouveau-serveur` with the address
};

// Replaces `AppState.server_url`; the write waits for the requests under way. The page reads
// its address when it loads: a change it did not make itself reaches it as `nouveau-serveur`,
// sent under the write lock so that the pages get the changes in the order they were made.
runtime::Task<void> remplacer_server_url(coquille::Application& app, std::string adresse,
                                         Annonce annonce);

// Sets `AppState.choix_demande`, hides `full`, then shows and focuses `main`
// and sends `choisir-serveur` (payload null) to every page. Without `main` no
// event goes out; the flag waits for the page's next start. Any thread.
void ouvrir_choix_serveur(coquille::Application& app);

}  // namespace zolt
