// What the web view asks of its window: navigations and new windows (decided
// by the window's handlers), full screen, drops, and the start of a document;
// and a page whose web process ended, loaded again.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/application_gtk.hpp"

namespace zolt::coquille {

namespace {

constexpr const char* monde_gestes = "zolt-gestes";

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
        webkit_web_view_evaluate_javascript(
            WEBKIT_WEB_VIEW(v),
            "document.fullscreenElement && document.exitFullscreen ? document.exitFullscreen()"
            " : document.webkitExitFullscreen && document.webkitExitFullscreen();",
            -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(vue), g_object_unref);
  return TRUE;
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
  auto* requete = webkit_navigation_action_get_request(action);
  std::string url = requete ? webkit_uri_request_get_uri(requete) : "";
  bool geste = webkit_navigation_action_is_user_gesture(action);
  Navigation n{url, !(geste && f->geste_dans_un_cadre), geste};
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

gboolean sur_geste(WebKitUserContentManager*, JSCValue* dans_la_page,
                   WebKitScriptMessageReply* reponse, gpointer p) {
  static_cast<FenetreGtk*>(p)->geste_dans_un_cadre = !jsc_value_to_boolean(dans_la_page);
  auto* rien = jsc_value_new_null(jsc_value_get_context(dans_la_page));
  webkit_script_message_reply_return_value(reponse, rien);
  g_object_unref(rien);
  return TRUE;
}

GtkWidget* sur_creation(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  auto* requete = webkit_navigation_action_get_request(action);
  bool geste = webkit_navigation_action_is_user_gesture(action);
  if (f->nouvelle_fenetre) {
    f->nouvelle_fenetre({requete ? webkit_uri_request_get_uri(requete) : "",
                         !(geste && f->geste_dans_un_cadre), geste});
  }
  return nullptr;  // no page ever opens a window of its own
}

void sur_chargement(WebKitWebView*, WebKitLoadEvent e, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  if (e == WEBKIT_LOAD_STARTED) f->reprise.chargement_commence();
  if (e == WEBKIT_LOAD_COMMITTED) {
    f->reprise.chargement_montre();
    f->ecoutes.clear();
  }
}

// A failed load shows WebKit's error page; one cancelled (by the next load) shows nothing.
gboolean sur_echec_chargement(WebKitWebView*, WebKitLoadEvent, gchar*, GError* e, gpointer p) {
  if (!g_error_matches(e, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    static_cast<FenetreGtk*>(p)->reprise.chargement_montre();
  }
  return FALSE;
}

// The page is loaded again at its current address (the first one when it never had one), at once
// or at the end of the wait that keeps a page that always dies from looping; the program is told.
void reprendre(FenetreGtk& f, const char* raison) {
  if (f.reprise_prevue || !f.vue) return;
  const char* courante = webkit_web_view_get_uri(f.vue);
  std::string url = courante && *courante ? courante : f.premiere_adresse;
  auto attente = f.reprise.attente();
  f.reprise_prevue = true;
  if (f.app_.reprises_) f.app_.reprises_({f.label_, url, raison});
  struct Reprise {
    std::shared_ptr<FenetreGtk> f;
    std::string url;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(attente.count()),
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Reprise*>(p);
        r->f->reprise_prevue = false;
        if (r->f->vue) webkit_web_view_load_uri(r->f->vue, r->url.c_str());
        return G_SOURCE_REMOVE;
      },
      new Reprise{f.shared_from_this(), std::move(url)},
      [](gpointer p) { delete static_cast<Reprise*>(p); });
}

void sur_processus_termine(WebKitWebView*, WebKitWebProcessTerminationReason r, gpointer p) {
  static_cast<FenetreGtk*>(p)->reprise.processus_termine();
  const char* raison = r == WEBKIT_WEB_PROCESS_CRASHED                 ? "plantage"
                       : r == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memoire_depassee"
                                                                       : "arret_demande";
  reprendre(*static_cast<FenetreGtk*>(p), raison);
}

// A load that stops with nothing shown, neither failed nor reported as the end of its web
// process: the process was ended for WebKit's own reasons (its network process asked for it)
// before it showed anything, and WebKit's own reload found nothing to reload. Looked at once WebKit
// is done, so that a reload of its own, which has the view loading again, is not doubled.
void sur_fin_de_chargement(WebKitWebView* vue, GParamSpec*, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  if (webkit_web_view_is_loading(vue) || !f->reprise.rien_d_affiche()) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        auto& f = *static_cast<std::shared_ptr<FenetreGtk>*>(p);
        if (f->vue && !webkit_web_view_is_loading(f->vue) &&
            f->reprise.arret_sans_rien_d_affiche()) {
          reprendre(*f, "rien_affiche");
        }
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<FenetreGtk>(f->shared_from_this()),
      [](gpointer p) { delete static_cast<std::shared_ptr<FenetreGtk>*>(p); });
}
}  // namespace

void installer_gestes(WebKitUserContentManager* ucm, FenetreGtk& f) {
  auto* gestes = webkit_user_script_new_for_world(
      script_gestes(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, monde_gestes, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, gestes);
  webkit_user_script_unref(gestes);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zoltGeste",
                                                                         monde_gestes);
  g_signal_connect(ucm, "script-message-with-reply-received::zoltGeste", G_CALLBACK(sur_geste), &f);
}

void connecter_signaux_vue(FenetreGtk& f) {
  auto* vue = f.vue;
  g_signal_connect(vue, "enter-fullscreen", G_CALLBACK(sur_plein_ecran), &f);
  g_signal_connect(vue, "decide-policy", G_CALLBACK(sur_decision), &f);
  g_signal_connect(vue, "create", G_CALLBACK(sur_creation), &f);
  g_signal_connect(vue, "load-changed", G_CALLBACK(sur_chargement), &f);
  g_signal_connect(vue, "load-failed", G_CALLBACK(sur_echec_chargement), &f);
  g_signal_connect(vue, "notify::is-loading", G_CALLBACK(sur_fin_de_chargement), &f);
  g_signal_connect(vue, "web-process-terminated", G_CALLBACK(sur_processus_termine), &f);
  g_signal_connect(vue, "drag-motion", G_CALLBACK(sur_survol_depot), nullptr);
  g_signal_connect(vue, "drag-drop", G_CALLBACK(sur_depot), nullptr);
}

}  // namespace zolt::coquille
