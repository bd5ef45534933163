#pragma once

// An asynchronous lock with first-come-first-served hand-off: the callers of
// acquire() that find the gate held wait in a queue and get the gate one per
// release(), in the order they came. The gate passes straight from the
// releasing owner to the oldest waiter, so no newcomer can slip in between.
// It has no time limit and no cancellation: a waiter whose task is cancelled
// keeps its place, receives the gate in its turn and must release it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace brevanto::runtime {

class SerialChannelGate {
 public:
  SerialChannelGate() = default;
  SerialChannelGate(const SerialChannelGate&) = delete;
  SerialChannelGate& operator=(const SerialChannelGate&) = delete;

  // Returns once the caller owns the gate; on a free gate, at once.
  void acquire();
  // Gives the gate up; the caller owns it (one release() for every acquire()
  // that returned). Throws std::logic_error on a free gate.
  void release();

  bool isHeld() const;
  std::size_t waiterCount() const;

  // Owns the gate from construction to destruction.
  class [[nodiscard]] Hold {
   public:
    explicit Hold(SerialChannelGate& gate) : gate_(gate) { gate_.acquire(); }
    ~Hold() { gate_.release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    SerialChannelGate& gate_;
  };

 private:
  // The handle that resumes one suspended caller, exactly once.
  struct Waiter {
    std::mutex mutex;
    std::condition_variable resumedChanged;
    bool resumed = false;

    void resume();
    void wait();
  };

  // Guards the two fields below; never held while a caller waits.
  mutable std::mutex lock_;
  bool isHeld_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace brevanto::runtime
