#pragma once

// Event streams from a producer (a coordinator) to one subscriber on the
// main loop. The producer owns an EventStreamSource and hands out streams by
// ticket: a larger ticket than the stored one replaces the current stream,
// which is finished; a smaller or equal one gets a stream that is already
// finished, and nothing else changes. Producers yield from any thread into
// the current stream's unbounded buffer. The subscriber calls listen() with
// its main loop: each event, then the finish, is delivered there in order,
// one job per event. Each stream has its own buffer, so events yielded to a
// replaced stream never reach the stream that replaced it.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/runtime/MainLoop.h"

namespace brevanto::runtime {

// The process-wide subscription ticket counter: 1, 2, 3, ...
std::uint64_t nextSubscriptionTicket();

namespace detail {

template <class T>
class StreamState : public std::enable_shared_from_this<StreamState<T>> {
 public:
  using OnEvent = std::function<void(T)>;
  using OnFinish = std::function<void()>;

  bool yield(T event) {
    std::lock_guard lock(mutex_);
    if (finished_ || cancelled_) return false;
    buffer_.push_back(std::move(event));
    scheduleLocked();
    return true;
  }

  void finish() {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    scheduleLocked();
  }

  bool isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  void listen(MainLoop& loop, OnEvent onEvent, OnFinish onFinish) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    if (loop_ != nullptr) throw std::logic_error("EventStream::listen called twice");
    loop_ = &loop;
    onEvent_ = std::make_shared<OnEvent>(std::move(onEvent));
    onFinish_ = std::move(onFinish);
    scheduleLocked();
  }

  void cancel() {
    std::shared_ptr<OnEvent> onEvent;
    OnFinish onFinish;
    std::deque<T> buffer;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      onEvent = std::move(onEvent_);
      onFinish = std::move(onFinish_);
      buffer.swap(buffer_);
    }
    // The handlers and the events left go without the lock held.
  }

 private:
  void scheduleLocked() {
    if (loop_ == nullptr || cancelled_ || deliveryPosted_) return;
    if (buffer_.empty() && !(finished_ && onFinish_)) return;
    deliveryPosted_ = true;
    loop_->post([self = this->shared_from_this()] { self->deliverOne(); });
  }

  // On the loop: one event, or the finish once the buffer is empty.
  void deliverOne() {
    std::unique_lock lock(mutex_);
    deliveryPosted_ = false;
    if (cancelled_) return;
    if (!buffer_.empty()) {
      T event = std::move(buffer_.front());
      buffer_.pop_front();
      // A copy, so that a handler that cancels its own stream stays alive.
      std::shared_ptr<OnEvent> onEvent = onEvent_;
      lock.unlock();
      (*onEvent)(std::move(event));
      lock.lock();
      scheduleLocked();
      return;
    }
    if (finished_ && onFinish_) {
      OnFinish onFinish = std::move(onFinish_);
      onFinish_ = nullptr;
      lock.unlock();
      onFinish();
    }
  }

  mutable std::mutex mutex_;
  std::deque<T> buffer_;
  bool finished_ = false;
  bool cancelled_ = false;
  bool deliveryPosted_ = false;
  MainLoop* loop_ = nullptr;
  std::shared_ptr<OnEvent> onEvent_;
  OnFinish onFinish_;
};

}  // namespace detail

// The subscriber's end. Move-only; dropping it (or cancel()) stops delivery:
// nothing more is delivered once cancel() has returned on the loop thread.
template <class T>
class EventStream {
 public:
  EventStream() = default;
  EventStream(EventStream&&) noexcept = default;
  EventStream& operator=(EventStream&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  ~EventStream() { cancel(); }

  bool valid() const noexcept { return state_ != nullptr; }
  // The producer has finished the stream: no event is added any more (those
  // already buffered are still delivered).
  bool isFinished() const { return !state_ || state_->isFinished(); }

  // Starts delivery on `loop`: `onEvent` for each event, buffered ones
  // first, then `onFinish` (if given) once the stream is finished and empty.
  // Once per stream.
  void listen(MainLoop& loop, std::function<void(T)> onEvent,
              std::function<void()> onFinish = nullptr) {
    if (!state_) throw std::logic_error("EventStream::listen on an empty stream");
    state_->listen(loop, std::move(onEvent), std::move(onFinish));
  }

  void cancel() {
    if (state_) state_->cancel();
  }

 private:
  template <class>
  friend class EventStreamSource;
  explicit EventStream(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::StreamState<T>> state_;
};

// The producer's end: any thread may call it. Going away finishes the
// current stream.
template <class T>
class EventStreamSource {
 public:
  EventStreamSource() = default;
  EventStreamSource(const EventStreamSource&) = delete;
  EventStreamSource& operator=(const EventStreamSource&) = delete;
  ~EventStreamSource() { finish(); }

  EventStream<T> subscribe(std::uint64_t ticket) {
    auto stream = std::make_shared<detail::StreamState<T>>();
    std::shared_ptr<detail::StreamState<T>> previous;
    {
      std::lock_guard lock(mutex_);
      if (ticket > subscriberTicket_) {
        subscriberTicket_ = ticket;
        previous = std::exchange(current_, stream);
      } else {
        stream->finish();
      }
    }
    if (previous) previous->finish();
    return EventStream<T>(std::move(stream));
  }

  // Subscribes with the stored ticket plus one.
  EventStream<T> subscribe() {
    std::uint64_t ticket = 0;
    {
      std::lock_guard lock(mutex_);
      ticket = subscriberTicket_ + 1;
    }
    return subscribe(ticket);
  }

  // Into the current stream; false when the event was dropped (no
  // subscriber, or it has finished or cancelled its stream).
  bool yield(T event) {
    // Held while the event goes in, so that a subscription in between cannot
    // finish the stream under it.
    std::lock_guard lock(mutex_);
    return current_ && current_->yield(std::move(event));
  }

  // Finishes the current stream and forgets it; the ticket stays.
  void finish() {
    std::shared_ptr<detail::StreamState<T>> previous;
    {
      std::lock_guard lock(mutex_);
      previous = std::move(current_);
    }
    if (previous) previous->finish();
  }

  std::uint64_t subscriberTicket() const {
    std::lock_guard lock(mutex_);
    return subscriberTicket_;
  }

  bool hasSubscriber() const {
    std::lock_guard lock(mutex_);
    return current_ != nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t subscriberTicket_ = 0;
  std::shared_ptr<detail::StreamState<T>> current_;
};

}  // namespace brevanto::runtime
