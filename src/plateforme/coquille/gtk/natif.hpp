#pragma once
// The GTK objects behind a window, for the platform code that builds on the
// shell (menu bar, accelerators). Main thread only; null once the window is
// destroyed or when the window is not one of this shell's.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "application.hpp"

namespace zolt::coquille {

GtkWindow* fenetre_native(Fenetre& f);
// The vertical box that holds the web view (packed at its end).
GtkBox* boite_native(Fenetre& f);
WebKitWebView* vue_native(Fenetre& f);

}  // namespace zolt::coquille
