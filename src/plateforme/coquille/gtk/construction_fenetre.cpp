// A label's window: its web view with the bridge and its settings, the GTK
// window around it, its icon and signals, then its first load.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "gtk/application_gtk.hpp"
#include "gtk/contexte_embarque.hpp"
#include "operations.hpp"

namespace zolt::coquille {

// On a failed view the label's entry in reservees_ is dropped under the window lock, and nothing
// is added to fenetres_.
Resultat<std::shared_ptr<Fenetre>> ApplicationGtk::construire_fenetre(DemandeFenetre d) {
  using R = Resultat<std::shared_ptr<Fenetre>>;
  const auto& c = d.config;
  auto f = std::make_shared<FenetreGtk>(*this, c.label);
  f->navigation = std::move(d.navigation);
  f->nouvelle_fenetre = std::move(d.nouvelle_fenetre);
  f->zoom_clavier = c.zoom_clavier;
  f->redimensionnable = c.redimensionnable;
  f->au_dessus = c.toujours_au_dessus;
  f->min = c.taille_min;
  f->max = c.taille_max;

  auto* ucm = webkit_user_content_manager_new();
  installer_pont(ucm, *f);
  installer_gestes(ucm, *f);
  auto* vue = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                           c.externe ? web_ : web_embarque_, "user-content-manager",
                                           ucm, nullptr));
  // The view holds its own reference to the content manager, so the reference from
  // webkit_user_content_manager_new is released here.
  g_object_unref(ucm);
  if (!vue) {
    std::lock_guard l(m_fenetres_);
    reservees_.erase(c.label);
    return R::erreur("impossible de créer la vue web de « " + c.label + " »");
  }
  auto* reglages = webkit_web_view_get_settings(vue);
  webkit_settings_set_hardware_acceleration_policy(reglages,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(reglages, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(reglages, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(reglages, FALSE);

  auto* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  f->win = win;
  f->vue = vue;
  gtk_window_set_title(win, c.titre.c_str());
  gtk_window_set_role(win, c.label.c_str());
  // A vertical box, so that a menu bar can go above the web view.
  f->boite = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(f->boite, GTK_WIDGET(vue), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(f->boite));
  // Sizes are doubles rounded to the nearest pixel by std::lround: a width of 799.5 gives 800, and
  // 799.4 gives 799.
  int l = static_cast<int>(std::lround(c.taille.largeur));
  int h = static_cast<int>(std::lround(c.taille.hauteur));
  gtk_window_set_default_size(win, l, h);
  // taille_voulue is set before appliquer_limites because a window that may not be resized takes
  // both its minimum and its maximum size from it.
  f->taille_voulue = c.taille;
  f->appliquer_limites();
  gtk_window_set_decorated(win, c.decorations);
  gtk_window_set_deletable(win, c.fermable);
  gtk_window_set_keep_above(win, c.toujours_au_dessus);
  gtk_window_set_skip_taskbar_hint(win, c.hors_barre_des_taches);
  gtk_window_set_skip_pager_hint(win, c.hors_barre_des_taches);
  gtk_window_set_focus_on_map(win, c.focus);
  // The installed theme icon, named by the identifier, gives every size; else the built-in one.
  const auto& id = contexte_.identite.identifiant;
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), id.c_str())) {
    gtk_window_set_icon_name(win, id.c_str());
  } else if (contexte_.icone_rgba.size() == 32 * 32 * 4) {
    auto* octets = g_bytes_new_static(contexte_.icone_rgba.data(), contexte_.icone_rgba.size());
    auto* icone = gdk_pixbuf_new_from_bytes(octets, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(win, icone);
    g_object_unref(icone);
    g_bytes_unref(octets);
  }

  connecter_signaux_fenetre(*f);
  connecter_signaux_vue(*f);
  connecter_reprise(*f);

  {
    // Leaving reservees_ and entering fenetres_ happen under one lock.
    std::lock_guard l(m_fenetres_);
    reservees_.erase(c.label);
    fenetres_.emplace(c.label, f);
  }
  gtk_widget_show(GTK_WIDGET(vue));
  gtk_widget_show(GTK_WIDGET(f->boite));
  // The creation callbacks run once the window is registered, before it is maximised, made full
  // screen, realised or shown.
  for (auto& rappel : creations_) rappel(*f);
  if (c.maximisee) gtk_window_maximize(win);
  if (c.plein_ecran) gtk_window_fullscreen(win);
  // Realised at once, so that a hidden window already exists for the window
  // system and answers monitor queries.
  gtk_widget_realize(GTK_WIDGET(win));
  if (c.visible) gtk_widget_show(GTK_WIDGET(win));

  std::string url = c.externe ? c.page
                              : std::string(schema_embarque) + "://" + std::string(hote_embarque) +
                                    "/" + (c.page.starts_with("/") ? c.page.substr(1) : c.page);
  f->premiere_adresse = url;
  // charger, not webkit_web_view_load_uri, so that a web process started by this load for an
  // embedded view runs its scripts without a JIT.
  charger(vue, url.c_str());
  return R::ok(f);
}

}  // namespace zolt::coquille
