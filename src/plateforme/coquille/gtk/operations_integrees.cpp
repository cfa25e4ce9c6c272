// The built-in operations that pages reach through the bridge (`<area>.<operation>`):
// windows, events, the application's identity, zoom and the browser opener.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "gtk/application_gtk.hpp"

namespace zolt::coquille {

namespace {

using nlohmann::json;

// Builds the JSON a page receives for a monitor: its name, position, size, work area and scale
// factor. The work area carries a width and height but no position.
json moniteur_json(const Moniteur& m) {
  return {{"name", m.nom},
          {"position", {{"x", m.x}, {"y", m.y}}},
          {"size", {{"width", m.largeur}, {"height", m.hauteur}}},
          {"workArea", {{"width", m.zone_largeur}, {"height", m.zone_hauteur}}},
          {"scaleFactor", m.echelle}};
}

}  // namespace

// Runs one built-in operation for the page in `appelante` and settles `r` once on every path.
// Query operations return early with their value, refusals reject, and every action that falls
// through ends with a null resolution at the bottom.
void ApplicationGtk::operation_integree(FenetreGtk& appelante, const std::string& nom,
                                        const json& args, const Reponse& r) {
  // Window operations act on the calling window, or on the one named by "label".
  std::shared_ptr<FenetreGtk> cible = appelante.shared_from_this();
  // A "label" that names no window leaves `cible` null. The window.* operations are then rejected
  // below instead of acting on the caller, while the other operations never look at `cible`.
  if (args.contains("label") && args["label"].is_string()) {
    // The window map is shared across threads, so the lookup holds its mutex; the lock ends with
    // this block.
    std::lock_guard l(m_fenetres_);
    auto it = fenetres_.find(args["label"].get<std::string>());
    cible = it == fenetres_.end() ? nullptr : it->second;
  }
  auto& id = contexte_.identite;
  // This check comes before every window branch, so those branches use `cible` and `w` without a
  // null test. A window whose widget is already destroyed counts as not found.
  if (nom.starts_with("window.") && (!cible || !cible->win)) {
    r.rejeter("fenêtre introuvable");
    return;
  }
  // A missing or non-numeric argument reads as 0. For example, setPosition with only "x": 40 moves
  // the window to (40, 0).
  auto nombre = [&](const char* cle) {
    return args.contains(cle) && args[cle].is_number() ? args[cle].get<double>() : 0.0;
  };
  auto* w = cible ? cible->win : nullptr;
  auto* gw = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
  // Sizes and positions go back in device pixels: GTK's logical values times this factor. For
  // example, an 800 x 600 window at scale 2 is reported as 1600 x 1200.
  int echelle = w ? gtk_widget_get_scale_factor(GTK_WIDGET(w)) : 1;

  if (nom == "window.show") {
    gtk_widget_show(GTK_WIDGET(w));
  } else if (nom == "window.hide") {
    gtk_widget_hide(GTK_WIDGET(w));
  } else if (nom == "window.setFocus") {
    cible->focus_maintenant();
  } else if (nom == "window.setPosition") {
    gtk_window_move(w, static_cast<int>(nombre("x")), static_cast<int>(nombre("y")));
  } else if (nom == "window.center") {
    cible->centrer_maintenant();
  } else if (nom == "window.startDragging") {
    // A drag can only start from the last button press the view's press handler recorded; button 0
    // means none has been seen.
    if (!cible->appui.bouton) return r.rejeter("aucun appui en cours");
    gtk_window_begin_move_drag(w, static_cast<gint>(cible->appui.bouton),
                               static_cast<gint>(cible->appui.x), static_cast<gint>(cible->appui.y),
                               cible->appui.temps);
  } else if (nom == "window.toggleMaximize") {
    // Unmaximizing is always allowed, but a window that is not resizable is silently left
    // unmaximized.
    if (cible->etat & GDK_WINDOW_STATE_MAXIMIZED) {
      gtk_window_unmaximize(w);
    } else if (cible->redimensionnable) {
      gtk_window_maximize(w);
    }
  } else if (nom == "window.close") {
    gtk_window_close(w);
  } else if (nom == "window.minimize") {
    gtk_window_iconify(w);
  } else if (nom == "window.setAlwaysOnTop") {
    // A missing "alwaysOnTop" means false. The flag is stored because isAlwaysOnTop answers from
    // it rather than asking GTK.
    cible->au_dessus = args.value("alwaysOnTop", false);
    gtk_window_set_keep_above(w, cible->au_dessus);
  } else if (nom == "window.isVisible") {
    return r.resoudre(cible->visible_maintenant());
  } else if (nom == "window.isFocused") {
    return r.resoudre(gtk_window_is_active(w) != 0);
  } else if (nom == "window.isFullscreen") {
    return r.resoudre((cible->etat & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  } else if (nom == "window.isMaximized") {
    return r.resoudre((cible->etat & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  } else if (nom == "window.isMinimized") {
    return r.resoudre((cible->etat & GDK_WINDOW_STATE_ICONIFIED) != 0);
  } else if (nom == "window.isDecorated") {
    return r.resoudre(gtk_window_get_decorated(w) != 0);
  } else if (nom == "window.isResizable") {
    return r.resoudre(cible->redimensionnable);
  } else if (nom == "window.isAlwaysOnTop") {
    return r.resoudre(cible->au_dessus);
  } else if (nom == "window.isClosable") {
    return r.resoudre(gtk_window_get_deletable(w) != 0);
  } else if (nom == "window.isMaximizable" || nom == "window.isMinimizable" ||
             nom == "window.isEnabled") {
    return r.resoudre(true);
  } else if (nom == "window.title") {
    const char* t = gtk_window_get_title(w);
    return r.resoudre(t ? t : "");
  } else if (nom == "window.scaleFactor") {
    return r.resoudre(echelle);
  } else if (nom == "window.innerSize" || nom == "window.outerSize") {
    int l = 0, h = 0;
    gtk_window_get_size(w, &l, &h);
    // Without a GDK window, outerSize falls back to the inner size.
    if (nom == "window.outerSize" && gw) {
      GdkRectangle cadre;
      gdk_window_get_frame_extents(gw, &cadre);
      l = cadre.width;
      h = cadre.height;
    }
    return r.resoudre(json{{"width", l * echelle}, {"height", h * echelle}});
  } else if (nom == "window.innerPosition" || nom == "window.outerPosition") {
    int x = 0, y = 0;
    // Without a GDK window, both positions read (0, 0).
    if (gw && nom == "window.innerPosition") gdk_window_get_origin(gw, &x, &y);
    if (gw && nom == "window.outerPosition") gdk_window_get_root_origin(gw, &x, &y);
    return r.resoudre(json{{"x", x * echelle}, {"y", y * echelle}});
  } else if (nom == "window.currentMonitor" || nom == "window.primaryMonitor") {
    auto m = nom == "window.currentMonitor" ? cible->moniteur_courant_maintenant()
                                            : FenetreGtk::moniteur_principal_maintenant();
    // When no monitor is found, the promise resolves with JSON null.
    return r.resoudre(m ? moniteur_json(*m) : json());
  } else if (nom == "window.getAll") {
    json labels = json::array();
    for (auto& f : toutes_les_fenetres()) labels.push_back(f->label_);
    return r.resoudre(labels);
  } else if (nom == "event.listen" || nom == "event.unlisten") {
    // listen and unlisten change only the calling page's set, which emit and emitTo consult.
    // Listening twice to one name is the same as once, and an empty or missing name is rejected.
    auto evt = args.value("event", std::string());
    if (evt.empty()) return r.rejeter("nom d'événement manquant");
    if (nom == "event.listen") {
      appelante.ecoutes.insert(evt);
    } else {
      appelante.ecoutes.erase(evt);
    }
  } else if (nom == "event.emit") {
    // The event goes to every listening window, the calling one included.
    emettre(args.value("event", std::string()), args.value("payload", json()));
  } else if (nom == "event.emitTo") {
    // The event is delivered only when the target exists, has a view and listens to that event.
    // Otherwise the call still resolves with null, and nothing tells the sender.
    std::lock_guard l(m_fenetres_);
    auto it = fenetres_.find(args.value("target", std::string()));
    auto evt = args.value("event", std::string());
    if (it != fenetres_.end() && it->second->vue && it->second->ecoutes.count(evt)) {
      auto script = "window.__ZOLT__&&window.__ZOLT__.__recevoir(" +
                    json{{"event", evt}, {"payload", args.value("payload", json())}}.dump() + ")";
      webkit_web_view_evaluate_javascript(it->second->vue, script.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  } else if (nom == "app.name") {
    return r.resoudre(id.nom);
  } else if (nom == "app.version") {
    return r.resoudre(id.version);
  } else if (nom == "app.identifier") {
    return r.resoudre(id.identifiant);
  } else if (nom == "app.shellVersion") {
    // The reported version is the WebKit runtime's major.minor.micro, for example "2.44.1".
    return r.resoudre(std::to_string(webkit_get_major_version()) + "." +
                      std::to_string(webkit_get_minor_version()) + "." +
                      std::to_string(webkit_get_micro_version()));
  } else if (nom == "webview.setZoom") {
    // Zoom always applies to the caller's own view, even when a "label" was given.
    if (appelante.vue) webkit_web_view_set_zoom_level(appelante.vue, nombre("value"));
  } else if (nom == "opener.openUrl") {
    auto res = ouvrir_url(args.value("url", std::string()));
    if (!res) return r.rejeter(res.erreur());
  } else {
    // The rejection names the operation so the page can tell which one is missing.
    return r.rejeter("opération non prise en charge : " + nom);
  }
  r.resoudre(nullptr);
}

}  // namespace zolt::coquille
