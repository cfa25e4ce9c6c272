#pragma once
// What the integration tests share: one fake Zolt server per test suite, up
// and emptied before each test, and a way to run a task to its end.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>
#include <type_traits>

#include "fake_serveur.hpp"

namespace zolt::test {

namespace detail {
template <class T>
boost::asio::awaitable<std::optional<T>> en_optionnel(boost::asio::awaitable<T> a) {
  co_return co_await std::move(a);
}
inline boost::asio::awaitable<bool> sans_valeur(boost::asio::awaitable<void> a) {
  co_await std::move(a);
  co_return true;
}
}  // namespace detail

// Runs a coroutine to its end on an io_context of the calling thread (the
// optional lets T lack a default constructor).
template <class T>
T executer(boost::asio::awaitable<T> a) {
  boost::asio::io_context ctx;
  if constexpr (std::is_void_v<T>) {
    auto f = boost::asio::co_spawn(ctx, detail::sans_valeur(std::move(a)), boost::asio::use_future);
    ctx.run();
    f.get();
  } else {
    auto f =
        boost::asio::co_spawn(ctx, detail::en_optionnel(std::move(a)), boost::asio::use_future);
    ctx.run();
    return std::move(*f.get());
  }
}

class SuiteAvecFake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeServeur(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    fake_->up();
    fake_->reset();
  }
  static FakeServeur& fake() { return *fake_; }

  static inline FakeServeur* fake_ = nullptr;
};

}  // namespace zolt::test
