#pragma once
// The GTK objects behind a window, for the platform code that builds on the
// shell (menu bar, accelerators). Main thread only; null once the window is
// destroyed or when the window is not one of this shell's.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "application.hpp"

namespace zolt::coquille {

GtkWindow* fenetre_native(Fenetre& f);
// The vertical box that holds the web view (packed at its end).
GtkBox* boite_native(Fenetre& f);
WebKitWebView* vue_native(Fenetre& f);
// Shown and not minimised.
bool fenetre_visible(Fenetre& f);
// "Masquer" hid it, and nothing has shown or hidden it since: "Tout afficher" shows it again.
void marquer_masquee_par_masquer(Fenetre& f);
bool masquee_par_masquer(Fenetre& f);
// Whether a full-screen request may put the window in full screen.
bool plein_ecran_permis(Fenetre& f);

// Calls `f` on the main thread for every window of the application: those that
// exist now, then each new one once its widgets exist, before it is shown.
void sur_chaque_fenetre(Application& app, std::function<void(Fenetre&)> f);
// An exit request, as closing the last window makes: the run callback may prevent it.
void demander_sortie(Application& app, int code);

}  // namespace zolt::coquille
