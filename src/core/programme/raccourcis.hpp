#pragma once
// The shortcut table: the one list of the menu-bar items that carry an action,
// with their accelerators. The menu bar is built from it and menu events are
// turned back into actions through it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "application.hpp"
#include "menus.hpp"
#include "resultat.hpp"

namespace zolt::raccourcis {

enum class Action : std::uint8_t {
  LecturePause,
  PistePrecedente,
  PisteSuivante,
  VolumePlus,
  VolumeMoins,
  Reculer,
  Avancer,
  Rechercher,
  BasculerMini,
  ChoisirServeur,
};

// The variant's name, as logged in the field `action`: "ChoisirServeur".
std::string_view debug(Action a);

struct Raccourci {
  // In the menu library's syntax ("CmdOrCtrl+Shift+M").
  std::optional<std::string_view> accelerateur;
  std::string_view id;
  std::string_view libelle;
  Action action;
  // 0 the application menu, 1 "Lecture", 2 "Aller", 3 "Présentation".
  std::uint8_t groupe;
};

inline constexpr std::array<Raccourci, 10> kTable{{
    {std::nullopt, "choisir_serveur", "Choisir un serveur\u2026", Action::ChoisirServeur, 0},
    {std::nullopt, "lecture_pause", "Lecture / Pause (Espace)", Action::LecturePause, 1},
    {"CmdOrCtrl+J", "piste_precedente", "Piste précédente", Action::PistePrecedente, 1},
    {"CmdOrCtrl+K", "piste_suivante", "Piste suivante", Action::PisteSuivante, 1},
    {"CmdOrCtrl+Up", "volume_plus", "Monter le volume", Action::VolumePlus, 1},
    {"CmdOrCtrl+Down", "volume_moins", "Baisser le volume", Action::VolumeMoins, 1},
    {"CmdOrCtrl+[", "reculer", "Précédent", Action::Reculer, 2},
    {"CmdOrCtrl+]", "avancer", "Suivant", Action::Avancer, 2},
    {"CmdOrCtrl+F", "rechercher", "Rechercher", Action::Rechercher, 2},
    {"CmdOrCtrl+Shift+M", "basculer_mini", "Mini-lecteur / fenêtre complète", Action::BasculerMini,
     3},
}};

// The action of the row with exactly this id; nothing for any other id.
std::optional<Action> action_de(std::string_view id);

}  // namespace zolt::raccourcis

namespace zolt {

// The French menu bar: "Zolt Client", "Édition", "Lecture", "Aller",
// "Présentation", "Fenêtre". The first item that cannot be made gives its
// error and no menu bar.
Resultat<std::shared_ptr<coquille::Menu>> barre_des_menus(coquille::Application& app);

// The application-wide menu handler: an id of the shortcut table starts one
// task running its action; every other id is left to its own handler.
// Main thread; never waits.
void gestionnaire_menu_application(coquille::Application& app, const std::string& id);

}  // namespace zolt
