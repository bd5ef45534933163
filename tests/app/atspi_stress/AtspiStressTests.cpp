// Reads focused fields and their text from several threads at once while
// this process's main thread runs the default GLib main context, as the
// IBus engine's loop does, and GTK applications open, change and close
// windows on a real accessibility bus (run-atspi-stress.sh starts them and
// passes BREVANTO_ATSPI_STRESS_SECONDS). Built with a sanitizer in CI: a
// second thread inside libatspi shows up as a crash or a report here.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/context/AXContextReader.h"
#include "app/context/AXFocusResolver.h"
#include "platform/accessibility/AccessibilityReaderDesktop.h"

namespace brevanto {
namespace {

std::string selfPath;

// The sockets this process's default context has waited on: libatspi's
// connections (the registry's, an application's own) show up here when
// the engine's loop would dispatch them.
std::set<int> socketsPolled;
GPollFunc originalPoll = nullptr;

gint recordingPoll(GPollFD* fds, guint count, gint timeout) {
  for (guint i = 0; i < count; ++i) {
    struct stat status {};
    if (fstat(fds[i].fd, &status) == 0 && S_ISSOCK(status.st_mode)) socketsPolled.insert(fds[i].fd);
  }
  return originalPoll(fds, count, timeout);
}

TEST(AtspiStress, ReadsFromManyThreadsWhileTheMainContextRunsAndWindowsChurn) {
  const char* secondsText = std::getenv("BREVANTO_ATSPI_STRESS_SECONDS");
  if (secondsText == nullptr || *secondsText == '\0') {
    const char* reason = std::getenv("BREVANTO_ATSPI_SKIP_REASON");
    GTEST_SKIP() << (reason != nullptr ? reason : "no applications on an accessibility bus (run run-atspi-stress.sh)");
  }
  const auto seconds = std::chrono::seconds(std::atoi(secondsText));
  auto desktop = std::make_shared<platform::AccessibilityReaderDesktop>(
      platform::AccessibilityReaderDesktop::Command{selfPath, "--accessibility-reader"});
  ASSERT_TRUE(desktop->isAvailable());

  // The engine's loop: the default context, busy with a timer of its own.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  originalPoll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, recordingPoll);
  guint ticks = 0;
  g_timeout_add(
      1,
      [](gpointer count) -> gboolean {
        ++*static_cast<guint*>(count);
        return G_SOURCE_CONTINUE;
      },
      &ticks);

  std::atomic<bool> stop{false};
  std::atomic<long> fields{0};
  std::atomic<long> caretReads{0};
  std::atomic<long> texts{0};
  // Two resolvers (the ladder's and the poll's), each asked from two
  // threads, and a third reader that walks the focused element's window as
  // the selection and dictation paths do.
  auto first = std::make_shared<AXFocusResolver>(desktop, AXFocusResolver::Options{});
  auto second = std::make_shared<AXFocusResolver>(desktop, AXFocusResolver::Options{});
  std::vector<std::thread> readers;
  for (const auto& resolver : {first, second}) {
    readers.emplace_back([&, resolver] {
      while (!stop) {
        if (resolver->readFocusedField(200)) ++fields;
      }
    });
    readers.emplace_back([&, resolver] {
      while (!stop) {
        std::atomic<bool> done{false};
        resolver->readCaretContext(
            200, 80, 400, [](const FocusedFieldIdentity&) { return true; },
            [&](std::optional<RichContext> context) {
              if (context) ++caretReads;
              done = true;
            });
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  readers.emplace_back([&] {
    while (!stop) {
      const platform::AccessibleElementRef focused = desktop->focusedElement();
      if (!focused) continue;
      if (focused->text()) ++texts;
      focused->selectedRange();
      focused->frame();
      const platform::AccessibleElementRef window = desktop->windowOf(focused);
      if (window) {
        AXContextReader::surroundingChunks(focused, 200, runtime::SteadyClock::shared(),
                                           runtime::SteadyClock::shared().now() + std::chrono::milliseconds(100), 400);
      }
    }
  });

  // Half way through the reader dies as a crash would end it: the reads in
  // hand come back empty and the next ones start a new reader.
  std::atomic<long> readsBeforeKill{-1};
  std::thread killer([&] {
    const auto until = std::chrono::steady_clock::now() + seconds / 2;
    while (!stop && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (stop) return;
    readsBeforeKill = fields + caretReads + texts;
    if (const std::int32_t reader = desktop->readerProcess(); reader > 0) kill(reader, SIGKILL);
  });

  g_timeout_add_seconds(
      static_cast<guint>(seconds.count()), [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  stop = true;
  for (std::thread& reader : readers) reader.join();
  killer.join();
  first.reset();
  second.reset();
  g_main_context_set_poll_func(nullptr, originalPoll);
  g_main_loop_unref(loop);

  std::printf("focused fields %ld, caret contexts %ld, element texts %ld, main loop ticks %u, reader restarts %ld\n",
              fields.load(), caretReads.load(), texts.load(), ticks, static_cast<long>(desktop->restarts()));
  // No accessibility connection was ever left to the engine's loop.
  EXPECT_TRUE(socketsPolled.empty()) << socketsPolled.size() << " sockets polled by the default main context";
  // The applications kept a focused field most of the time: the reads must
  // have found one, also after the reader was killed.
  EXPECT_GT(readsBeforeKill.load(), 0);
  EXPECT_GT(fields.load() + caretReads.load() + texts.load(), readsBeforeKill.load());
  EXPECT_GE(desktop->restarts(), 1);
}

}  // namespace
}  // namespace brevanto

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--accessibility-reader") {
    return brevanto::platform::AccessibilityReaderDesktop::serve();
  }
  brevanto::selfPath = argv[0];
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
