#pragma once
// The handlers of the window `full`: what its pages may load, what goes to the
// browser, and the widget actions that the server's mini view asks for.
//
// The two handlers run on the main thread and never wait: they try the server
// address's lock once and give up when a writer has it. Actions run as tasks.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "application.hpp"
#include "fenetres/vue_mini.hpp"
#include "runtime.hpp"
#include "url.hpp"

namespace zolt::navigation {

using Horloge = std::function<std::chrono::steady_clock::time_point()>;

// The browser is opened at most once a second by one window, its navigations
// and its requests for new windows together.
class LimiteNavigateur {
 public:
  explicit LimiteNavigateur(Horloge horloge = [] { return std::chrono::steady_clock::now(); })
      : horloge_(std::move(horloge)) {}
  // True, and counted, when the last opening is a second old or more.
  bool accepter();

 private:
  Horloge horloge_;
  std::optional<std::chrono::steady_clock::time_point> derniere_;
};

// Navigation handler of `full`: true lets the URL load. A reserved path starts
// its action; another origin goes to the browser only for a navigation that the
// user started in the page itself, at most once a second, and is refused
// otherwise. A frame is allowed or refused as the page would be.
bool garder_navigation(coquille::Application& app, const coquille::Navigation& navigation,
                       LimiteNavigateur& limite);

// New-window handler of `full`: the window is always refused; a reserved path
// starts its action; a page of the server or of another origin is opened in the
// browser instead, on the user's action only and within the same limit as the
// navigations, and is refused otherwise.
void garder_nouvelle_fenetre(coquille::Application& app, const coquille::Navigation& demande,
                             LimiteNavigateur& limite);

// Hands an http(s) URL with a host to the default browser; logs a refusal or
// the opener's failure.
void ouvrir_dans_le_navigateur(coquille::Application& app, const url::Url& cible);

// A widget action asked by a page of `full`; started by the handlers, never
// awaited.
runtime::Task<void> executer_action(std::shared_ptr<coquille::Application> app,
                                    vue_mini::ActionWidget action);

// The two handlers of the window `full`, holding the application weakly (the
// application owns the window that owns them) and sharing one limit, so that one
// click cannot open the browser once by a navigation and again by a new window.
struct Gestionnaires {
  coquille::GestionnaireNavigation navigation;
  coquille::GestionnaireNouvelleFenetre nouvelle_fenetre;
};
Gestionnaires gestionnaires(
    std::weak_ptr<coquille::Application> app,
    Horloge horloge = [] { return std::chrono::steady_clock::now(); });

}  // namespace zolt::navigation
