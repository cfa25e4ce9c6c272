// Loaded by WebKit into each web process of the embedded pages' context (never the server's
// pages). A JavaScriptCore without a JIT puts WebKit's allocator in its small-memory mode, whose
// scavenger wakes every 5 ms while anything is left to hand back, and hands back each page
// unused for 5 ms, to take it again soon after; for a page that plays for weeks that is most of
// what the missing JIT costs in CPU. Both are put back to the allocator's own defaults, those of
// a process with a JIT: every 100 ms, pages unused for 300 ms. What is handed back is the same,
// a little later.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>

#include <webkit2/webkit-web-extension.h>

namespace {

// Raises the allocator's variable NAME of type T to at least VALUE. An allocator of another
// WebKit may not have it: the page then runs as before.
template <typename T>
void au_moins(const char* nom, T valeur) {
  auto* variable = static_cast<T*>(dlsym(RTLD_DEFAULT, nom));
  if (variable == nullptr) return;
  // The scavenger thread reads it at each wake, and may already run.
  std::atomic_ref<T> v(*variable);
  if (v.load(std::memory_order_relaxed) < valeur) v.store(valeur, std::memory_order_relaxed);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  au_moins<double>("pas_scavenger_period_in_milliseconds", 100);
  au_moins<std::uint64_t>("pas_scavenger_max_epoch_delta", 300'000'000);  // in ns
}
