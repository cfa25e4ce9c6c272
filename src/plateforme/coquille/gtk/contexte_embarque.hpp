// The web context of the embedded pages (the window `main`), apart from the one of
// the server's pages so that its memory can be held down on its own.
#pragma once

#include <webkit2/webkit2.h>

namespace zolt::coquille {

// A new context on this data manager (so one cache, one storage, one network process
// with the other context), with the embedded pages' memory settings.
WebKitWebContext* contexte_des_pages_embarquees(WebKitWebsiteDataManager* gestion);

// Loads URL in VIEW. A web process that starts for a view of the embedded pages' context
// runs their scripts without a JIT; any other keeps WebKit's defaults. On the main thread.
void charger(WebKitWebView* vue, const char* url);

}  // namespace zolt::coquille
