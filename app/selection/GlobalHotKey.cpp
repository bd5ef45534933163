/*
 * Matches key events to registered instances through one process-wide list of raw pointers and
 * keeps the system grabs in step with it. registerKey() adds an instance and unregister(), which
 * the destructor also calls, removes it, so no dead pointer stays behind. dispatchGrabbed()
 * settles what differs for grabbed keys and passes the rest to dispatch(). Two static identifiers
 * carry a press over to its release.
 */
#include "app/selection/GlobalHotKey.h"

#include <algorithm>
#include <vector>

#include "core/diagnostics/BrevantoLog.h"

namespace brevanto {
namespace {

// The mask is 0x1B00. Registered and incoming modifiers are both cut to it, so a bit outside it
// cannot spoil a match: 0x1202 becomes 0x1200, control with shift.
constexpr std::uint32_t kModifierBits =
    GlobalHotKey::command | GlobalHotKey::shift | GlobalHotKey::option | GlobalHotKey::control;

std::vector<GlobalHotKey*>& registered() {
  static std::vector<GlobalHotKey*> keys;
  return keys;
}

std::shared_ptr<HotKeyGrabber>& grabber() {
  static std::shared_ptr<HotKeyGrabber> instance;
  return instance;
}

// Letters compare without their case: Shift is a modifier of its own.
std::uint32_t foldCase(std::uint32_t keysym) {
  return keysym >= 'A' && keysym <= 'Z' ? keysym + ('a' - 'A') : keysym;
}

bool& wantsGrabs() {
  static bool wanted = true;
  return wanted;
}

}  // namespace

// Incremented before use, so the first instance gets 1 and 0 stays free to mean none in the
// pending fields.
std::uint32_t GlobalHotKey::nextID = 0;
std::uint32_t GlobalHotKey::pendingGrabbedPress = 0;
std::uint32_t GlobalHotKey::pendingRelease = 0;

GlobalHotKey::GlobalHotKey() : identifier_(++nextID) {}

GlobalHotKey::~GlobalHotKey() { unregister(); }

void GlobalHotKey::registerKey(std::uint32_t keysym, std::uint32_t modifiers, Action onPress, Action onRelease) {
  unregister();
  onPress_ = std::move(onPress);
  onRelease_ = std::move(onRelease);
  keysym_ = foldCase(keysym);
  modifiers_ = modifiers & kModifierBits;
  registered_ = true;
  registered().push_back(this);
  if (wantsGrabs()) takeGrab();
}

void GlobalHotKey::takeGrab() {
  const std::shared_ptr<HotKeyGrabber>& system = grabber();
  // A key already grabbed is left alone. A refused one is tried again when grabs are turned off
  // and on or the key is registered anew.
  if (!system || grabbed_) return;
  grabbed_ = system->grab(identifier_, keysym_, modifiers_);
  if (!grabbed_) {
    BrevantoLog::session().error("hot key %u not grabbed (another program holds it); it works only while "
                                 "Brevanto serves the field",
                                 static_cast<unsigned>(identifier_));
  }
}

void GlobalHotKey::releaseGrab() {
  if (grabbed_ && grabber()) grabber()->ungrab(identifier_);
  grabbed_ = false;
}

void GlobalHotKey::unregister() {
  if (registered_) {
    auto& keys = registered();
    keys.erase(std::remove(keys.begin(), keys.end(), this), keys.end());
    releaseGrab();
  }
  registered_ = false;
  grabbed_ = false;
  onPress_ = nullptr;
  onRelease_ = nullptr;
}

void GlobalHotKey::setGrabsWanted(bool wanted) {
  if (wantsGrabs() == wanted) return;
  wantsGrabs() = wanted;
  for (GlobalHotKey* hotKey : registered()) {
    if (wanted) {
      hotKey->takeGrab();
    } else {
      hotKey->releaseGrab();
    }
  }
}

bool GlobalHotKey::grabsWanted() { return wantsGrabs(); }

bool GlobalHotKey::dispatch(std::uint32_t keysym, std::uint32_t modifiers, bool isRelease) {
  const std::uint32_t key = foldCase(keysym);
  const std::uint32_t mods = modifiers & kModifierBits;
  if (isRelease && pendingRelease != 0) {
    // People (and xdotool) often let go of the modifiers before the key:
    // the release of a key whose press was taken is its release whatever
    // modifiers are still held.
    for (GlobalHotKey* hotKey : registered()) {
      if (hotKey->identifier_ != pendingRelease || hotKey->keysym_ != key || !hotKey->onRelease_) continue;
      pendingRelease = 0;
      // A copy, since the action may unregister its own key, which clears the member. Returning
      // right after it keeps the loop off a list the action may have changed.
      const Action action = hotKey->onRelease_;
      action();
      return true;
    }
  }
  for (GlobalHotKey* hotKey : registered()) {
    if (hotKey->keysym_ != key || hotKey->modifiers_ != mods) continue;
    if (!isRelease && hotKey->onRelease_) pendingRelease = hotKey->identifier_;
    if (isRelease) {
      if (hotKey->identifier_ == pendingRelease) pendingRelease = 0;
      // Without a release action releases are not even asked for.
      if (!hotKey->onRelease_) continue;
      const Action action = hotKey->onRelease_;
      action();
    } else {
      const Action action = hotKey->onPress_;
      if (action) action();
    }
    return true;
  }
  return false;
}

bool GlobalHotKey::dispatchGrabbed(std::uint32_t keysym, std::uint32_t modifiers, bool isRelease) {
  const std::uint32_t key = foldCase(keysym);
  if (isRelease && pendingGrabbedPress != 0) {
    for (GlobalHotKey* hotKey : registered()) {
      if (hotKey->identifier_ != pendingGrabbedPress || hotKey->keysym_ != key) continue;
      pendingGrabbedPress = 0;
      const Action action = hotKey->onPress_;
      if (action) action();
      return true;
    }
  }
  if (!isRelease) {
    const std::uint32_t mods = modifiers & kModifierBits;
    for (GlobalHotKey* hotKey : registered()) {
      if (hotKey->keysym_ != key || hotKey->modifiers_ != mods || hotKey->onRelease_) continue;
      // The press is only remembered; the release above runs onPress_. Repeated presses store the
      // same identifier, so a held key fires once. Another such hot key pressed meanwhile takes
      // its place.
      pendingGrabbedPress = hotKey->identifier_;
      return true;
    }
  }
  return dispatch(keysym, modifiers, isRelease);
}

void GlobalHotKey::setGrabber(std::shared_ptr<HotKeyGrabber> system) { grabber() = std::move(system); }

}  // namespace brevanto
