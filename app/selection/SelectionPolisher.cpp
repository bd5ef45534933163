/*
 * Reads a selection and later replaces it, turning each public call into a job on one serial queue
 * run by a task of its own. A successful read leaves the element, range and text in pending_; the
 * next write takes them out, so a read serves one write, and a write with nothing pending reports
 * movedOn. The write first confirms focus and range, then tries its routes in order, moving on
 * only when a route is known or reported not to have put the text in. Questions that may time out
 * are repeated for up to answerPatience, since no answer is not a no.
 */
#include "app/selection/SelectionPolisher.h"

#include "app/selection/ClipboardPaste.h"

#include <unistd.h>

#include <thread>
#include <utility>

#include "core/context/SecureFieldGuard.h"
#include "core/diagnostics/BrevantoLog.h"

namespace brevanto {

const char* SelectionPolisher::rawValue(WriteOutcome::Route route) {
  switch (route) {
    case WriteOutcome::Route::accessibility: return "accessibility";
    case WriteOutcome::Route::inputMethod: return "inputMethod";
    case WriteOutcome::Route::paste: return "paste";
  }
  return "accessibility";
}

// Members are initialised in the order the class declares them: options_ before clock_, which may
// refer to the clock it names, and clock_ before queue_. A clock passed in has to outlive the
// polisher.
SelectionPolisher::SelectionPolisher(std::shared_ptr<platform::AccessibilityDesktop> desktop,
                                     std::shared_ptr<PasteChannel> paste, Options options)
    : desktop_(std::move(desktop)),
      paste_(std::move(paste)),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : runtime::SteadyClock::shared()),
      ownPid_(options_.ownPid.value_or(static_cast<std::int32_t>(getpid()))),
      queue_(clock_) {
  queueTask_ = runtime::spawn([this] { queue_.run(); });
}

SelectionPolisher::~SelectionPolisher() {
  // The join waits for the queue's loop to return, so the stop has to come first.
  queue_.stop();
  queueTask_.join();
}

void SelectionPolisher::readSelection(std::function<void(std::optional<Selection>)> reply) {
  queue_.post([this, reply = std::move(reply)] { reply(readOnQueue()); });
}

void SelectionPolisher::write(std::string replacement, std::function<void(WriteOutcome)> reply) {
  queue_.post([this, replacement = std::move(replacement), reply = std::move(reply)] {
    reply(writeOnQueue(replacement));
  });
}

void SelectionPolisher::discard() {
  // Posted rather than done here, as pending_ belongs to the queue: a read queued earlier finishes
  // first and its selection is then forgotten.
  queue_.post([this] { pending_.reset(); });
}

// Flips the vertical axis: with a screen at y 0 and 1080 high, a rectangle at y 100 and 20 high
// gets y 1080 - (100 + 20) = 960, its bottom edge. Without a screen the rectangle keeps its
// top-left coordinates.
Rect SelectionPolisher::toScreen(const platform::ScreenRect& rect, const std::optional<Rect>& screen) {
  if (!screen) return Rect{rect.x, rect.y, rect.width, rect.height};
  const double screenMaxY = screen->y + screen->height;
  return Rect{rect.x, screenMaxY - (rect.y + rect.height), rect.width, rect.height};
}

platform::AccessibleElementRef SelectionPolisher::focused(bool activeWindowOnly) {
  if (!desktop_) return nullptr;
  desktop_->setMessagingTimeout(options_.messagingTimeout);
  platform::AccessibleElementRef element =
      activeWindowOnly ? desktop_->focusedElementInActiveWindow() : desktop_->focusedElement();
  if (element && element->processId() == std::optional<std::int32_t>(ownPid_)) return nullptr;
  return element;
}

// Asks at least once, then again after each answerStep. An optional holding false or an empty
// string is an answer and ends the wait. A stop request during a sleep gives up with no answer.
template <class T>
std::optional<T> SelectionPolisher::askPatiently(const std::function<std::optional<T>()>& question) {
  const runtime::Clock::Instant deadline = clock_.now() + answerPatience;
  for (;;) {
    std::optional<T> answer = question();
    if (answer || clock_.now() >= deadline) return answer;
    if (!clock_.sleepFor(answerStep, runtime::currentStopToken())) return std::nullopt;
  }
}

std::optional<bool> SelectionPolisher::stillFocused(const platform::AccessibleElementRef& element) {
  // Only a yes from the field settles it; a no or silence is checked against the active window's
  // focused element, by identity because two references may stand for the same element.
  if (element->isFocused() == std::optional<bool>(true)) return true;
  const platform::AccessibleElementRef now = focused(true);
  if (!now) return std::nullopt;
  return now->identity() == element->identity();
}

std::optional<SelectionPolisher::Selection> SelectionPolisher::readOnQueue() {
  BrevantoLog::polish().debug("selection read");
  // While no window is active (the grab has just ended) the field kept
  // from before the grab is the one; a search of every window is the last
  // resort, for desktops whose windows never say they are active.
  platform::AccessibleElementRef element = focused(true);
  if (!element && options_.focusMemory) element = options_.focusMemory->recall();
  // Up to 12 waits of 50 ms, so about 600 ms plus the time of the queries.
  for (int tries = 0; !element && tries < focusReturnTries; ++tries) {
    if (!clock_.sleepFor(focusReturnStep, runtime::currentStopToken())) return std::nullopt;
    element = focused(true);
  }
  if (!element) element = focused(false);
  const auto nothing = [](const char* reason) {
    BrevantoLog::polish().info("selection read nothing reason=%{public}s", reason);
    return std::nullopt;
  };
  if (!element) return nothing("noFocusedElement");
  std::optional<std::string> role = element->role();
  std::optional<std::string> roleDescription = element->roleDescription();
  std::optional<std::string> title = element->name();
  std::optional<std::string> description = element->description();
  const SecureFieldGuard::Markers markers(std::move(role), std::nullopt, std::move(roleDescription),
                                          std::move(title), std::move(description));
  // Read from markers, into which role has been moved. This role alone is enough to refuse,
  // whatever the guard decides.
  const bool passwordRole = markers.role == std::optional<std::string>(platform::AccessibleElement::passwordRole);
  if (SecureFieldGuard::isSecure(markers, options_.isSecureEventInputEnabled) || passwordRole) {
    return nothing("secureField");
  }
  // A field busy redrawing after the grab may let a call time out.
  std::optional<std::string> text = askPatiently<std::string>([&] { return element->selectedText(); });
  // An empty string is an answer and ends the wait at once, while an absent one has used up the
  // patience; the log tells the two apart.
  if (!text || text->empty()) return nothing(text ? "emptySelection" : "noSelectedText");
  const std::optional<platform::TextRange> range =
      askPatiently<platform::TextRange>([&] { return element->selectedRange(); });
  if (!range) return nothing("noSelectedRange");
  if (options_.focusMemory) options_.focusMemory->remember(element);
  pending_ = Pending{element, *range, *text};

  std::optional<platform::ScreenRect> bounds = element->boundsForRange(*range);
  if (!bounds || bounds->width <= 0) bounds = element->frame();
  Selection selection{std::move(*text), std::nullopt};
  if (bounds) selection.bounds = toScreen(*bounds, options_.primaryScreen());
  return selection;
}

SelectionPolisher::WriteOutcome SelectionPolisher::writeOnQueue(const std::string& replacement) {
  // Taken out before any check, so a write that fails has also used the selection up; another
  // needs a new read.
  std::optional<Pending> pending = std::exchange(pending_, std::nullopt);
  if (!pending) return WriteOutcome::movedOn();
  const platform::AccessibleElementRef& element = pending->element;
  // A field that is slow to answer has not moved on: only an answer that
  // says so counts.
  const std::optional<bool> sameFocus = askPatiently<bool>([&] { return stillFocused(element); });
  if (sameFocus != std::optional<bool>(true)) return WriteOutcome::movedOn();
  const std::optional<platform::TextRange> range =
      askPatiently<platform::TextRange>([&] { return element->selectedRange(); });
  // An absent range after the full wait counts as moved on too: nothing is written unless the
  // selection is confirmed.
  if (range != std::optional<platform::TextRange>(pending->range)) return WriteOutcome::movedOn();

  const std::optional<std::string> textBefore = askPatiently<std::string>([&] { return element->text(); });
  const bool accepted = element->setSelectedText(replacement);
  // Whether the field shows the write: its text is no longer the text
  // before (or, without that, the old selection no longer shows). A write
  // the field accepted, refused or let time out may still land; the paste
  // comes only when the field is known to be unchanged at the end of the
  // patience, so the text is never inserted twice.
  const auto changed = [&]() -> std::optional<bool> {
    if (textBefore) {
      const std::optional<std::string> now = element->text();
      return now ? std::optional<bool>(*now != *textBefore) : std::nullopt;
    }
    const std::optional<std::string> selected = element->selectedText();
    return selected ? std::optional<bool>(*selected != pending->text) : std::nullopt;
  };
  std::optional<bool> landed = changed();
  if (landed != std::optional<bool>(true)) {
    const runtime::Clock::Instant deadline = clock_.now() + answerPatience;
    while (landed != std::optional<bool>(true) && clock_.now() < deadline) {
      if (!clock_.sleepFor(answerStep, runtime::currentStopToken())) break;
      // A question without an answer keeps the last definite one: false followed by silence stays
      // false, which lets the other routes be tried.
      if (const std::optional<bool> answer = changed()) landed = answer;
    }
  }
  // Accepted and never read back: the write stands.
  if (landed == std::optional<bool>(true) || (!landed && accepted)) {
    return WriteOutcome::wrote(WriteOutcome::Route::accessibility);
  }
  // The field still shows its old text (or cannot tell), and the
  // selection is still where it was: a commit replaces it.
  const std::int32_t pid = element->processId().value_or(0);
  const TextDeliveryRoutes& routes = options_.routes;
  if (routes.commitThroughInputMethod && pid > 0 && routes.commitThroughInputMethod(replacement, pid)) {
    // From here the paste is ruled out, since the commit may land late: a text that changed or
    // gives no answer counts as written, one still unchanged at the end as refused.
    landed = changed();
    const runtime::Clock::Instant deadline = clock_.now() + answerPatience;
    while (landed != std::optional<bool>(true) && clock_.now() < deadline) {
      if (!clock_.sleepFor(answerStep, runtime::currentStopToken())) break;
      if (const std::optional<bool> answer = changed()) landed = answer;
    }
    return landed != std::optional<bool>(false) ? WriteOutcome::wrote(WriteOutcome::Route::inputMethod)
                                                : WriteOutcome::refused();
  }
  if (pid > 0 && routes.pasteReaches && !routes.pasteReaches(pid)) {
    BrevantoLog::polish().notice("selection paste skipped: the shortcut would not reach the window");
    return WriteOutcome::refused();
  }
  return paste(replacement) ? WriteOutcome::wrote(WriteOutcome::Route::paste) : WriteOutcome::refused();
}

bool SelectionPolisher::paste(const std::string& replacement) {
  // False without a paste channel. The helper gets the queue and the hold for putting the user's
  // clipboard back later.
  return paste_ && pasteThroughClipboard(*paste_, replacement, queue_, pasteboardHold);
}

}  // namespace brevanto
