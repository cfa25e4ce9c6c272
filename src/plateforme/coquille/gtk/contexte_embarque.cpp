#include "gtk/contexte_embarque.hpp"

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
  return web;
}

}  // namespace zolt::coquille
