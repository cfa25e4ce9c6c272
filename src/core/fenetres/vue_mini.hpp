#pragma once
// The server's mini view: whether the server announces one, and what a page of
// the window `full` may load. Pages of the server ask the widget to act through
// reserved paths under `/__widget/` on the server's own origin.

#include <cstdint>
#include <string_view>
#include <variant>

#include "url.hpp"

namespace zolt::vue_mini {

// True when the answer of `/vue-mini.json` is one JSON object whose member
// `vue_mini` (the last one when repeated) is an unsigned integer of 1 or more,
// written without sign, fraction or exponent.
bool annonce_vue_mini(std::string_view texte);

// What a reserved path asks of the widget.
namespace action {
struct Epingler {  // `/__widget/epingle`: toggle always-on-top and `mini_epingle`
  bool operator==(const Epingler&) const = default;
};
struct Replier {  // `/__widget/replier`: 360 × 140, `mini_replie` true
  bool operator==(const Replier&) const = default;
};
struct Deplier {  // `/__widget/deplier`: 360 × 560, `mini_replie` false
  bool operator==(const Deplier&) const = default;
};
struct Complet {  // `/__widget/complet`: full mode
  bool operator==(const Complet&) const = default;
};
struct Zone {  // `/__widget/zone/<n>`: the zone followed by the shell, n >= 1
  std::int64_t id = 1;
  bool operator==(const Zone&) const = default;
};
}  // namespace action

using ActionWidget =
    std::variant<action::Epingler, action::Replier, action::Deplier, action::Complet, action::Zone>;

// The verdict on one URL that a page of `full` is about to load.
namespace decision {
struct Autoriser {  // load it in `full`
  bool operator==(const Autoriser&) const = default;
};
struct Action {  // a reserved path: act, do not load
  ActionWidget action;
  bool operator==(const Action&) const = default;
};
struct Externe {  // another origin: the default browser, not `full`
  bool operator==(const Externe&) const = default;
};
struct Refuser {  // do not load it
  bool operator==(const Refuser&) const = default;
};
}  // namespace decision

using DecisionNavigation =
    std::variant<decision::Autoriser, decision::Action, decision::Externe, decision::Refuser>;

// Pure: the server base address and the target decide alone. A base that is
// not a URL refuses everything; only the exact "about:blank" loads besides
// http(s); other origins go to the browser; reserved paths are actions.
DecisionNavigation decider_navigation(std::string_view base, const url::Url& cible);

// An http or https URL with a host: what may be handed to the browser.
bool ouvrable_dans_le_navigateur(const url::Url& u);

}  // namespace zolt::vue_mini
