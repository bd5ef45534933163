#pragma once

// One system-wide hot key: a key plus a modifier mask, with an action for
// the press and an optional one for the release. On Linux a hot key reaches
// the input method in two ways: through IBus's key handling while the
// engine serves the focused field (the engine hands every key to dispatch()
// first), and through a key grab on the X11 root window where an X11
// session exists (a HotKeyGrabber). The grab takes the key from every other
// application, so a host holds it only while grabs are wanted (the IBus
// engine: while it is the active engine). A grab that the system refuses is
// logged; the key then works only through IBus. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

namespace brevanto {

// The system side of hot keys: grabs a key for the whole session.
class HotKeyGrabber {
 public:
  virtual ~HotKeyGrabber() = default;
  // False when the system refused the grab.
  virtual bool grab(std::uint32_t identifier, std::uint32_t keysym, std::uint32_t modifiers) = 0;
  virtual void ungrab(std::uint32_t identifier) = 0;

 protected:
  HotKeyGrabber() = default;
  HotKeyGrabber(const HotKeyGrabber&) = default;
  HotKeyGrabber& operator=(const HotKeyGrabber&) = default;
};

class GlobalHotKey {
 public:
  using Action = std::function<void()>;

  // Modifier bits.
  static constexpr std::uint32_t command = 0x100;
  static constexpr std::uint32_t shift = 0x200;
  static constexpr std::uint32_t option = 0x800;  // Alt
  static constexpr std::uint32_t control = 0x1000;

  // Takes the next identifier (1 for the first instance); registers nothing.
  GlobalHotKey();
  // Unregisters: nothing refers to a released instance.
  ~GlobalHotKey();
  GlobalHotKey(const GlobalHotKey&) = delete;
  GlobalHotKey& operator=(const GlobalHotKey&) = delete;

  // `keysym` is the X key symbol of the unshifted key (XK_i for I).
  // Replaces any earlier registration of this instance.
  void registerKey(std::uint32_t keysym, std::uint32_t modifiers, Action onPress, Action onRelease = nullptr);
  // Safe when nothing is registered.
  void unregister();
  bool isRegistered() const noexcept { return registered_; }
  std::uint32_t identifier() const noexcept { return identifier_; }

  // A key event from IBus or from a grab: runs the action of the instance
  // registered for it. True when an instance took the event (also without
  // an action for it); a release is taken only by an instance registered
  // with a release action, and that instance's release counts whatever
  // modifiers are still held once its press was taken.
  static bool dispatch(std::uint32_t keysym, std::uint32_t modifiers, bool isRelease);
  // A key event from the grab. While a grab is active, X has taken the
  // keyboard focus from the application (it sees a focus-out until the key
  // is released), so what the action reads there would find nothing
  // focused: a key without a release action fires on its release instead,
  // whatever modifiers are still held then. A key with a release action
  // fires on both, as dispatch() does.
  static bool dispatchGrabbed(std::uint32_t keysym, std::uint32_t modifiers, bool isRelease);
  // Where grabs go from now on (none: IBus only).
  static void setGrabber(std::shared_ptr<HotKeyGrabber> grabber);
  // Whether registered keys hold their grab (at first they do): off
  // releases every grab, on takes them again; registering while off only
  // remembers the key.
  static void setGrabsWanted(bool wanted);
  static bool grabsWanted();

 private:
  static std::uint32_t nextID;
  // The identifier of the grabbed key pressed and not yet released; 0 none.
  static std::uint32_t pendingGrabbedPress;
  // The key with a release action pressed last and not yet released; 0 none.
  static std::uint32_t pendingRelease;

  void takeGrab();
  void releaseGrab();

  std::uint32_t identifier_;
  bool registered_ = false;
  bool grabbed_ = false;
  std::uint32_t keysym_ = 0;
  std::uint32_t modifiers_ = 0;
  Action onPress_;
  Action onRelease_;
};

}  // namespace brevanto
