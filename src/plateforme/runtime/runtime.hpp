#pragma once
// The async run time: a worker pool for tasks, a separate pool for blocking
// jobs, timers, and the small synchronisation types the tasks share. Tasks are
// Boost.Asio C++20 coroutines; nothing here blocks a worker thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "resultat.hpp"

namespace zolt::runtime {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

namespace detail {

// Describes an exception that escaped a job or a task.
std::string decrire_echec(std::exception_ptr e);

// Wraps a completion handler so it can sit in a std::function and be resumed
// later on its own executor, from whatever thread releases it.
template <class Handler>
std::function<void()> reveil(Handler&& h) {
  auto partage = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(h));
  return [partage]() {
    auto ex = asio::get_associated_executor(*partage);
    asio::post(ex, [partage]() { std::move (*partage)(); });
  };
}

}  // namespace detail

class Runtime {
 public:
  // workers = 0: one per core; blocking = 0: sixteen threads.
  explicit Runtime(unsigned workers = 0, unsigned blocking = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return workers_->get_executor(); }

  // Starts a detached task; an exception that escapes it is written to
  // standard error and dropped.
  void spawn(Task<void> tache);

  // Runs f on the blocking pool; the awaiting task resumes on its own
  // executor. A job that throws gives an error describing the failure.
  template <class F, class R = std::invoke_result_t<F&>>
  Task<Resultat<R>> blocking(F f) {
    auto init = [this, f = std::move(f)](auto handler) mutable {
      asio::post(*bloquant_, [f = std::move(f), h = std::move(handler)]() mutable {
        auto r = executer(f);
        auto ex = asio::get_associated_executor(h);
        asio::post(ex,
                   [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
      });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Resultat<R>)>(
        std::move(init), asio::use_awaitable);
  }

  // Stops both pools and waits for their threads: all of them, or for at most `delai` (the exit
  // of the program: a job stuck in a system call must not keep it from ending). Threads still
  // busy then are left behind with their pool, which is never freed. True when every thread
  // ended; idempotent (a later call gives the first one's answer).
  bool shutdown(std::optional<std::chrono::milliseconds> delai = std::nullopt);

  // The wait at the program's exit, like the log's drain.
  static constexpr std::chrono::milliseconds kDelaiArret{1000};

 private:
  template <class F, class R = std::invoke_result_t<F&>>
  static Resultat<R> executer(F& f) {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        return Resultat<void>::succes();
      } else {
        return Resultat<R>::ok(f());
      }
    } catch (...) {
      return Resultat<R>::erreur(detail::decrire_echec(std::current_exception()));
    }
  }

  // Owned; freed with the run time unless a thread was left in them at shutdown.
  asio::thread_pool* workers_;
  asio::thread_pool* bloquant_;
  std::once_flag arret_;
  bool joints_ = false;
};

// Suspends the calling task for the given time without holding a thread.
Task<void> sleep(std::chrono::steady_clock::duration duree);

// Read-write lock for tasks: waiters queue in order (a writer that waits keeps
// later readers out) and never block a thread.
template <class T>
class RwLock {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&& o) noexcept {
      if (this != &o) {
        if (l_) l_->lacher_lecture();
        l_ = std::exchange(o.l_, nullptr);
      }
      return *this;
    }
    ~ReadGuard() {
      if (l_) l_->lacher_lecture();
    }
    const T& operator*() const { return l_->valeur_; }
    const T* operator->() const { return &l_->valeur_; }

   private:
    friend class RwLock;
    explicit ReadGuard(RwLock* l) : l_(l) {}
    RwLock* l_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&& o) noexcept {
      if (this != &o) {
        if (l_) l_->lacher_ecriture();
        l_ = std::exchange(o.l_, nullptr);
      }
      return *this;
    }
    ~WriteGuard() {
      if (l_) l_->lacher_ecriture();
    }
    T& operator*() const { return l_->valeur_; }
    T* operator->() const { return &l_->valeur_; }

   private:
    friend class RwLock;
    explicit WriteGuard(RwLock* l) : l_(l) {}
    RwLock* l_;
  };

  explicit RwLock(T valeur = T()) : valeur_(std::move(valeur)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  Task<ReadGuard> read() {
    co_await attendre(false);
    co_return ReadGuard(this);
  }

  Task<WriteGuard> write() {
    co_await attendre(true);
    co_return WriteGuard(this);
  }

  // Never waits: nothing when a writer holds the lock or waits for it.
  std::optional<ReadGuard> try_read() {
    std::lock_guard verrou(m_);
    if (ecrivain_ || !attente_.empty()) return std::nullopt;
    ++lecteurs_;
    return ReadGuard(this);
  }

  std::optional<WriteGuard> try_write() {
    std::lock_guard verrou(m_);
    if (ecrivain_ || lecteurs_ > 0 || !attente_.empty()) return std::nullopt;
    ecrivain_ = true;
    return WriteGuard(this);
  }

 private:
  struct Attente {
    bool ecriture;
    std::function<void()> reveil;
  };

  Task<void> attendre(bool ecriture) {
    auto init = [this, ecriture](auto handler) {
      std::unique_lock verrou(m_);
      if (attente_.empty() && !ecrivain_ && (!ecriture || lecteurs_ == 0)) {
        ecriture ? void(ecrivain_ = true) : void(++lecteurs_);
        verrou.unlock();
        detail::reveil(std::move(handler))();
        return;
      }
      attente_.push_back({ecriture, detail::reveil(std::move(handler))});
    };
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(init),
                                                                       asio::use_awaitable);
  }

  void lacher_lecture() {
    std::unique_lock verrou(m_);
    --lecteurs_;
    servir(verrou);
  }

  void lacher_ecriture() {
    std::unique_lock verrou(m_);
    ecrivain_ = false;
    servir(verrou);
  }

  // Grants the lock to the waiters at the head of the queue, in order.
  void servir(std::unique_lock<std::mutex>& verrou) {
    std::deque<std::function<void()>> a_reveiller;
    while (!attente_.empty() && !ecrivain_) {
      auto& tete = attente_.front();
      if (tete.ecriture) {
        if (lecteurs_ > 0) break;
        ecrivain_ = true;
      } else {
        ++lecteurs_;
      }
      a_reveiller.push_back(std::move(tete.reveil));
      attente_.pop_front();
    }
    verrou.unlock();
    for (auto& r : a_reveiller) r();
  }

  std::mutex m_;
  std::deque<Attente> attente_;
  int lecteurs_ = 0;
  bool ecrivain_ = false;
  T valeur_;
};

// Mutex for tasks: may be held across co_await.
template <class T>
class Mutex {
 public:
  using Guard = typename RwLock<T>::WriteGuard;
  explicit Mutex(T valeur = T()) : verrou_(std::move(valeur)) {}
  Task<Guard> lock() { return verrou_.write(); }
  std::optional<Guard> try_lock() { return verrou_.try_write(); }

 private:
  RwLock<T> verrou_;
};

namespace detail {
template <class T>
struct Canal {
  std::mutex m;
  std::deque<T> file;
  int emetteurs = 1;
  bool recepteur = true;
  std::function<void()> attente;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& o) : c_(o.c_) {
    std::lock_guard v(c_->m);
    ++c_->emetteurs;
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) {
    std::swap(c_, o.c_);
    return *this;
  }
  ~Sender() {
    if (!c_) return;
    std::function<void()> reveil;
    {
      std::lock_guard v(c_->m);
      if (--c_->emetteurs == 0) reveil = std::move(c_->attente);
    }
    if (reveil) reveil();
  }

  // False once the receiver is gone; never waits.
  bool send(T valeur) {
    std::function<void()> reveil;
    {
      std::lock_guard v(c_->m);
      if (!c_->recepteur) return false;
      c_->file.push_back(std::move(valeur));
      reveil = std::move(c_->attente);
      c_->attente = nullptr;
    }
    if (reveil) reveil();
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::Canal<T>> c) : c_(std::move(c)) {}
  std::shared_ptr<detail::Canal<T>> c_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      lacher();
      c_ = std::move(o.c_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { lacher(); }

  // The next value, or nothing once every sender is gone and the queue is empty.
  Task<std::optional<T>> recv() {
    for (;;) {
      {
        std::lock_guard v(c_->m);
        if (!c_->file.empty()) {
          T valeur = std::move(c_->file.front());
          c_->file.pop_front();
          co_return valeur;
        }
        if (c_->emetteurs == 0) co_return std::nullopt;
      }
      co_await attendre();
    }
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::Canal<T>> c) : c_(std::move(c)) {}

  // The receiver is gone: senders fail from now on. The values still queued
  // are destroyed after the lock is released, as they may hold senders of
  // this same channel.
  void lacher() {
    if (!c_) return;
    std::deque<T> restes;
    {
      std::lock_guard v(c_->m);
      c_->recepteur = false;
      restes.swap(c_->file);
    }
  }

  Task<void> attendre() {
    auto init = [this](auto handler) {
      auto reveil = detail::reveil(std::move(handler));
      std::unique_lock v(c_->m);
      if (!c_->file.empty() || c_->emetteurs == 0) {
        v.unlock();
        reveil();
        return;
      }
      c_->attente = std::move(reveil);
    };
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(init),
                                                                       asio::use_awaitable);
  }

  std::shared_ptr<detail::Canal<T>> c_;
};

// An unbounded channel with many senders and one receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto c = std::make_shared<detail::Canal<T>>();
  return {Sender<T>(c), Receiver<T>(c)};
}

}  // namespace zolt::runtime
