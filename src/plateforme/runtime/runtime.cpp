#include "runtime.hpp"

#include <cstdio>
#include <thread>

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
    : workers_(par_defaut(workers, std::max(2u, std::thread::hardware_concurrency()))),
      bloquant_(par_defaut(blocking, 16)) {}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(Task<void> tache) {
  asio::co_spawn(workers_, std::move(tache), [](std::exception_ptr e) {
    if (e) std::fprintf(stderr, "zolt-widget: %s\n", detail::decrire_echec(e).c_str());
  });
}

void Runtime::shutdown() {
  std::call_once(arret_, [this] {
    workers_.stop();
    bloquant_.stop();
    workers_.join();
    bloquant_.join();
  });
}

Task<void> sleep(std::chrono::steady_clock::duration duree) {
  asio::steady_timer minuteur(co_await asio::this_coro::executor, duree);
  co_await minuteur.async_wait(asio::use_awaitable);
}

}  // namespace zolt::runtime
