#pragma once
// The window `full`: the server's own pages. Made on first need, at the page of
// the server that the mode shows, and never destroyed: a close request hides it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "application.hpp"
#include "runtime.hpp"
#include "url.hpp"

namespace zolt::fenetre_full {

// What `full` shows, as the display modes left it; one per application, made on
// first need.
struct PageFull {
  std::mutex m;
  std::string serveur;      // the server base address whose pages `full` shows
  bool forme_mini = false;  // shaped for the server's mini view
};
std::shared_ptr<PageFull> page_full(coquille::Application& app);

// Brings `full` back (show, unminimise, focus) when it exists, keeping the page
// it shows while the server is the one that page belongs to; without
// `premiere_page`, a window whose server has changed since is first sent to
// the new server base address (with it, the caller navigates the window).
// Otherwise makes it at `premiere_page`, else at the server base address. That first load is the
// window's only one: a second load on a web view whose web process has not started yet can leave it
// blank for good. A first page that the navigation policy refuses is not loaded: the window is made
// empty and the refusal logged. True when this call made the window; failures are logged.
runtime::Task<bool> open_full_window(std::shared_ptr<coquille::Application> app,
                                     std::optional<url::Url> premiere_page = std::nullopt);

// A window-event handler under which a close request only hides the window. It
// holds the window weakly: the window owns its handler.
coquille::GestionnaireEvenementFenetre cacher_a_la_fermeture(
    std::weak_ptr<coquille::Fenetre> faible);

// Allows or forbids full screen for the window; the shell carries it out on
// the main thread, this returns at once.
void autoriser_plein_ecran(const std::shared_ptr<coquille::Fenetre>& fenetre, bool allow);

}  // namespace zolt::fenetre_full
