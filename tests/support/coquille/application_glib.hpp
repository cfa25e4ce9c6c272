#pragma once
// The fake shell with the GLib main loop of the thread that made it as its main thread: what is
// posted from another thread runs when that loop turns, as in the real shell.

#include <glib.h>

#include <functional>
#include <thread>

#include "application_factice.hpp"

namespace zolt::test {

class ApplicationGlib : public ApplicationFactice {
 public:
  using ApplicationFactice::ApplicationFactice;
  void sur_fil_principal(std::function<void()> f) override {
    if (est_fil_principal()) {
      f();
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)),
        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
  bool est_fil_principal() const override { return std::this_thread::get_id() == principal_; }

 private:
  std::thread::id principal_ = std::this_thread::get_id();
};

}  // namespace zolt::test
