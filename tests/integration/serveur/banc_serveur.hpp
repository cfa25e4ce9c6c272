#pragma once
// What the server-link tests share: a run time, the fake shell with AppState registered, and a
// way to run a task to its end from the test's thread.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <optional>
#include <string>

#include "application_factice.hpp"
#include "http.hpp"
#include "runtime.hpp"
#include "socle/etat.hpp"

namespace zolt::test {

template <class T>
runtime::Task<std::optional<T>> en_optionnel(runtime::Task<T> tache) {
  co_return co_await std::move(tache);
}

struct Banc {
  // avec_runtime: the run time is registered as managed state, as the program does.
  explicit Banc(std::string server_url, bool avec_runtime = true)
      : app(std::make_shared<ApplicationFactice>(rt.executor())) {
    etat = std::make_shared<AppState>(http::Client::creer().valeur(), std::move(server_url));
    app->gerer(etat);
    if (avec_runtime) app->gerer(std::shared_ptr<runtime::Runtime>(&rt, [](auto*) {}));
  }
  ~Banc() {
    // The client fails what is pending before the run time goes.
    app.reset();
    etat.reset();
    rt.shutdown();
  }

  // Runs the task on the run time's workers and waits for its result.
  template <class T>
  T executer(runtime::Task<T> tache) {
    auto f = boost::asio::co_spawn(rt.executor(), en_optionnel(std::move(tache)),
                                   boost::asio::use_future);
    return std::move(*f.get());
  }

  runtime::Runtime rt{2, 2};
  std::shared_ptr<ApplicationFactice> app;
  std::shared_ptr<AppState> etat;
};

}  // namespace zolt::test
