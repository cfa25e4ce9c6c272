#pragma once
// The menus on GTK: shared between the menu service and the status-bar icon.
// Main thread only.

#include <gtk/gtk.h>

#include <memory>

#include "constructeur.hpp"
#include "menus.hpp"

namespace zolt::coquille {

// The menu service of this shell (registered by the builder as managed state).
std::shared_ptr<ServiceMenus> creer_service_menus(ApplicationBureau& app);

// The status-bar icon on Ayatana AppIndicator, with its menu (a GtkMenu the
// service built). An image that does not decode is an error.
Resultat<std::shared_ptr<IconeEtat>> creer_icone_gtk(Application& app, const ConfigIcone& c,
                                                     GtkWidget* menu);

}  // namespace zolt::coquille
