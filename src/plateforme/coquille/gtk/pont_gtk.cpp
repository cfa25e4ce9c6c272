// The page bridge: its scripts, the relay to the message handler, the dispatch
// of each call (built-in operation or the program's command) after the
// permission check, and events sent to the pages that listen.

#include <nlohmann/json.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/application_gtk.hpp"
#include "json_borne.hpp"
#include "operations.hpp"

namespace zolt::coquille {

namespace {

using nlohmann::json;

constexpr const char* monde_pont = "zolt";

void sur_message(WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* reponse,
                 gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  f->app_.traiter_message(*f, valeur, reponse);
}

}  // namespace

void installer_pont(WebKitUserContentManager* ucm, FenetreGtk& f) {
  for (const auto& s : f.app_.contexte().scripts_pont) {
    auto* script =
        webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  // The message handler lives in a script world of its own, reached only by the
  // relay injected in the top frame: a frame of another origin inside a page
  // cannot post to it and borrow the page's origin.
  auto* relais = webkit_user_script_new_for_world(
      script_relais(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, monde_pont, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, relais);
  webkit_user_script_unref(relais);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zolt", monde_pont);
  g_signal_connect(ucm, "script-message-with-reply-received::zolt", G_CALLBACK(sur_message), &f);
}

void ApplicationGtk::emettre(const std::string& nom, const json& charge) {
  auto script = "window.__ZOLT__&&window.__ZOLT__.__recevoir(" +
                json{{"event", nom}, {"payload", charge}}.dump(-1, ' ', false,
                                                               json::error_handler_t::replace) +
                ")";
  sur_fil_principal([this, nom, script] {
    for (auto& f : toutes_les_fenetres()) {
      if (f->vue && f->ecoutes.count(nom)) {
        webkit_web_view_evaluate_javascript(f->vue, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      }
    }
  });
}

void ApplicationGtk::traiter_message(FenetreGtk& f, JSCValue* valeur,
                                     WebKitScriptMessageReply* brute) {
  webkit_script_message_reply_ref(brute);
  auto* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(valeur)));
  // The page's promise gets a JSON envelope; the bridge script unwraps it.
  auto envoi = [this, brute, ctx](bool ok, nlohmann::ordered_json v) {
    using oj = nlohmann::ordered_json;
    auto texte = (ok ? oj{{"ok", true}, {"valeur", std::move(v)}}
                     : oj{{"ok", false}, {"erreur", std::move(v)}})
                     .dump(-1, ' ', false, oj::error_handler_t::replace);
    sur_fil_principal([brute, ctx, texte] {
      auto* js = jsc_value_new_string(ctx, texte.c_str());
      webkit_script_message_reply_return_value(brute, js);
      g_object_unref(js);
      webkit_script_message_reply_unref(brute);
      g_object_unref(ctx);
    });
  };

  std::string nom;
  json args = json::object();
  if (jsc_value_is_string(valeur)) {
    char* s = jsc_value_to_string(valeur);
    try {
      auto m = json_borne::lire(s).value_or(json());
      nom = m.at("cmd").get<std::string>();
      if (m.contains("args") && m["args"].is_object()) args = m["args"];
    } catch (const std::exception&) {
    }
    g_free(s);
  }
  Reponse r(nom, envoi);
  if (nom.empty()) {
    r.rejeter("appel mal formé");
    return;
  }
  const char* uri = f.vue ? webkit_web_view_get_uri(f.vue) : nullptr;
  Appelant appelant{f.label_, f.label_, uri ? origine_de(uri) : Origine::Distante};
  auto verdict = verifier_appel(contexte_.permissions, nom, appelant);
  if (!verdict) {
    r.rejeter(verdict.erreur());
    return;
  }
  if (est_operation_integree(nom)) {
    operation_integree(f, nom, args, r);
    return;
  }
  if (!distributeur_) {
    r.rejeter("commande inconnue : " + nom);
    return;
  }
  // A dispatcher that throws must not take the event loop down: the call fails.
  try {
    distributeur_(*this, Appel{nom, std::move(args), f.label_, f.label_, appelant.origine, r});
  } catch (const std::exception& e) {
    r.rejeter(e.what());
  } catch (...) {
    r.rejeter("la commande " + nom + " a échoué");
  }
}

}  // namespace zolt::coquille
