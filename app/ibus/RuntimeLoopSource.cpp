/*
 * Runs a runtime::MainLoop inside a GLib main context by wrapping it in a custom GSource. Posts
 * reach it through an eventfd that the loop's wake-up callback writes to, and delayed jobs through
 * the poll time-out worked out in prepare. Once either makes the source ready, dispatch drains the
 * eventfd and runs the loop until it is idle.
 */
#include "app/ibus/RuntimeLoopSource.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace brevanto {
namespace {

// GLib allocates this block and passes it around as a GSource*, so base must stay the first member
// for the casts to hold.
struct LoopSource {
  GSource base;
  runtime::MainLoop* loop;
  int wakeFd;
  gpointer tag;
};

// Milliseconds until the loop's next delayed job, rounded up so the job is
// due when the time-out ends; -1 with none.
gint timeoutFor(const runtime::MainLoop& loop) {
  const auto deadline = loop.nextDeadline();
  if (!deadline) return -1;
  // With 2.3 ms left this gives 3; rounding down to 2 would wake the poll early, with the job not
  // yet due.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - loop.clock().now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<gint>(left);
}

gboolean prepare(GSource* base, gint* timeout) {
  auto* source = reinterpret_cast<LoopSource*>(base);
  if (source->loop->hasReadyWork()) {
    *timeout = 0;
    return TRUE;
  }
  *timeout = timeoutFor(*source->loop);
  return *timeout == 0 ? TRUE : FALSE;
}

gboolean check(GSource* base) {
  auto* source = reinterpret_cast<LoopSource*>(base);
  if ((g_source_query_unix_fd(base, source->tag) & G_IO_IN) != 0) return TRUE;
  return source->loop->hasReadyWork() ? TRUE : FALSE;
}

gboolean dispatch(GSource* base, GSourceFunc, gpointer) {
  auto* source = reinterpret_cast<LoopSource*>(base);
  // The eventfd is non-blocking, so the read that finds its counter at zero fails and ends the
  // loop.
  std::uint64_t signalled = 0;
  // Reset before running, so a post made meanwhile signals again.
  while (::read(source->wakeFd, &signalled, sizeof signalled) > 0) {
  }
  source->loop->runUntilIdle();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kFuncs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

RuntimeLoopSource::RuntimeLoopSource(runtime::MainLoop& loop, int priority)
    : loop_(loop), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), source_(nullptr) {
  if (wakeFd_ < 0) throw std::runtime_error("no eventfd for the runtime's main loop");
  source_ = g_source_new(&kFuncs, sizeof(LoopSource));
  auto* source = reinterpret_cast<LoopSource*>(source_);
  source->loop = &loop;
  source->wakeFd = wakeFd_;
  source->tag = g_source_add_unix_fd(source_, wakeFd_, G_IO_IN);
  g_source_set_priority(source_, priority);
  g_source_set_name(source_, "runtime main loop");
  // The callback holds the descriptor by value, so it must be cleared before the destructor closes
  // that descriptor.
  loop.setWakeUp([fd = wakeFd_] {
    const std::uint64_t one = 1;
    // A full counter already wakes the source.
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
  });
  // A null thread default means GLib's global default context.
  g_source_attach(source_, g_main_context_get_thread_default());
}

RuntimeLoopSource::~RuntimeLoopSource() {
  loop_.setWakeUp(nullptr);
  g_source_destroy(source_);
  g_source_unref(source_);
  ::close(wakeFd_);
}

}  // namespace brevanto
