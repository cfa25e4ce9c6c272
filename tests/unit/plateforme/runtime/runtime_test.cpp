#include "runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zolt::runtime {
namespace {

using namespace std::chrono_literals;

// Each test declares its Runtime after the objects its tasks use, so the run
// time stops, and its tasks end, before those objects go.
template <class T>
T attendre(Runtime& rt, Task<T> t) {
  return asio::co_spawn(rt.executor(), std::move(t), asio::use_future).get();
}

TEST(Runtime, BlockingJobGivesItsValueOrTheFailure) {
  Runtime rt(2, 2);
  auto r = attendre(rt, rt.blocking([] { return 41 + 1; }));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.valeur(), 42);

  auto echec = attendre(rt, rt.blocking([]() -> int { throw std::runtime_error("boum"); }));
  ASSERT_FALSE(echec.ok());
  EXPECT_NE(echec.erreur().find("boum"), std::string::npos);

  auto vide = attendre(rt, rt.blocking([] {}));
  EXPECT_TRUE(vide.ok());
}

// A blocking job must not hold a worker: with one worker, a task has to run
// while the job waits for it.
TEST(Runtime, BlockingJobLeavesWorkersFree) {
  std::promise<void> signal;
  auto fut = signal.get_future();
  Runtime rt(1, 1);
  rt.spawn([](std::promise<void>& s) -> Task<void> {
    co_await sleep(20ms);
    s.set_value();
  }(signal));
  auto r = attendre(rt, rt.blocking([&] { return fut.wait_for(5s) == std::future_status::ready; }));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.valeur());
}

TEST(Runtime, SpawnedTasksRunAndSleepWaits) {
  std::atomic<int> fait{0};
  auto debut = std::chrono::steady_clock::now();
  Runtime rt(2, 1);
  for (int i = 0; i < 10; ++i) {
    rt.spawn([](std::atomic<int>& f) -> Task<void> {
      co_await sleep(30ms);
      ++f;
    }(fait));
  }
  while (fait < 10 && std::chrono::steady_clock::now() - debut < 5s)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(fait, 10);
  EXPECT_GE(std::chrono::steady_clock::now() - debut, 30ms);
}

TEST(Runtime, EscapingExceptionDoesNotStopTheRunTime) {
  Runtime rt(1, 1);
  rt.spawn([]() -> Task<void> {
    throw std::runtime_error("perdue");
    co_return;
  }());
  EXPECT_EQ(attendre(rt, []() -> Task<int> { co_return 7; }()), 7);
}

// Read-modify-write across a suspension point loses nothing under the lock.
// Quitting must not wait on a job stuck in a system call: the wait at shutdown has a bound, the
// job is left running, and a job that ends in time is still waited for.
TEST(Runtime, ShutdownDoesNotWaitForAStuckJob) {
  struct Bloque {
    std::mutex m;
    std::condition_variable cv;
    bool lache = false;
    std::atomic<bool> commence{false};
    std::atomic<bool> fini{false};
  };
  auto b = std::make_shared<Bloque>();
  auto rt = std::make_unique<Runtime>(1, 1);
  rt->spawn([](Runtime& r, std::shared_ptr<Bloque> b) -> Task<void> {
    co_await r.blocking([b] {
      b->commence = true;
      std::unique_lock l(b->m);
      b->cv.wait_for(l, 30s, [&] { return b->lache; });
      b->fini = true;
    });
  }(*rt, b));
  for (int i = 0; i < 500 && !b->commence; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(b->commence);

  EXPECT_FALSE(rt->shutdown(200ms));
  EXPECT_FALSE(b->fini) << "shutdown waited for the job";
  rt.reset();  // nothing waits here either
  {
    std::lock_guard l(b->m);
    b->lache = true;
  }
  b->cv.notify_all();
  for (int i = 0; i < 500 && !b->fini; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(b->fini);

  Runtime court(1, 1);
  court.spawn([](Runtime& r) -> Task<void> {
    co_await r.blocking([] { std::this_thread::sleep_for(50ms); });
  }(court));
  EXPECT_TRUE(court.shutdown(5s));
}

// A blocking job still queued when the pools stop is dropped with the run time: its task, which
// waits on the worker pool, must be let go before that pool is freed.
TEST(Runtime, AJobStillQueuedAtShutdownIsDroppedSafely) {
  for (int tour = 0; tour < 20; ++tour) {
    std::atomic<bool> occupe{false};
    auto rt = std::make_unique<Runtime>(1, 1);
    rt->spawn([](Runtime& r, std::atomic<bool>& o) -> Task<void> {
      co_await r.blocking([&o] {
        o = true;
        std::this_thread::sleep_for(30ms);
      });
    }(*rt, occupe));
    for (int i = 0; i < 500 && !occupe; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(occupe);
    // The only blocking thread is busy: this one waits in the queue and never runs.
    rt->spawn([](Runtime& r) -> Task<void> { co_await r.blocking([] {}); }(*rt));
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(rt->shutdown(5s));
    rt.reset();
  }
}

TEST(RwLock, WritersAreExclusiveAcrossSuspension) {
  RwLock<int> compteur(0);
  std::atomic<int> finis{0};
  constexpr int n = 200;
  Runtime rt(4, 1);
  for (int i = 0; i < n; ++i) {
    rt.spawn([](RwLock<int>& c, std::atomic<int>& f) -> Task<void> {
      auto g = co_await c.write();
      int v = *g;
      co_await sleep(std::chrono::microseconds(50));
      *g = v + 1;
      ++f;
    }(compteur, finis));
  }
  auto lu = attendre(rt, [&]() -> Task<int> {
    while (finis < n) co_await sleep(1ms);
    auto g = co_await compteur.read();
    co_return *g;
  }());
  EXPECT_EQ(lu, n);
}

TEST(RwLock, ReadersShareTheLock) {
  RwLock<int> l(5);
  std::atomic<int> ensemble{0}, max_ensemble{0}, finis{0};
  Runtime rt(4, 1);
  for (int i = 0; i < 8; ++i) {
    rt.spawn([](RwLock<int>& l, std::atomic<int>& ensemble, std::atomic<int>& max_ensemble,
                std::atomic<int>& finis) -> Task<void> {
      auto g = co_await l.read();
      int n = ++ensemble;
      int m = max_ensemble;
      while (n > m && !max_ensemble.compare_exchange_weak(m, n)) {
      }
      co_await sleep(30ms);
      --ensemble;
      ++finis;
    }(l, ensemble, max_ensemble, finis));
  }
  while (finis < 8) std::this_thread::sleep_for(1ms);
  EXPECT_GT(max_ensemble, 1);
}

TEST(RwLock, TryReadNeverWaitsAndYieldsToWriters) {
  RwLock<std::string> l("adresse");
  {
    auto g = l.try_read();
    ASSERT_TRUE(g);
    EXPECT_EQ(**g, "adresse");
    // A second reader is fine while the first holds it.
    EXPECT_TRUE(l.try_read());
  }
  std::atomic<bool> tenu{false}, relacher{false};
  Runtime rt(2, 1);
  rt.spawn([](Runtime& rt, RwLock<std::string>& l, std::atomic<bool>& tenu,
              std::atomic<bool>& relacher) -> Task<void> {
    auto g = co_await l.write();
    *g = "nouvelle";
    tenu = true;
    (void)co_await rt.blocking([&relacher] {
      while (!relacher) std::this_thread::sleep_for(1ms);
    });
  }(rt, l, tenu, relacher));
  while (!tenu) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(l.try_read());
  relacher = true;
  std::optional<RwLock<std::string>::ReadGuard> g;
  for (int i = 0; i < 5000 && !g; ++i) {
    g = l.try_read();
    if (!g) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(g);
  EXPECT_EQ(**g, "nouvelle");
}

// A waiting writer keeps later readers out, so readers cannot starve it.
TEST(RwLock, WaitingWriterGoesBeforeLaterReaders) {
  RwLock<std::vector<std::string>> l;
  auto lecteur = l.try_read();
  ASSERT_TRUE(lecteur);
  std::atomic<bool> ecrit{false};
  Runtime rt(4, 1);
  rt.spawn([](RwLock<std::vector<std::string>>& l, std::atomic<bool>& ecrit) -> Task<void> {
    auto g = co_await l.write();
    g->push_back("écrivain");
    ecrit = true;
  }(l, ecrit));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(l.try_read()) << "a new reader passed a waiting writer";
  auto lu = std::async([&] {
    return attendre(rt, [&]() -> Task<std::size_t> {
      auto g = co_await l.read();
      co_return g->size();
    }());
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ecrit);
  lecteur.reset();
  EXPECT_EQ(lu.get(), 1u);
}

TEST(Mutex, HeldAcrossAwait) {
  Mutex<std::vector<int>> m;
  std::atomic<int> finis{0};
  Runtime rt(4, 1);
  for (int i = 0; i < 20; ++i) {
    rt.spawn([](Mutex<std::vector<int>>& m, std::atomic<int>& finis, int i) -> Task<void> {
      auto g = co_await m.lock();
      g->push_back(i);
      co_await sleep(std::chrono::microseconds(200));
      g->push_back(i);
      ++finis;
    }(m, finis, i));
  }
  while (finis < 20) std::this_thread::sleep_for(1ms);
  auto g = m.try_lock();
  ASSERT_TRUE(g);
  ASSERT_EQ((*g)->size(), 40u);
  for (std::size_t k = 0; k < 40; k += 2)
    EXPECT_EQ((**g)[k], (**g)[k + 1]) << "interleaved at " << k;
}

TEST(Channel, KeepsOrderAndEndsWhenSendersAreGone) {
  auto [tx, rx] = channel<int>();
  std::vector<std::thread> producteurs;
  for (int p = 0; p < 4; ++p) {
    producteurs.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < 1000; ++i) EXPECT_TRUE(tx.send(p * 10000 + i));
    });
  }
  { auto fin = std::move(tx); }
  Runtime rt(4, 1);
  auto recus = attendre(rt, [&r = rx]() -> Task<std::vector<int>> {
    std::vector<int> v;
    while (auto x = co_await r.recv()) v.push_back(*x);
    co_return v;
  }());
  for (auto& t : producteurs) t.join();
  ASSERT_EQ(recus.size(), 4000u);
  std::vector<int> dernier(4, -1);
  for (int x : recus) {
    int p = x / 10000, i = x % 10000;
    EXPECT_EQ(i, dernier[p] + 1) << "sender " << p << " out of order";
    dernier[p] = i;
  }
}

TEST(Channel, ReceiverWaitsForALateValue) {
  auto [tx, rx] = channel<std::string>();
  Runtime rt(2, 1);
  auto recu = std::async([&rt, &r = rx] { return attendre(rt, r.recv()); });
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(tx.send("suivante"));
  auto v = recu.get();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "suivante");
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = channel<int>();
  EXPECT_TRUE(tx.send(1));
  { auto fin = std::move(rx); }
  EXPECT_FALSE(tx.send(2));
}

// A receiver replaced by another one is gone: the senders of its channel fail.
TEST(Channel, SendFailsOnceTheReceiverIsReplaced) {
  auto [tx, rx] = channel<int>();
  auto [autre_tx, autre_rx] = channel<int>();
  EXPECT_TRUE(tx.send(1));
  rx = std::move(autre_rx);
  EXPECT_FALSE(tx.send(2));
  EXPECT_TRUE(autre_tx.send(3));
}

// Values still queued when the receiver goes may hold a sender of the same
// channel (a job that queues its follow-up): dropping them must not deadlock.
TEST(Channel, DroppingTheReceiverReleasesQueuedSenders) {
  using Travail = std::function<void()>;
  std::promise<void> fini;
  auto fut = fini.get_future();
  std::thread fil([&fini] {
    auto [tx, rx] = channel<Travail>();
    auto suite = std::make_shared<Sender<Travail>>(tx);
    EXPECT_TRUE(tx.send([suite] { suite->send([] {}); }));
    suite.reset();
    { auto fin = std::move(rx); }
    fini.set_value();
  });
  if (fut.wait_for(5s) != std::future_status::ready) {
    fil.detach();
    FAIL() << "dropping the receiver deadlocked";
  }
  fil.join();
}

}  // namespace
}  // namespace zolt::runtime
