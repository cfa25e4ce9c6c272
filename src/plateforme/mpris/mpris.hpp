#pragma once
// The media centre on Linux: MPRIS 2 (org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player,
// interface in org.mpris.MediaPlayer2.xml next to this file) exported with GDBus on the session
// bus. Desktops, media keys and tools such as playerctl talk to it there.

#include <filesystem>
#include <memory>
#include <string>

#include "centre.hpp"
#include "resultat.hpp"

namespace zolt::mpris {

struct OptionsMpris {
  // The bus name is org.mpris.MediaPlayer2.<nom>.
  std::string nom = "zolt_widget";
  std::string identite = "Zolt Client";
  // Where artwork files are written; empty: <user cache>/zolt-widget/pochettes.
  std::filesystem::path dossier_pochettes;
  // The desktop entry's name without ".desktop": desktops show its name and icon.
  std::string entree_bureau = "fr.velkarindo.zolt-widget";
};

// On the main thread, whose main context the event loop runs: connects to the session bus,
// exports the player and asks for its name. Fails when no session bus can be reached.
Resultat<std::shared_ptr<Centre>> ouvrir(OptionsMpris options = {});

}  // namespace zolt::mpris
