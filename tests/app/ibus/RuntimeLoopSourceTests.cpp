#include "app/ibus/RuntimeLoopSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace brevanto {
namespace {

using namespace std::chrono_literals;

// Blocks in the default context until something is dispatched; a guard
// time-out ends a wait that nothing would end.
struct Guard {
  bool fired = false;
  guint id = 0;
  Guard() {
    id = g_timeout_add(
        3000,
        [](gpointer data) -> gboolean {
          static_cast<Guard*>(data)->fired = true;
          return G_SOURCE_REMOVE;
        },
        this);
  }
  ~Guard() {
    if (!fired) g_source_remove(id);
  }
};

TEST(RuntimeLoopSource, RunsJobsAsTheyArriveAndDelayedJobsWhenDueAndOtherwiseSleeps) {
  runtime::MainLoop loop;
  RuntimeLoopSource source(loop);
  // Nothing queued: the context has nothing to do.
  EXPECT_FALSE(g_main_context_pending(nullptr));

  // A post from another thread wakes a context that sleeps without a
  // time-out of its own.
  bool ran = false;
  {
    Guard guard;
    std::thread poster([&] {
      std::this_thread::sleep_for(20ms);
      loop.post([&ran] { ran = true; });
    });
    while (!ran && !guard.fired) g_main_context_iteration(nullptr, TRUE);
    poster.join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(guard.fired);
  }

  // A delayed job runs when due, not before.
  bool due = false;
  const auto posted = std::chrono::steady_clock::now();
  loop.postAfter(50ms, [&due] { due = true; });
  {
    Guard guard;
    while (!due && !guard.fired) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(due);
    EXPECT_FALSE(guard.fired);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - posted, 50ms);
  EXPECT_FALSE(g_main_context_pending(nullptr));
}

}  // namespace
}  // namespace brevanto
