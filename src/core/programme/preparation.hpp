#pragma once
// Set-up: the menu bar, the status-bar menu and icon with their handlers, and
// the long-running work started once the event loop runs.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application.hpp"
#include "centre.hpp"
#include "menus.hpp"
#include "resultat.hpp"

namespace zolt::preparation {

struct Entrees {
  std::vector<std::string> arguments;  // the program's own
  std::vector<unsigned char> icone_png;
  // Opens the system media centre (on the main thread).
  std::function<Resultat<std::shared_ptr<mpris::Centre>>()> centre_multimedia;
};

// The set-up closure; an error stops the program.
Resultat<void> preparer(coquille::Application& app, const Entrees& entrees);

// Acts on the status-bar ids of every menu event.
void gestionnaire_barre_etat(coquille::Application& app, const std::string& id);

// A left-button release over the icon hides the visible window or applies
// the saved mode.
void gestionnaire_icone(coquille::IconeEtat& icone, const coquille::EvenementIcone& e);

}  // namespace zolt::preparation
