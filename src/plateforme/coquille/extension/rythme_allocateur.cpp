// Loaded by WebKit into each web process of the embedded pages' context (never the server's
// pages). A JavaScriptCore without a JIT puts WebKit's allocator in its small-memory mode,
// whose scavenger wakes every 5 ms while anything is left to hand back; for a page that
// plays for weeks that is most of what the missing JIT costs in CPU. The scavenger is put back
// on a 100 ms period, the allocator's own default; the rest of that mode (pages handed back
// once unused for 5 ms) stays, since it is what keeps such a page's memory level.
#include <dlfcn.h>

#include <atomic>

#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* kPeriode = "pas_scavenger_period_in_milliseconds";
constexpr double kPeriodeMs = 100;

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  // An allocator of another WebKit may not have this variable: the page then runs as before.
  auto* periode = static_cast<double*>(dlsym(RTLD_DEFAULT, kPeriode));
  if (periode == nullptr) return;
  // The scavenger thread reads it at each wake, maybe already running.
  std::atomic_ref<double> valeur(*periode);
  if (valeur.load(std::memory_order_relaxed) < kPeriodeMs)
    valeur.store(kPeriodeMs, std::memory_order_relaxed);
}
