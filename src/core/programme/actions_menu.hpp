#pragma once
// What the menu items and shortcuts of the shortcut table do: playback and
// volume requests for the target zone, back, forward and search in the page of
// the active window, the mini/full switch and the server chooser.

#include <memory>
#include <string_view>

#include "application.hpp"
#include "programme/raccourcis.hpp"
#include "runtime.hpp"

namespace zolt {

// The page scripts of Reculer, Avancer and Rechercher.
inline constexpr std::string_view kScriptReculer = "history.back()";
inline constexpr std::string_view kScriptAvancer = "history.forward()";
// Focuses (and selects) the search field; without one, opens the search and
// focuses its field 150 ms later (js/rechercher.js, embedded at build time).
const char* script_rechercher();

// Carries out one action; failures are logged, nothing is returned.
runtime::Task<void> executer_action_menu(std::shared_ptr<coquille::Application> app,
                                         raccourcis::Action action);

// The playback and volume actions, for the target zone. Other actions do
// nothing here.
runtime::Task<void> executer_lecture(std::shared_ptr<coquille::Application> app,
                                     raccourcis::Action action);

}  // namespace zolt
