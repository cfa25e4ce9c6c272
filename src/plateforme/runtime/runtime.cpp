#include "runtime.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace zolt::runtime {

namespace detail {
std::string decrire_echec(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return std::string("la tâche a échoué : ") + x.what();
  } catch (...) {
    return "la tâche a échoué";
  }
}
}  // namespace detail

namespace {
unsigned par_defaut(unsigned n, unsigned sinon) {
  return n ? n : sinon;
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking)
    : workers_(new asio::thread_pool(
          par_defaut(workers, std::max(2u, std::thread::hardware_concurrency())))),
      bloquant_(new asio::thread_pool(par_defaut(blocking, 16))) {}

Runtime::~Runtime() {
  if (!shutdown()) return;  // the pools stay with the threads left in them
  // Blocking jobs that never ran hold tasks that go back to the workers when dropped.
  delete bloquant_;
  delete workers_;
}

void Runtime::spawn(Task<void> tache) {
  asio::co_spawn(*workers_, std::move(tache), [](std::exception_ptr e) {
    if (e) std::fprintf(stderr, "zolt-widget: %s\n", detail::decrire_echec(e).c_str());
  });
}

bool Runtime::shutdown(std::optional<std::chrono::milliseconds> delai) {
  std::call_once(arret_, [this, delai] {
    workers_->stop();
    bloquant_->stop();
    // The joins run on a thread of their own, so that the wait has a bound.
    struct Fin {
      std::mutex m;
      std::condition_variable cv;
      bool faite = false;
    };
    auto fin = std::make_shared<Fin>();
    std::thread joindre([w = workers_, b = bloquant_, fin] {
      w->join();
      b->join();
      std::lock_guard l(fin->m);
      fin->faite = true;
      fin->cv.notify_all();
    });
    std::unique_lock l(fin->m);
    if (delai) {
      joints_ = fin->cv.wait_for(l, *delai, [&] { return fin->faite; });
    } else {
      fin->cv.wait(l, [&] { return fin->faite; });
      joints_ = true;
    }
    l.unlock();
    if (joints_) {
      joindre.join();
      return;
    }
    // Left behind: the pools stay alive for the threads still in them, reachable from here.
    static std::mutex laisses_m;
    static auto* laisses = new std::vector<asio::thread_pool*>;
    std::lock_guard g(laisses_m);
    laisses->push_back(workers_);
    laisses->push_back(bloquant_);
    joindre.detach();
  });
  return joints_;
}

Task<void> sleep(std::chrono::steady_clock::duration duree) {
  asio::steady_timer minuteur(co_await asio::this_coro::executor, duree);
  co_await minuteur.async_wait(asio::use_awaitable);
}

}  // namespace zolt::runtime
