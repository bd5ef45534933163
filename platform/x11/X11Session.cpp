/*
 * Wraps Xlib in three independent pieces: key grabs on the root window, the clipboard, and a
 * lookup of the focused window's process. Key events stay queued until drain() is called, with
 * fd() to poll for them. The clipboard keeps two connections: a background thread answers other
 * clients on one, while text() and postPaste() use the other, so text() can read even what this
 * process owns. own() passes its text to that thread through a member guarded by a mutex.
 */
#include "platform/x11/X11Session.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace brevanto::platform {
namespace {

Display* dpy(void* display) { return static_cast<Display*>(display); }

// X errors of a grab arrive asynchronously; they are caught here while a
// grab is checked with XSync, and ignored otherwise (never fatal).
std::atomic<bool> gGrabFailed{false};
// Xlib's default handler ends the process, so this one keeps it alive just by returning. BadAccess
// is what XGrabKey causes when another client already holds the combination.
int onXError(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) gGrabFailed = true;
  return 0;
}

unsigned maskOf(std::uint32_t modifiers) {
  unsigned mask = 0;
  if ((modifiers & 0x100) != 0) mask |= Mod4Mask;
  if ((modifiers & 0x200) != 0) mask |= ShiftMask;
  if ((modifiers & 0x800) != 0) mask |= Mod1Mask;
  if ((modifiers & 0x1000) != 0) mask |= ControlMask;
  return mask;
}

// Lock bits have no counterpart here and fall away: Super+Shift with Num Lock on arrives as 0x51
// and comes out as 0x300, the same as with Num Lock off.
std::uint32_t modifiersOf(unsigned mask) {
  std::uint32_t modifiers = 0;
  if ((mask & Mod4Mask) != 0) modifiers |= 0x100;
  if ((mask & ShiftMask) != 0) modifiers |= 0x200;
  if ((mask & Mod1Mask) != 0) modifiers |= 0x800;
  if ((mask & ControlMask) != 0) modifiers |= 0x1000;
  return modifiers;
}

// Caps Lock and Num Lock must not stop the key from firing.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

std::unique_ptr<X11KeyGrab> X11KeyGrab::make() {
  XInitThreads();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  // The handler is process-wide, not tied to this display.
  XSetErrorHandler(onXError);
  return std::unique_ptr<X11KeyGrab>(new X11KeyGrab(display));
}

X11KeyGrab::X11KeyGrab(void* display) : display_(display) {}

X11KeyGrab::~X11KeyGrab() {
  while (!grabs_.empty()) ungrab(grabs_.begin()->first);
  XCloseDisplay(dpy(display_));
}

bool X11KeyGrab::grab(std::uint32_t identifier, std::uint32_t keysym, std::uint32_t modifiers) {
  // An identifier holds at most one grab. The old one goes first, so when the new grab fails the
  // identifier is left with none.
  ungrab(identifier);
  Display* display = dpy(display_);
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  if (keycode == 0) return false;
  const unsigned mask = maskOf(modifiers);
  gGrabFailed = false;
  for (const unsigned variant : kLockVariants) {
    XGrabKey(display, keycode, mask | variant, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  }
  // XGrabKey only queues a request. This round trip makes the server handle all four variants and
  // return their errors before the flag is read.
  XSync(display, False);
  if (gGrabFailed) {
    // Some variants may have been granted, so all four are given back; otherwise the key would
    // stay taken in some lock states.
    for (const unsigned variant : kLockVariants) XUngrabKey(display, keycode, mask | variant, DefaultRootWindow(display));
    XSync(display, False);
    return false;
  }
  // Releases arrive only with detectable auto-repeat as real releases.
  XkbSetDetectableAutoRepeat(display, True, nullptr);
  // The mask is kept without lock bits; ungrab() adds the same variants again.
  grabs_[identifier] = Grab{keycode, mask};
  return true;
}

void X11KeyGrab::ungrab(std::uint32_t identifier) {
  auto it = grabs_.find(identifier);
  if (it == grabs_.end()) return;
  Display* display = dpy(display_);
  for (const unsigned variant : kLockVariants) {
    XUngrabKey(display, it->second.keycode, it->second.mask | variant, DefaultRootWindow(display));
  }
  // Wait until the server has released the key, so another client (or a
  // new registration of ours on another connection) can take it at once.
  XSync(display, False);
  grabs_.erase(it);
}

int X11KeyGrab::fd() const { return ConnectionNumber(dpy(display_)); }

void X11KeyGrab::drain(const OnKey& onKey) {
  Display* display = dpy(display_);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    // Group 0, level 0 gives the unshifted keysym whatever is held, so on a Latin layout Shift+A
    // is reported as XK_a with modifiers 0x200.
    const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(event.xkey.keycode), 0, 0);
    onKey(static_cast<std::uint32_t>(keysym), modifiersOf(event.xkey.state), event.type == KeyRelease);
  }
}

std::unique_ptr<X11Clipboard> X11Clipboard::make() {
  // The serving thread and the callers share the owner's connection.
  XInitThreads();
  Display* server = XOpenDisplay(nullptr);
  if (server == nullptr) return nullptr;
  Display* reader = XOpenDisplay(nullptr);
  if (reader == nullptr) {
    XCloseDisplay(server);
    return nullptr;
  }
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(server, reader));
}

X11Clipboard::X11Clipboard(void* server, void* reader) : server_(server), reader_(reader) {
  Display* s = dpy(server_);
  window_ = XCreateSimpleWindow(s, DefaultRootWindow(s), 0, 0, 1, 1, 0, 0, 0);
  Display* r = dpy(reader_);
  readerWindow_ = XCreateSimpleWindow(r, DefaultRootWindow(r), 0, 0, 1, 1, 0, 0, 0);
  XFlush(s);
  XFlush(r);
  // Without a pipe both ends stay -1, and serve() notices a stop through its 100 ms poll time-out
  // instead.
  if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  // Started last, because serve() uses the server connection and the pipe at once.
  thread_ = std::thread([this] { serve(); });
}

X11Clipboard::~X11Clipboard() {
  // Set before the byte is written, so the woken thread finds it when it tests its loop condition.
  stopping_ = true;
  if (wake_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
  }
  // The thread uses the server connection and the pipe, so it must have ended before either is
  // closed.
  if (thread_.joinable()) thread_.join();
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
  XDestroyWindow(dpy(reader_), readerWindow_);
  XCloseDisplay(dpy(reader_));
  XDestroyWindow(dpy(server_), window_);
  XCloseDisplay(dpy(server_));
}

std::optional<std::string> X11Clipboard::text(std::chrono::milliseconds patience) {
  Display* r = dpy(reader_);
  const Atom clipboard = XInternAtom(r, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(r, "UTF8_STRING", False);
  const Atom property = XInternAtom(r, "BREVANTO_CLIPBOARD", False);
  if (XGetSelectionOwner(r, clipboard) == None) return std::nullopt;
  XConvertSelection(r, clipboard, utf8, property, readerWindow_, CurrentTime);
  XFlush(r);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  XEvent event;
  for (;;) {
    // The queue is looked at before the clock, so an answer that has already arrived is taken even
    // when the deadline has passed.
    if (XCheckTypedWindowEvent(r, readerWindow_, SelectionNotify, &event)) break;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    pollfd watch{ConnectionNumber(r), POLLIN, 0};
    poll(&watch, 1, 10);
  }
  // The owner answered but could not convert to UTF8_STRING.
  if (event.xselection.property == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  // The length counts 32-bit units: 1 << 22 of them is 16 MiB. True deletes the property once it
  // has been read to its end. Data in a format other than 8 bits gives no text.
  if (XGetWindowProperty(r, readerWindow_, property, 0, 1 << 22, True, AnyPropertyType, &type, &format, &count,
                         &remaining, &data) == Success &&
      data != nullptr && format == 8) {
    out = std::string(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

bool X11Clipboard::own(std::optional<std::string> text) {
  Display* s = dpy(server_);
  const bool owning = text.has_value();
  {
    // The text is in place before ownership is requested, so the first request to arrive already
    // finds it.
    std::lock_guard lock(mutex_);
    owned_ = std::move(text);
  }
  const Atom clipboard = XInternAtom(s, "CLIPBOARD", False);
  XSetSelectionOwner(s, clipboard, owning ? window_ : None, CurrentTime);
  XFlush(s);
  ++changes_;
  if (!owning) return true;
  // XSetSelectionOwner reports no result, so the server is asked who owns the selection now.
  return XGetSelectionOwner(s, clipboard) == window_;
}

bool X11Clipboard::postPaste() {
  Display* r = dpy(reader_);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(r, &event, &error, &major, &minor)) return false;
  const KeyCode control = XKeysymToKeycode(r, XK_Control_L);
  const KeyCode v = XKeysymToKeycode(r, XK_v);
  // Checked before any key goes down, so a missing key code cannot leave Control pressed.
  if (control == 0 || v == 0) return false;
  XTestFakeKeyEvent(r, control, True, CurrentTime);
  XTestFakeKeyEvent(r, v, True, CurrentTime);
  XTestFakeKeyEvent(r, v, False, CurrentTime);
  XTestFakeKeyEvent(r, control, False, CurrentTime);
  XFlush(r);
  return true;
}

void X11Clipboard::serve() {
  Display* s = dpy(server_);
  const Atom targets = XInternAtom(s, "TARGETS", False);
  const Atom utf8 = XInternAtom(s, "UTF8_STRING", False);
  while (!stopping_) {
    pollfd watch[2] = {{ConnectionNumber(s), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    XFlush(s);
    // Replies read on this connection can bring events into Xlib's own queue, where poll() would
    // not see them. It is therefore called only when that queue is empty.
    if (XPending(s) == 0) poll(watch, wake_[0] >= 0 ? 2 : 1, 100);
    while (XPending(s) > 0) {
      XEvent event;
      XNextEvent(s, &event);
      if (event.type == SelectionClear) {
        std::lock_guard lock(mutex_);
        owned_.reset();
        ++changes_;
        continue;
      }
      if (event.type != SelectionRequest) continue;
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.display = request.display;
      reply.requestor = request.requestor;
      reply.selection = request.selection;
      reply.target = request.target;
      reply.time = request.time;
      // None tells the requestor that it was refused; it stays so when there is no text or the
      // target is not offered.
      reply.property = None;
      std::optional<std::string> text;
      {
        std::lock_guard lock(mutex_);
        // Copied so that the lock is not held during the X calls below.
        text = owned_;
      }
      // Older clients may name no property; by convention the target's name then serves as one.
      const Atom property = request.property != None ? request.property : request.target;
      if (text && request.target == targets) {
        const Atom offered[] = {targets, utf8, XA_STRING};
        // Format 32 means an array of longs to Xlib, which is what Atom is, so the array can be
        // passed as it stands.
        XChangeProperty(s, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 3);
        reply.property = property;
      } else if (text && (request.target == utf8 || request.target == XA_STRING)) {
        XChangeProperty(s, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
        reply.property = property;
      }
      // Sent for refusals too, or the requestor would wait in vain. It follows the property write,
      // so the data is there when the requestor hears of it.
      XSendEvent(s, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    }
  }
}

std::optional<std::int32_t> x11FocusedWindowProcessId() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  // A window that goes away meanwhile is an ignored error, never fatal.
  XSetErrorHandler(onXError);
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Window window = 0;
  int revert = 0;
  // With no focus, or focus that follows the pointer, this gives None or PointerRoot, and the loop
  // below does not run.
  XGetInputFocus(display, &window, &revert);
  std::optional<std::int32_t> pid;
  // Toolkits often focus a child of the window that carries the property.
  for (int depth = 0; depth < 16 && window != None && window != PointerRoot && !pid; ++depth) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      if (type == XA_CARDINAL && format == 32 && count == 1) {
        unsigned long value = 0;  // Xlib hands 32-bit items as longs
        std::memcpy(&value, data, sizeof value);
        // Zero and values above 2147483647, which do not fit the result type, count as no answer,
        // and the climb goes on.
        if (value > 0 && value <= 0x7fffffff) pid = static_cast<std::int32_t>(value);
      }
      XFree(data);
    }
    if (pid) break;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int childCount = 0;
    // Climbs one level. If the focused window and its parent carry no process id but the
    // grandparent says 4242, the third round returns 4242. A failed query, as for a window just
    // destroyed, ends the search.
    if (XQueryTree(display, window, &root, &parent, &children, &childCount) == 0) break;
    if (children != nullptr) XFree(children);
    // The root belongs to no single application, so the climb ends below it.
    if (parent == root) break;
    window = parent;
  }
  XCloseDisplay(display);
  return pid;
}

}  // namespace brevanto::platform
