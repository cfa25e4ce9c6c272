// Where the user's last press or key went: the page or one of its frames. A
// script in a world of its own reports it before the navigation it may start.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/application_gtk.hpp"

namespace zolt::coquille {

namespace {

constexpr const char* monde_gestes = "zolt-gestes";

gboolean sur_geste(WebKitUserContentManager*, JSCValue* dans_la_page,
                   WebKitScriptMessageReply* reponse, gpointer p) {
  static_cast<FenetreGtk*>(p)->geste_dans_un_cadre = !jsc_value_to_boolean(dans_la_page);
  auto* rien = jsc_value_new_null(jsc_value_get_context(dans_la_page));
  webkit_script_message_reply_return_value(reponse, rien);
  g_object_unref(rien);
  return TRUE;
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

}  // namespace zolt::coquille
