/*
 * Any thread calls poster, which appends under the mutex and schedules at most one idle callback
 * on the default main context. vider then takes the whole batch out and runs it without holding
 * the lock.
 */
#pragma once
// Main-thread queue: work posted from other threads runs in the order posted.

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>

namespace zolt::coquille {

class FilePrincipale {
 public:
  void poster(std::function<void()> f) {
    std::lock_guard l(m_);
    file_.push_back(std::move(f));
    if (!programmee_) {
      programmee_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &FilePrincipale::vider, this, nullptr);
    }
  }

 private:
  static gboolean vider(gpointer p) {
    auto* self = static_cast<FilePrincipale*>(p);
    std::deque<std::function<void()>> lot;
    {
      std::lock_guard l(self->m_);
      // Swapping before running lets a task post more work: it lands in a fresh queue and a new
      // idle source, because programmee_ is already false.
      lot.swap(self->file_);
      self->programmee_ = false;
    }
    for (auto& f : lot) f();
    return G_SOURCE_REMOVE;
  }
  std::mutex m_;
  std::deque<std::function<void()>> file_;
  bool programmee_ = false;
};

}  // namespace zolt::coquille
