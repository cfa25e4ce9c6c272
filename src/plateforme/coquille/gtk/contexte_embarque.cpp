#include "gtk/contexte_embarque.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zolt::coquille {

namespace {

// An embedded page stays open for weeks in a small window, and its web process, left to
// itself, keeps a little of what it frees (freed heap pages, caches, compiled code)
// until a collection or a release it hardly ever runs. Above the strict threshold,
// which a page of ours is always above, WebKit runs its own release at every poll:
// caches emptied, compiled code dropped, freed memory handed back to the system, a
// collection asked for. No kill threshold: the process is never ended. The server's
// pages, far larger, keep WebKit's defaults.
constexpr unsigned kLimiteMemoireMo = 64;
constexpr double kSeuilConservateur = 0.1, kSeuilStrict = 0.2;  // 6.4 and 12.8 MB
constexpr double kIntervalleS = 30;

// What such a process still gains over hours, while a track plays, is the JIT's: the
// allocator's pages that its compilations of the page's timers leave behind, whether the
// release above drops the code or not, and with the baseline tier alone too, if less.
// Without a JIT it stays level. The scripts take no longer; but such a process puts the
// allocator in its small-memory mode, whose scavenger would wake every 5 ms and hand back
// every page unused for 5 ms: the web extension beside the program (`kExtensions`) sets it
// back to its usual pace. The server's pages keep their JIT and no extension.
// JavaScriptCore reads its options from the environment its process starts with, and WebKit
// starts a view's web process within the load that needs one: `charger` sets the option for
// that load alone.
constexpr const char* kOptionJit = "JSC_useJIT";
constexpr const char* kMarque = "zolt-sans-jit";
constexpr const char* kExtensions = ZOLT_EXTENSIONS_WEB;  // from the program's folder

// The extension's folder, or nothing when it is not where the build and the installation put
// it (a program copied alone): its pages then run with the allocator's pace unchanged.
std::string dossier_extensions() {
  std::error_code e;
  // Of a program replaced while it runs, the link ends with " (deleted)": its folder holds.
  const auto programme = std::filesystem::read_symlink("/proc/self/exe", e);
  if (e) return {};
  const auto dossier = (programme.parent_path() / kExtensions).lexically_normal();
  return std::filesystem::is_directory(dossier, e) ? dossier.string() : std::string{};
}

// Added before `main`, while the process has one thread, with JavaScriptCore's default:
// later loads only change its value in place, whereas adding a variable then could move
// the environment's table under another thread's getenv (curl reads its proxy variables
// at each transfer). A value the user set is left as it is, for every page.
const bool option_a_nous = [] {
  if (std::getenv(kOptionJit) != nullptr) return false;
  return setenv(kOptionJit, "true", 0) == 0;
}();

}  // namespace

WebKitWebContext* contexte_des_pages_embarquees(WebKitWebsiteDataManager* gestion) {
  auto* pression = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pression, kLimiteMemoireMo);
  // The strict threshold must stay above the conservative one at each call: WebKit's
  // default conservative one (0.33) would refuse a strict one of 0.2 set first.
  webkit_memory_pressure_settings_set_conservative_threshold(pression, kSeuilConservateur);
  webkit_memory_pressure_settings_set_strict_threshold(pression, kSeuilStrict);
  webkit_memory_pressure_settings_set_poll_interval(pression, kIntervalleS);
  auto* web =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", gestion,
                                      "memory-pressure-settings", pression, nullptr));
  webkit_memory_pressure_settings_free(pression);
  g_object_set_data(G_OBJECT(web), kMarque, GINT_TO_POINTER(1));
  if (const auto dossier = dossier_extensions(); !dossier.empty())
    webkit_web_context_set_web_extensions_directory(web, dossier.c_str());
  return web;
}

void charger(WebKitWebView* vue, const char* url) {
  const bool sans_jit =
      option_a_nous && g_object_get_data(G_OBJECT(webkit_web_view_get_context(vue)), kMarque);
  if (sans_jit) setenv(kOptionJit, "false", 1);
  webkit_web_view_load_uri(vue, url);
  if (sans_jit) setenv(kOptionJit, "true", 1);
}

}  // namespace zolt::coquille
