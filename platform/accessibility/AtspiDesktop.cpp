/*
 * Reads and edits other applications' elements through libatspi, turning its objects, errors and
 * character offsets into owned references, optionals and UTF-16 ranges. A lookup starts at the
 * desktop object, goes down through the applications and their windows, and wraps what it finds in
 * an AtspiElement, which holds a reference and puts later reads to libatspi. The lookups depend on
 * isAvailable, which starts libatspi on its first call and remembers the outcome. Offsets are
 * converted against the element's whole text, so reading a selection takes several calls. Nothing
 * here locks, so calls must come one at a time.
 */
#include "platform/accessibility/AtspiDesktop.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/accessibility/FocusSearch.h"

namespace brevanto::platform {
namespace {

// Owns one GObject reference.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Adopts the reference the caller already holds, without adding one: libatspi's getters for
  // objects hand one over, and the destructor gives it back. A borrowed pointer passed here would
  // be released once too often.
  explicit GRef(T* object) : object_(object) {}
  // With no move constructor declared, std::move on a GRef lands here too: the source stays valid
  // and drops its own reference when it is destroyed, which keeps the count right.
  GRef(const GRef& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  // Taken by value, so that after the swap the parameter holds the old object and releases it on
  // return. Self-assignment needs no check.
  GRef& operator=(GRef other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Takes a GError and says whether the call failed.
bool failed(GError* error) {
  if (error == nullptr) return false;
  // The error is freed here, so a GError can be asked about only once; the caller's own pointer
  // dangles afterwards and must not be read again.
  g_error_free(error);
  return true;
}

// Takes over both the text and the error. A null text without an error is absent too, while an
// empty string stays present, so callers can tell an empty text from an unreadable one.
std::optional<std::string> takeString(gchar* text, GError* error) {
  if (failed(error) || text == nullptr) {
    // g_free accepts null, so this covers an error that came with or without a text.
    g_free(text);
    return std::nullopt;
  }
  std::string out(text);
  g_free(text);
  return out;
}

// A state set that cannot be had reads as the state being off, so a window that gives none counts
// as not active.
bool hasState(AtspiAccessible* object, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(object);
  if (states == nullptr) return false;
  const bool has = atspi_state_set_contains(states, state) != FALSE;
  g_object_unref(states);
  return has;
}

std::optional<std::int32_t> pidOf(AtspiAccessible* object) {
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(object, &error);
  if (failed(error)) return std::nullopt;
  return static_cast<std::int32_t>(pid);
}

// Children are asked for one index at a time, so `cap` bounds the requests: 10000 reported
// children with a cap of 200 mean 200 child requests. A child that fails is left out and the rest
// go on, so a position in the result need not be the child's index.
std::vector<GRef<AtspiAccessible>> childrenOf(AtspiAccessible* object, std::int64_t cap) {
  std::vector<GRef<AtspiAccessible>> out;
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(object, &error);
  if (failed(error) || count <= 0) return out;
  const gint taken = static_cast<gint>(std::min<std::int64_t>(count, cap));
  for (gint i = 0; i < taken; ++i) {
    GError* childError = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &childError);
    if (failed(childError) || child == nullptr) continue;
    out.emplace_back(child);
  }
  return out;
}

// Takes over the rectangle and the error, and releases both whatever the result.
std::optional<ScreenRect> rectOf(AtspiRect* rect, GError* error) {
  if (failed(error) || rect == nullptr) {
    if (rect != nullptr) g_free(rect);
    return std::nullopt;
  }
  const ScreenRect out{static_cast<double>(rect->x), static_cast<double>(rect->y),
                       static_cast<double>(rect->width), static_cast<double>(rect->height)};
  g_free(rect);
  // AT-SPI answers -1 everywhere for an element it cannot place.
  if (out.width < 0 || out.height < 0) return std::nullopt;
  return out;
}

// One accessible object, held by a counted reference for as long as this wrapper lives. libatspi
// counts characters (code points) and the interface counts UTF-16 units, so the text methods
// convert between the two. Only `largeCount_` carries an answer from one call to a later one.
class AtspiElement final : public AccessibleElement {
 public:
  explicit AtspiElement(GRef<AtspiAccessible> object) : object_(std::move(object)) {}

  // An object path is unique only within its application's bus connection, so the bus name goes in
  // front, as in ":1.42:/org/a11y/atspi/accessible/7". Both parts are fields the object already
  // holds, so nothing is asked of the application.
  std::string identity() override {
    AtspiObject* base = ATSPI_OBJECT(object_.get());
    std::string out;
    if (base->app != nullptr && base->app->bus_name != nullptr) out = base->app->bus_name;
    out += ':';
    if (base->path != nullptr) out += base->path;
    return out;
  }

  std::optional<std::int32_t> processId() override {
    return pidOf(object_.get());
  }

  // The name that is not localised, so findByRole and AccessibilityDesktop::windowOf can compare
  // it with fixed strings.
  std::optional<std::string> role() override {
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_role_name(object_.get(), &error);
    return takeString(name, error);
  }

  std::optional<std::string> roleDescription() override {
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_localized_role_name(object_.get(), &error);
    return takeString(name, error);
  }

  std::optional<std::string> name() override {
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_name(object_.get(), &error);
    return takeString(name, error);
  }

  std::optional<std::string> description() override {
    GError* error = nullptr;
    gchar* text = atspi_accessible_get_description(object_.get(), &error);
    return takeString(text, error);
  }

  std::optional<std::string> subrole() override {
    GError* error = nullptr;
    GHashTable* attributes = atspi_accessible_get_attributes(object_.get(), &error);
    if (failed(error) || attributes == nullptr) {
      if (attributes != nullptr) g_hash_table_unref(attributes);
      return std::nullopt;
    }
    std::optional<std::string> out;
    if (const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes, "xml-roles"));
        value != nullptr && value[0] != '\0') {
      // Copied here because the table owns the value and may free it at the unref below.
      out = value;
    }
    g_hash_table_unref(attributes);
    return out;
  }

  std::optional<bool> isValueSettable() override {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object_.get());
    if (editable == nullptr) return false;
    g_object_unref(editable);
    return hasState(object_.get(), ATSPI_STATE_EDITABLE);
  }

  std::optional<std::string> text() override {
    return wholeTextLocked();
  }

  std::optional<std::int64_t> characterCount() override {
    const std::optional<std::int64_t> characters = codePointCountLocked();
    if (!characters) return std::nullopt;
    // Beyond the sampling threshold the exact number of units does not
    // matter and the text is not fetched: the count of characters stands,
    // and a read of the tail (below) is taken in characters.
    if (*characters > kExactCountLimit) {
      // Remembered so that textInRange can recognise a range ending at this count as a request for
      // the tail.
      largeCount_ = characters;
      return characters;
    }
    const std::optional<std::string> whole = wholeTextLocked();
    if (!whole) return std::nullopt;
    return Utf16::length(*whole);
  }

  std::optional<std::string> textInRange(TextRange range) override {
    AtspiText* text = textIface();
    if (text == nullptr || range.length <= 0) return std::nullopt;
    // With a remembered count of 5000, the range {4900, 100} ends exactly there and is read as the
    // tail, without fetching the rest. A range that ends elsewhere goes through the whole text
    // below, in UTF-16 units.
    if (largeCount_ && range.location + range.length == *largeCount_) {
      // The tail of a long text: its last `length` units lie within its
      // last `length` characters.
      GError* error = nullptr;
      const auto start = static_cast<gint>(std::max<std::int64_t>(*largeCount_ - range.length, 0));
      std::optional<std::string> tail =
          takeString(atspi_text_get_text(text, start, static_cast<gint>(*largeCount_), &error), error);
      g_object_unref(text);
      if (!tail) return std::nullopt;
      // If 10 of those 100 characters take a surrogate pair, the tail has 110 units; the slice
      // then starts at 110 - 100 = 10 and drops the surplus from the front.
      const std::int64_t units = Utf16::length(*tail);
      return Utf16::slice(*tail, units - range.length, range.length);
    }
    g_object_unref(text);
    const std::optional<std::string> whole = wholeTextLocked();
    if (!whole) return std::nullopt;
    return Utf16::slice(*whole, range.location, range.length);
  }

  // Takes the first selection, or else the caret as both ends, and converts the two offsets
  // against the whole text. In a text of a letter, an emoji outside the BMP and a letter,
  // selecting characters 1 to 2 gives units 1 to 3, so {1, 2}.
  std::optional<TextRange> selectedRange() override {
    AtspiText* text = textIface();
    if (text == nullptr) return std::nullopt;
    GError* error = nullptr;
    gint start = 0;
    gint end = 0;
    const gint selections = atspi_text_get_n_selections(text, &error);
    if (failed(error)) {
      g_object_unref(text);
      return std::nullopt;
    }
    if (selections > 0) {
      GError* rangeError = nullptr;
      AtspiRange* range = atspi_text_get_selection(text, 0, &rangeError);
      if (failed(rangeError) || range == nullptr) {
        g_object_unref(text);
        return std::nullopt;
      }
      // Put in order because the length is computed as end minus start and must not come out
      // negative.
      start = std::min(range->start_offset, range->end_offset);
      end = std::max(range->start_offset, range->end_offset);
      g_free(range);
    } else {
      GError* caretError = nullptr;
      start = end = atspi_text_get_caret_offset(text, &caretError);
      if (failed(caretError)) {
        g_object_unref(text);
        return std::nullopt;
      }
    }
    g_object_unref(text);
    // A negative offset leaves no position to report. Location -1 keeps this apart from a failed
    // read, and selectedText and setSelectedText both check for it before using the range.
    if (start < 0) return TextRange{-1, 0};
    const std::optional<std::string> whole = wholeTextLocked();
    if (!whole) return std::nullopt;
    // The offsets and the text come from separate calls, and the text may change in between.
    // unitsOfCodePoints clamps to the end, so the range stays inside the text read here.
    const std::int64_t from = Utf16::unitsOfCodePoints(*whole, start);
    return TextRange{from, Utf16::unitsOfCodePoints(*whole, end) - from};
  }

  std::optional<std::string> selectedText() override {
    std::optional<TextRange> range = selectedRange();
    if (!range || range->location < 0) return std::nullopt;
    // A bare caret gives an empty string rather than absent, and spares another read of the text.
    if (range->length == 0) return std::string();
    const std::optional<std::string> whole = wholeTextLocked();
    if (!whole) return std::nullopt;
    return Utf16::slice(*whole, range->location, range->length);
  }

  // Deletes the selected characters, then inserts the replacement at the same start. With only a
  // caret there is nothing to delete, and the insertion is tried only when no deletion was needed
  // or it succeeded.
  bool setSelectedText(std::string_view replacement) override {
    const std::optional<TextRange> range = selectedRange();
    if (!range || range->location < 0) return false;
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object_.get());
    if (editable == nullptr) return false;
    const std::optional<std::string> whole = wholeTextLocked();
    bool ok = whole.has_value();
    if (ok) {
      // Back from units to the characters that libatspi edits by: {1, 2} over an emoji at
      // character 1 gives start 1 and end 2.
      const auto start = static_cast<gint>(Utf16::codePointsOfUnits(*whole, range->location));
      const auto end = static_cast<gint>(Utf16::codePointsOfUnits(*whole, range->location + range->length));
      GError* error = nullptr;
      if (end > start) ok = atspi_editable_text_delete_text(editable, start, end, &error) != FALSE && !failed(error);
      if (ok) {
        // A string_view need not end in a null byte, and the C call takes a terminated string.
        const std::string inserted(replacement);
        GError* insertError = nullptr;
        ok = atspi_editable_text_insert_text(editable, start, inserted.c_str(),
                                             static_cast<gint>(inserted.size()), &insertError) != FALSE &&
             !failed(insertError);
      }
    }
    g_object_unref(editable);
    return ok;
  }

  std::optional<bool> isFocused() override {
    AtspiStateSet* states = atspi_accessible_get_state_set(object_.get());
    if (states == nullptr) return std::nullopt;
    const bool focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED) != FALSE;
    const bool defunct = atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT) != FALSE;
    g_object_unref(states);
    // An object that is gone counts as not focused, even if its state set still says focused.
    return focused && !defunct;
  }

  std::optional<ScreenRect> frame() override {
    AtspiComponent* component = atspi_accessible_get_component_iface(object_.get());
    if (component == nullptr) return std::nullopt;
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    return rectOf(rect, error);
  }

  // Needs the text to turn units into characters, and the text interface to ask for the extents.
  // codePointsOfUnits clamps, so a range reaching past the end is measured only up to the end.
  std::optional<ScreenRect> boundsForRange(TextRange range) override {
    const std::optional<std::string> whole = wholeTextLocked();
    AtspiText* text = textIface();
    if (text == nullptr || !whole) {
      if (text != nullptr) g_object_unref(text);
      return std::nullopt;
    }
    const auto start = static_cast<gint>(Utf16::codePointsOfUnits(*whole, range.location));
    const auto end = static_cast<gint>(Utf16::codePointsOfUnits(*whole, range.location + range.length));
    GError* error = nullptr;
    AtspiRect* rect = atspi_text_get_range_extents(text, start, end, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(text);
    return rectOf(rect, error);
  }

  // Null for an application, whose parent is the desktop; windowOf relies on this to stop when the
  // role name does not tell it. A failed read gives null too, so callers cannot tell it from the
  // top.
  AccessibleElementRef parent() override {
    GError* error = nullptr;
    AtspiAccessible* up = atspi_accessible_get_parent(object_.get(), &error);
    if (failed(error) || up == nullptr) {
      if (up != nullptr) g_object_unref(up);
      return nullptr;
    }
    // The desktop itself is no element of any application.
    if (atspi_accessible_get_role(up, nullptr) == ATSPI_ROLE_DESKTOP_FRAME) {
      g_object_unref(up);
      return nullptr;
    }
    return std::make_shared<AtspiElement>(GRef<AtspiAccessible>(up));
  }

  std::vector<AccessibleElementRef> children() override {
    std::vector<AccessibleElementRef> out;
    for (GRef<AtspiAccessible>& child : childrenOf(object_.get(), kChildCap)) {
      out.push_back(std::make_shared<AtspiElement>(std::move(child)));
    }
    return out;
  }

 private:
  // Counted in characters. Up to and including 4000 characterCount answers in UTF-16 units, above
  // that in characters.
  static constexpr std::int64_t kExactCountLimit = 4000;
  // Children taken from one node (a table may report millions of cells).
  static constexpr std::int64_t kChildCap = 500;

  AtspiText* textIface() { return atspi_accessible_get_text_iface(object_.get()); }

  std::optional<std::int64_t> codePointCountLocked() {
    AtspiText* text = textIface();
    if (text == nullptr) return std::nullopt;
    GError* error = nullptr;
    const gint count = atspi_text_get_character_count(text, &error);
    g_object_unref(text);
    if (failed(error) || count < 0) return std::nullopt;
    return count;
  }

  std::optional<std::string> wholeTextLocked() {
    AtspiText* text = textIface();
    if (text == nullptr) return std::nullopt;
    GError* error = nullptr;
    // An end offset of -1 asks for everything up to the end of the text.
    gchar* all = atspi_text_get_text(text, 0, -1, &error);
    g_object_unref(text);
    return takeString(all, error);
  }

  GRef<AtspiAccessible> object_;
  // Set by characterCount for a text above kExactCountLimit; while it is absent, textInRange works
  // from the whole text.
  std::optional<std::int64_t> largeCount_;
};

}  // namespace

// `available` means something only once `initialised` is set, so it is read through isAvailable.
struct AtspiDesktop::State {
  std::int32_t ownPid = 0;
  bool initialised = false;
  bool available = false;
};

AtspiDesktop::AtspiDesktop(std::optional<std::int32_t> ownPid) : state_(std::make_unique<State>()) {
  // The process whose windows the focus and active-window searches pass over. It is this one
  // unless the caller names another, which matters when the tree is read on behalf of a different
  // process.
  state_->ownPid = ownPid.value_or(static_cast<std::int32_t>(getpid()));
}

// Defined here because State is complete only in this file, and deleting it through the unique_ptr
// needs the full type.
AtspiDesktop::~AtspiDesktop() = default;

bool AtspiDesktop::isAvailable() {
  if (!state_->initialised) {
    // Set before the probe, so a failed start is remembered as well and later calls answer false
    // without trying again.
    state_->initialised = true;
    // Nothing to read from without a session bus; libatspi would only
    // complain on every call.
    const char* bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    const int status = (bus != nullptr && *bus != '\0') ? atspi_init() : -1;
    // atspi_init gives 0 on success and 1 when it was already initialised, so both go on to the
    // probe.
    if (status == 0 || status == 1) {
      AtspiAccessible* desktop = atspi_get_desktop(0);
      if (desktop != nullptr) {
        GError* error = nullptr;
        // The count itself is not used; what matters is whether the call comes back without an
        // error.
        atspi_accessible_get_child_count(desktop, &error);
        state_->available = !failed(error);
        g_object_unref(desktop);
      }
    }
  }
  return state_->available;
}

void AtspiDesktop::setMessagingTimeout(double seconds) {
  if (!isAvailable()) return;
  // Whole milliseconds, and at least one: 0.25 seconds gives 250, and zero or a negative value
  // gives 1. The second argument below, the allowance for applications that are starting up, never
  // goes under a second.
  const auto ms = static_cast<int>(std::lround(std::max(seconds, 0.001) * 1000.0));
  atspi_set_timeout(ms, std::max(ms, 1000));
}

AccessibleElementRef AtspiDesktop::focusedElement() { return findFocused(false); }

AccessibleElementRef AtspiDesktop::focusedElementInActiveWindow() { return findFocused(true); }

std::vector<AccessibleElementRef> AtspiDesktop::activeWindows() {
  std::vector<AccessibleElementRef> out;
  if (!isAvailable()) return out;
  GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return out;
  for (GRef<AtspiAccessible>& app : childrenOf(desktop.get(), 256)) {
    const std::optional<std::int32_t> pid = pidOf(app.get());
    // Only a known pid equal to ownPid is skipped; an application whose pid cannot be read stays
    // in.
    if (pid && *pid == state_->ownPid) continue;
    for (GRef<AtspiAccessible>& window : childrenOf(app.get(), 64)) {
      if (hasState(window.get(), ATSPI_STATE_ACTIVE)) out.push_back(std::make_shared<AtspiElement>(std::move(window)));
    }
  }
  return out;
}

// Sorts the windows of other applications into active and other ones, then searches them in that
// order and returns the first focused element found.
AccessibleElementRef AtspiDesktop::findFocused(bool activeWindowsOnly) {
  if (!isAvailable()) return nullptr;
  GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  const std::int32_t self = state_->ownPid;
  // One budget for the whole lookup: it is handed to the search of each window and tested after
  // it, so many windows do not multiply the limit.
  std::int64_t budget = focusSearchNodeCap;
  // The active windows; without a window manager nothing is active, and
  // then every window is searched.
  std::vector<GRef<AtspiAccessible>> active;
  std::vector<GRef<AtspiAccessible>> others;
  for (GRef<AtspiAccessible>& app : childrenOf(desktop.get(), 256)) {
    const std::optional<std::int32_t> pid = pidOf(app.get());
    if (pid && *pid == self) continue;
    for (GRef<AtspiAccessible>& window : childrenOf(app.get(), 64)) {
      (hasState(window.get(), ATSPI_STATE_ACTIVE) ? active : others).push_back(std::move(window));
    }
  }
  // Absent means the states could not be read, which the search can tell from a node that has all
  // four of them off. The four are taken from one state set, so they cost one request.
  const auto statesOf = [](const GRef<AtspiAccessible>& node) -> std::optional<FocusSearchStates> {
    AtspiStateSet* states = atspi_accessible_get_state_set(node.get());
    if (states == nullptr) return std::nullopt;
    FocusSearchStates out;
    out.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED) != FALSE;
    out.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING) != FALSE;
    out.visible = atspi_state_set_contains(states, ATSPI_STATE_VISIBLE) != FALSE;
    out.managesDescendants = atspi_state_set_contains(states, ATSPI_STATE_MANAGES_DESCENDANTS) != FALSE;
    g_object_unref(states);
    return out;
  };
  const auto childrenOfNode = [](const GRef<AtspiAccessible>& node) { return childrenOf(node.get(), 200); };
  const auto search = [&](const GRef<AtspiAccessible>& root) {
    return findFocusedBelow(root, budget, statesOf, childrenOfNode).value_or(GRef<AtspiAccessible>());
  };
  // A focused element outside the active windows is searched for only when
  // no window is active: every search is a round trip per node.
  for (const auto* windows : {&active, &others}) {
    // Once any window is active the others are left alone, even if no active window yielded a
    // focused element. With `activeWindowsOnly` and no active window, the lookup ends here with
    // nothing.
    if (windows == &others && (!active.empty() || activeWindowsOnly)) break;
    for (const GRef<AtspiAccessible>& window : *windows) {
      GRef<AtspiAccessible> found = search(window);
      if (found) return std::make_shared<AtspiElement>(std::move(found));
      // A spent budget ends the whole lookup, not just the search of this window.
      if (budget <= 0) return nullptr;
    }
  }
  return nullptr;
}

// Walks the tree of each application that has this pid, depth first and starting with the
// application object itself. Unlike the focus search it does not pass over ownPid.
AccessibleElementRef AtspiDesktop::findByRole(std::int32_t pid, std::string_view role) {
  if (!isAvailable()) return nullptr;
  GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  for (GRef<AtspiAccessible>& app : childrenOf(desktop.get(), 256)) {
    // An absent pid differs from any number, so an application whose pid cannot be read is passed
    // over here, where the focus search keeps it.
    if (pidOf(app.get()) != std::optional<std::int32_t>(pid)) continue;
    std::vector<GRef<AtspiAccessible>> stack{app};
    // Counted anew for each matching application, and used up by one for each node visited.
    std::int64_t budget = focusSearchNodeCap;
    while (!stack.empty() && budget-- > 0) {
      GRef<AtspiAccessible> node = std::move(stack.back());
      stack.pop_back();
      GError* error = nullptr;
      const std::optional<std::string> name = takeString(atspi_accessible_get_role_name(node.get(), &error), error);
      if (name && *name == role) return std::make_shared<AtspiElement>(std::move(node));
      std::vector<GRef<AtspiAccessible>> children = childrenOf(node.get(), 200);
      // Pushed last to first so that the first child is popped next: with children A and B, A and
      // everything below it are visited before B, which makes the result the first match in tree
      // order.
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    }
  }
  return nullptr;
}

}  // namespace brevanto::platform
