#pragma once
// The window `full`: the server's own pages. Made on first need at the server
// base address and never destroyed: a close request hides it.

#include <memory>

#include "application.hpp"
#include "runtime.hpp"

namespace zolt::fenetre_full {

// Brings `full` back (show, unminimise, focus) when it exists, keeping the page
// it shows; otherwise makes it at the server base address. Failures are logged.
runtime::Task<void> open_full_window(std::shared_ptr<coquille::Application> app);

// Allows or forbids full screen for the window; the shell carries it out on
// the main thread, this returns at once.
void autoriser_plein_ecran(const std::shared_ptr<coquille::Fenetre>& fenetre, bool allow);

}  // namespace zolt::fenetre_full
