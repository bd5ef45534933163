/*
 * Brings up a PulseAudio context on a threaded main loop and lets callers wait for its
 * asynchronous requests. Callbacks on the loop's thread signal the loop, which wakes a thread
 * waiting under the lock to check the state again. open() and await() both follow this pattern.
 */
#include "platform/pulse/PulseConnection.h"

namespace brevanto::platform {
namespace {

void signalLoop(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

}  // namespace

std::unique_ptr<PulseConnection> PulseConnection::open(const char* clientName) {
  std::unique_ptr<PulseConnection> connection(new PulseConnection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (connection->loop_ == nullptr) return nullptr;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection->loop_);
  connection->context_ = pa_context_new(api, clientName);
  if (connection->context_ == nullptr) return nullptr;
  pa_context_set_state_callback(connection->context_, signalLoop, connection->loop_);
  // Never start a server of our own: no server means no microphone.
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
  if (pa_threaded_mainloop_start(connection->loop_) < 0) return nullptr;
  // Declared after connection, so a failed return releases the lock before the destructor stops
  // the loop. The state is read before waiting, so a change that came before the lock is not
  // missed.
  Lock lock(*connection);
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(connection->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return nullptr;
    pa_threaded_mainloop_wait(connection->loop_);
  }
  return connection;
}

PulseConnection::~PulseConnection() {
  // Stopping joins the loop's thread, so the lock must not be held here. Afterwards no callback
  // can run beside the teardown, and the context goes before the loop it was built on.
  if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::await(pa_operation* operation) const {
  if (operation == nullptr) return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
    pa_threaded_mainloop_wait(loop_);
  }
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

}  // namespace brevanto::platform
