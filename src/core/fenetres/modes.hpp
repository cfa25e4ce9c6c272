#pragma once
// The two display modes, full and mini, and the two ways of showing them: the
// single window `full` reshaped for either mode when the server has a mini view
// of its own, else `full` for full mode and `main` for mini mode. Also the
// window look-ups that menus and commands use.
//
// Every function here runs on a task of the async run time, never on the main
// thread: window queries wait for the main thread's answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "application.hpp"
#include "http.hpp"
#include "runtime.hpp"

namespace zolt::modes {

// A monitor's work area in physical pixels, with its scale factor.
struct ZoneDeTravail {
  std::uint32_t largeur = 0;
  std::uint32_t hauteur = 0;
  double echelle = 1.0;
  bool operator==(const ZoneDeTravail&) const = default;
};

// Applies a mode in whichever way the server allows, then stores it as the
// last mode (`full_mode`), whatever failed on the way.
runtime::Task<void> set_full_mode(std::shared_ptr<coquille::Application> app, bool full);

// Single-window mode when the server has a mini view: true when applied.
runtime::Task<bool> navigate_unified(std::shared_ptr<coquille::Application> app, bool full);

// GET `<base>/vue-mini.json` with a 3 s limit; any failure means no mini view.
runtime::Task<bool> server_has_mini_layout(std::shared_ptr<http::Client> client, std::string base);

// Steps of navigate_unified after the probe: navigates `full` (created when
// missing) to `cible` and shapes it for the mode. False when `cible` is not a
// URL, `full` could not be made or the navigation failed.
runtime::Task<bool> afficher_vue_unique(std::shared_ptr<coquille::Application> app, bool full,
                                        std::string cible);

// The base without its trailing slashes, followed by `chemin`.
std::string adresse_serveur(std::string_view base, std::string_view chemin);

// The work area of the monitor of `full`, else of `main`, else the primary
// monitor; nothing when none is known.
runtime::Task<std::optional<ZoneDeTravail>> active_work_area(
    std::shared_ptr<coquille::Application> app);

// Size of `full` in full mode, in logical points: the work area in points less
// 48 each way, kept within 900..1200 × 600..800; 1200 × 800 without a work area
// or with a scale factor that is not a positive number.
coquille::Taille taille_mode_complet(const std::optional<ZoneDeTravail>& zone);

// Whether `full` exists and is visible.
runtime::Task<bool> full_mode_active(std::shared_ptr<coquille::Application> app);

// Brings the visible window (`full` first) to the front; with none visible,
// applies the saved mode again.
runtime::Task<void> montrer_le_widget(std::shared_ptr<coquille::Application> app);

// The window that menu and shortcut actions act on: the focused one among
// `full` and `main`, else the visible one, else none.
runtime::Task<std::shared_ptr<coquille::Fenetre>> fenetre_active(
    std::shared_ptr<coquille::Application> app);

}  // namespace zolt::modes
