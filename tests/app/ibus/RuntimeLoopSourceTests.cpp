#include "app/ibus/RuntimeLoopSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace brevanto {
namespace {

using namespace std::chrono_literals;

// A guard time-out on the thread's context ends a wait that nothing else
// would end.
struct Guard {
  bool fired = false;
  GSource* source = g_timeout_source_new(3000);
  Guard() {
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          static_cast<Guard*>(data)->fired = true;
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(source, g_main_context_get_thread_default());
  }
  ~Guard() {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

// The test's own context, so nothing another test left behind is pending.
struct OwnContext {
  GMainContext* context = g_main_context_new();
  OwnContext() { g_main_context_push_thread_default(context); }
  ~OwnContext() {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
};

TEST(RuntimeLoopSource, RunsJobsAsTheyArriveAndDelayedJobsWhenDueAndOtherwiseSleeps) {
  OwnContext own;
  runtime::MainLoop loop;
  RuntimeLoopSource source(loop);
  // Nothing queued: the context has nothing to do.
  EXPECT_FALSE(g_main_context_pending(own.context));

  // A post from another thread wakes a context that sleeps without a
  // time-out of its own.
  bool ran = false;
  {
    Guard guard;
    std::thread poster([&] {
      std::this_thread::sleep_for(20ms);
      loop.post([&ran] { ran = true; });
    });
    while (!ran && !guard.fired) g_main_context_iteration(own.context, TRUE);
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
    while (!due && !guard.fired) g_main_context_iteration(own.context, TRUE);
    EXPECT_TRUE(due);
    EXPECT_FALSE(guard.fired);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - posted, 50ms);
  EXPECT_FALSE(g_main_context_pending(own.context));
}

}  // namespace
}  // namespace brevanto
