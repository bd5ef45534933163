#pragma once

// State shared across threads, guarded by one mutex and entered only through
// withLock(). Like an actor's methods, a withLock() body runs alone; where the
// body has to wait (a sleep, a model call, another task) it gives the lock up
// for the wait with awaitUnlocked() or an Unlocked guard, and other callers
// may enter meanwhile. State read before such a suspension point may have
// changed after it: re-check what matters (cancellation, the latest request
// number) before acting on it. A body must not enter the same actor again
// (that throws std::logic_error instead of deadlocking).

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace brevanto::runtime {

template <class State>
class Actor {
 public:
  template <class... Args>
    requires std::is_constructible_v<State, Args...>
  explicit Actor(Args&&... args) : state_(std::forward<Args>(args)...) {}
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  // Runs `fn(State&)` alone and returns its result.
  template <class F>
  std::invoke_result_t<F, State&> withLock(F&& fn) {
    if (owner_.load() == std::this_thread::get_id()) {
      throw std::logic_error("Actor entered again from inside itself");
    }
    std::unique_lock lock(mutex_);
    Entered entered(*this, lock);
    return std::invoke(std::forward<F>(fn), state_);
  }

  // Inside a withLock() body on this thread: releases the lock while it
  // lives and takes it back when it goes.
  class [[nodiscard]] Unlocked {
   public:
    explicit Unlocked(Actor& actor) : actor_(actor) {
      if (actor_.owner_.load() != std::this_thread::get_id()) {
        throw std::logic_error("Actor::Unlocked outside the actor");
      }
      lock_ = std::exchange(actor_.held_, nullptr);
      actor_.owner_.store(std::thread::id());
      lock_->unlock();
    }
    ~Unlocked() {
      lock_->lock();
      actor_.held_ = lock_;
      actor_.owner_.store(std::this_thread::get_id());
    }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

   private:
    Actor& actor_;
    std::unique_lock<std::mutex>* lock_ = nullptr;
  };

  // Inside a withLock() body: runs `wait()` with the lock released (a
  // suspension point) and returns its result once the lock is back.
  template <class F>
  std::invoke_result_t<F> awaitUnlocked(F&& wait) {
    Unlocked unlocked(*this);
    return std::invoke(std::forward<F>(wait));
  }

 private:
  // Marks this thread as the one inside for the lifetime of a withLock().
  class Entered {
   public:
    Entered(Actor& actor, std::unique_lock<std::mutex>& lock) : actor_(actor) {
      actor_.held_ = &lock;
      actor_.owner_.store(std::this_thread::get_id());
    }
    ~Entered() {
      actor_.owner_.store(std::thread::id());
      actor_.held_ = nullptr;
    }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    Actor& actor_;
  };

  std::mutex mutex_;
  // Both change only with mutex_ held; owner_ is also read outside it, to
  // catch re-entry.
  std::unique_lock<std::mutex>* held_ = nullptr;
  std::atomic<std::thread::id> owner_;
  State state_;
};

}  // namespace brevanto::runtime
