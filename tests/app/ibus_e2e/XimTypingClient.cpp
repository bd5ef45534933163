// An X client that types through XIM (ibus-x11), as xterm does: a window
// with an input context of its own, keys sent to it through XTest, and the
// text it gets from the input method (commits) or back from it (keys the
// engine did not take) collected as lines, one per Return.
//   xim-typing-client type ROUNDS DELAY_MS   types `nihc` Space Return ROUNDS
//                                            times, DELAY_MS between keys,
//                                            and prints the lines
//   xim-typing-client hotkey                 presses Ctrl+Alt+I and prints
//                                            "hotkey received" or "hotkey
//                                            not received"
// Before typing it waits until the file named by $XIM_GO exists (the
// harness selects the engine meanwhile). Exits 0 once done, 2 when no input
// method or no XTest.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Window_ {
  Display* display = nullptr;
  Window window = 0;
  XIC ic = nullptr;
  std::string text;  // what the window got, Returns as newlines
  bool hotKey = false;
};

// Handles what has arrived, for at least `for_`.
void pump(Window_& w, std::chrono::milliseconds for_) {
  const auto until = Clock::now() + for_;
  do {
    while (XPending(w.display) > 0) {
      XEvent event;
      XNextEvent(w.display, &event);
      if (XFilterEvent(&event, None)) continue;
      if (event.type != KeyPress) continue;
      const unsigned state = event.xkey.state;
      char buffer[256];
      KeySym keysym = NoSymbol;
      Status status = 0;
      const int length =
          Xutf8LookupString(w.ic, &event.xkey, buffer, sizeof buffer - 1, &keysym, &status);
      if ((state & ControlMask) != 0 && (state & Mod1Mask) != 0 &&
          (keysym == XK_i || keysym == XK_I)) {
        w.hotKey = true;
        continue;
      }
      if (keysym == XK_Return) {
        w.text += '\n';
        continue;
      }
      if ((status == XLookupChars || status == XLookupBoth) && length > 0)
        w.text.append(buffer, length);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (Clock::now() < until);
}

void sendKey(Window_& w, KeySym keysym, bool press) {
  XTestFakeKeyEvent(w.display, XKeysymToKeycode(w.display, keysym), press ? True : False, 0);
  XFlush(w.display);
}

void tap(Window_& w, KeySym keysym, std::chrono::milliseconds gap) {
  sendKey(w, keysym, true);
  pump(w, std::chrono::milliseconds(5));
  sendKey(w, keysym, false);
  pump(w, gap);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "type";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  const int delayMs = argc > 3 ? std::atoi(argv[3]) : 50;
  std::setlocale(LC_ALL, "C.UTF-8");
  XSetLocaleModifiers("");
  Window_ w;
  w.display = XOpenDisplay(nullptr);
  if (w.display == nullptr) {
    std::puts("no X display");
    return 2;
  }
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(w.display, &event, &error, &major, &minor)) {
    std::puts("no XTest");
    return 2;
  }
  w.window = XCreateSimpleWindow(w.display, DefaultRootWindow(w.display), 10, 10, 300, 100, 0, 0,
                                 0xffffff);
  XIM im = nullptr;
  for (int attempt = 0; attempt < 50 && im == nullptr; ++attempt) {
    im = XOpenIM(w.display, nullptr, nullptr, nullptr);
    if (im == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (im == nullptr) {
    std::puts("no input method (XOpenIM)");
    return 2;
  }
  w.ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w.window,
                   XNFocusWindow, w.window, nullptr);
  if (w.ic == nullptr) {
    std::puts("no input context (XCreateIC)");
    return 2;
  }
  long filterMask = 0;
  XGetICValues(w.ic, XNFilterEvents, &filterMask, nullptr);
  XSelectInput(w.display, w.window, KeyPressMask | KeyReleaseMask | FocusChangeMask | filterMask);
  XMapRaised(w.display, w.window);
  XSync(w.display, False);
  pump(w, std::chrono::milliseconds(200));
  XSetInputFocus(w.display, w.window, RevertToParent, CurrentTime);
  XSetICFocus(w.ic);
  pump(w, std::chrono::milliseconds(200));

  if (const char* go = std::getenv("XIM_GO")) {
    std::printf("ready\n");
    std::fflush(stdout);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (access(go, F_OK) != 0 && Clock::now() < deadline) pump(w, std::chrono::milliseconds(50));
  }
  pump(w, std::chrono::milliseconds(300));

  const std::chrono::milliseconds gap(delayMs);
  if (mode == "hotkey") {
    sendKey(w, XK_Control_L, true);
    sendKey(w, XK_Alt_L, true);
    tap(w, XK_i, std::chrono::milliseconds(20));
    sendKey(w, XK_Alt_L, false);
    sendKey(w, XK_Control_L, false);
    // Through the daemon and XIM the key may take seconds on a busy
    // machine: waited for, not given a fixed moment. Where the engine keeps
    // it, the whole wait is how long it stayed away.
    const auto given = Clock::now() + std::chrono::seconds(5);
    while (!w.hotKey && Clock::now() < given) pump(w, std::chrono::milliseconds(50));
    std::puts(w.hotKey ? "hotkey received" : "hotkey not received");
  } else {
    const std::vector<KeySym> round = {XK_n, XK_i, XK_h, XK_c, XK_space, XK_Return};
    for (int r = 0; r < rounds; ++r) {
      for (const KeySym key : round) tap(w, key, gap);
    }
    pump(w, std::chrono::milliseconds(800));
    std::fputs(w.text.c_str(), stdout);
    if (w.text.empty() || w.text.back() != '\n') std::puts("");
  }
  XDestroyIC(w.ic);
  XCloseIM(im);
  XCloseDisplay(w.display);
  return 0;
}
