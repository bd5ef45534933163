#pragma once

// The desktop's accessibility tree read through a child process of ours,
// the accessibility reader, which alone runs libatspi.
//
// libatspi is not thread-safe, and it cannot be kept on one thread of a
// process whose main loop runs the default GLib main context: it attaches
// each application's own (peer-to-peer) connection to the default context
// whatever context it was given, so that loop would dispatch libatspi's
// traffic while a reader thread is inside libatspi. In the reader process
// one thread does everything: its main thread runs the default context,
// which holds every connection libatspi makes, and answers our requests
// between dispatches. Nothing else in that process touches GLib.
//
// Each call is one round trip over a socket pair. Read against a GTK 3
// entry under Xvfb, a focused field (the element, its caret context, role,
// frame and markers, about 15 calls) took a median 5.5 ms (p90 13 ms)
// against 3.2 ms (p90 10 ms) with libatspi in this process, the search for
// the focused element 2.9 ms against 1.8 ms. All of it runs on the readers'
// own queues: no key waits on it.
//
// A request waits for its answer at most `callDeadline`; a reader that
// crashes, hangs or answers garbage is killed, and the request (and any
// element it handed out before) reads as absent. The next request starts a
// new reader. A reader that cannot start is tried again at most once a
// second. Safe to use from any thread: requests are serialised.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility/AccessibleElement.h"

namespace brevanto::platform {

class AccessibilityReaderDesktop final : public AccessibilityDesktop {
 public:
  // The program to start and the one argument that makes it serve().
  struct Command {
    std::string program;
    std::string argument;
  };

  static constexpr std::chrono::milliseconds callDeadline{3000};
  // The largest request or answer; a longer text reads as absent.
  static constexpr std::size_t maxFrameBytes = 16u << 20;
  // The reader's end of the connection.
  static constexpr int readerFd = 3;

  explicit AccessibilityReaderDesktop(Command command);
  // Ends the reader (it also ends by itself when this process goes).
  ~AccessibilityReaderDesktop() override;
  AccessibilityReaderDesktop(const AccessibilityReaderDesktop&) = delete;
  AccessibilityReaderDesktop& operator=(const AccessibilityReaderDesktop&) = delete;

  bool isAvailable() override;
  void setMessagingTimeout(double seconds) override;
  AccessibleElementRef focusedElement() override;
  AccessibleElementRef windowOf(const AccessibleElementRef& element) override;
  std::vector<AccessibleElementRef> activeWindows() override;
  // The first element of `role` in the application of process `pid`.
  AccessibleElementRef findByRole(std::int32_t pid, std::string_view role);

  // Readers started after the first (each one after a failure), and the
  // one running now (0 when none).
  std::int64_t restarts() const;
  std::int32_t readerProcess() const;

  // The reader process's main: answers requests on `readerFd` until the
  // other end closes. Elements of `ownPid` (the process that started the
  // reader) are never looked into.
  static int serve();

  struct Channel;

 private:
  std::shared_ptr<Channel> channel_;
};

}  // namespace brevanto::platform
