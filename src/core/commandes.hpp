#pragma once
// The dispatcher of the page-to-shell commands.

#include "application.hpp"

namespace zolt::commandes {

void distribuer(coquille::Application& app, coquille::Appel appel);

}  // namespace zolt::commandes
