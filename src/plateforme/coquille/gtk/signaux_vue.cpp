// What the web view asks of its window: navigations and new windows (decided
// by the window's handlers), full screen, drops, and the start of a document.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/application_gtk.hpp"

namespace zolt::coquille {

namespace {

// A drop from anywhere but the page itself (another program, another window) would make the web
// view load what was dropped: it is refused before the web view sees it.
gboolean sur_survol_depot(GtkWidget* vue, GdkDragContext* c, gint, gint, guint temps, gpointer) {
  if (gtk_drag_get_source_widget(c) == vue) return FALSE;
  gdk_drag_status(c, static_cast<GdkDragAction>(0), temps);
  return TRUE;
}

gboolean sur_depot(GtkWidget* vue, GdkDragContext* c, gint, gint, guint temps, gpointer) {
  if (gtk_drag_get_source_widget(c) == vue) return FALSE;
  gtk_drag_finish(c, FALSE, FALSE, temps);
  return TRUE;
}

gboolean sur_plein_ecran(WebKitWebView* vue, gpointer p) {
  if (static_cast<FenetreGtk*>(p)->plein_ecran_autorise) return FALSE;
  // TRUE keeps the window as it is; the page, which would otherwise believe
  // itself in full screen, is told to leave it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer v) -> gboolean {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(v), script_quitter_plein_ecran(), -1,
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(vue), g_object_unref);
  return TRUE;
}

// What the window's handlers are told of a navigation or a new window: its address, and whether
// the user's gesture started it and went to the page rather than one of its frames.
Navigation navigation_de(const FenetreGtk& f, WebKitNavigationAction* action) {
  auto* requete = webkit_navigation_action_get_request(action);
  bool geste = webkit_navigation_action_is_user_gesture(action);
  return {requete ? webkit_uri_request_get_uri(requete) : "", !(geste && f.geste_dans_un_cadre),
          geste};
}

gboolean sur_decision(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                      gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  auto n = navigation_de(*f, action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (f->nouvelle_fenetre) f->nouvelle_fenetre(n);
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  if (f->navigation && !f->navigation(n)) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* sur_creation(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  if (f->nouvelle_fenetre) f->nouvelle_fenetre(navigation_de(*f, action));
  return nullptr;  // no page ever opens a window of its own
}

// A new document: the events the last one listened to are forgotten.
void sur_chargement(WebKitWebView*, WebKitLoadEvent e, gpointer p) {
  if (e == WEBKIT_LOAD_COMMITTED) static_cast<FenetreGtk*>(p)->ecoutes.clear();
}

}  // namespace

void connecter_signaux_vue(FenetreGtk& f) {
  auto* vue = f.vue;
  g_signal_connect(vue, "enter-fullscreen", G_CALLBACK(sur_plein_ecran), &f);
  g_signal_connect(vue, "decide-policy", G_CALLBACK(sur_decision), &f);
  g_signal_connect(vue, "create", G_CALLBACK(sur_creation), &f);
  g_signal_connect(vue, "load-changed", G_CALLBACK(sur_chargement), &f);
  g_signal_connect(vue, "drag-motion", G_CALLBACK(sur_survol_depot), nullptr);
  g_signal_connect(vue, "drag-drop", G_CALLBACK(sur_depot), nullptr);
}

}  // namespace zolt::coquille
