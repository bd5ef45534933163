#pragma once

// One client connection to the PulseAudio server on a threaded main loop of
// its own. The server's callbacks run on that loop's thread; everything
// else takes the loop's lock (Lock) before touching the context.

#include <pulse/pulseaudio.h>

#include <memory>

namespace brevanto::platform {

class PulseConnection {
 public:
  // Connected and ready, or null when no server answered.
  static std::unique_ptr<PulseConnection> open(const char* clientName);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const noexcept { return loop_; }
  pa_context* context() const noexcept { return context_; }

  class Lock {
   public:
    explicit Lock(const PulseConnection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Under the lock: waits for `operation` to finish (the callbacks signal
  // the loop), then drops it. False when the connection failed meanwhile.
  bool await(pa_operation* operation) const;

 private:
  PulseConnection() = default;

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace brevanto::platform
