#pragma once

// What the front ends need of an X11 session: a grab of the hot key on the
// root window, the CLIPBOARD selection (read, owned, given back), a
// synthesised Ctrl+V through the XTest extension, and the process behind
// the focused window. Each object has its own display connection. Absent
// (make() gives null) without an X server.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace brevanto::platform {

// Modifier bits as the hot keys use them (GlobalHotKey's): command 0x100,
// shift 0x200, option (Alt) 0x800, control 0x1000.
class X11KeyGrab {
 public:
  using OnKey = std::function<void(std::uint32_t keysym, std::uint32_t modifiers, bool isRelease)>;

  static std::unique_ptr<X11KeyGrab> make();
  ~X11KeyGrab();
  X11KeyGrab(const X11KeyGrab&) = delete;
  X11KeyGrab& operator=(const X11KeyGrab&) = delete;

  // False when the key has no key code or another client holds the grab.
  bool grab(std::uint32_t identifier, std::uint32_t keysym, std::uint32_t modifiers);
  void ungrab(std::uint32_t identifier);
  // The connection's file descriptor: readable when events wait.
  int fd() const;
  // Hands every waiting key event of a grab to `onKey`.
  void drain(const OnKey& onKey);

 private:
  struct Grab {
    unsigned keycode;
    unsigned mask;
  };
  explicit X11KeyGrab(void* display);
  void* display_;
  std::map<std::uint32_t, Grab> grabs_;
};

class X11Clipboard {
 public:
  static std::unique_ptr<X11Clipboard> make();
  // Gives up ownership and stops serving.
  ~X11Clipboard();
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // The clipboard's text; absent when it holds none or its owner does not
  // answer within `patience`.
  std::optional<std::string> text(std::chrono::milliseconds patience = std::chrono::milliseconds(300));
  // Takes the clipboard with `text` (or empties it with none) and serves it
  // until someone else takes it.
  bool own(std::optional<std::string> text);
  // Grows with each change of owner, ours included.
  std::int64_t changeCount() const { return changes_.load(); }
  // Ctrl+V to the focused window through XTest; false without XTest.
  bool postPaste();

 private:
  X11Clipboard(void* server, void* reader);
  void serve();

  void* server_;  // the owner's connection, used by the serving thread
  void* reader_;  // the connection that asks the owner
  unsigned long window_ = 0;
  unsigned long readerWindow_ = 0;
  std::mutex mutex_;
  std::optional<std::string> owned_;
  std::atomic<std::int64_t> changes_{0};
  std::atomic<bool> stopping_{false};
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// The process of the window that has the keyboard focus, from its
// _NET_WM_PID or that of the nearest window above it; absent without an X
// server or when no window on the way says. For clients that reach the
// input method under no name of their own (XIM).
std::optional<std::int32_t> x11FocusedWindowProcessId();

}  // namespace brevanto::platform
