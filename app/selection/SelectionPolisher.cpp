#include "app/selection/SelectionPolisher.h"

#include "app/selection/ClipboardPaste.h"

#include <unistd.h>

#include <thread>
#include <utility>

#include "core/context/SecureFieldGuard.h"
#include "core/diagnostics/BrevantoLog.h"

namespace brevanto {

const char* SelectionPolisher::rawValue(WriteOutcome::Route route) {
  return route == WriteOutcome::Route::paste ? "paste" : "accessibility";
}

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
  queue_.post([this] { pending_.reset(); });
}

Rect SelectionPolisher::toScreen(const platform::ScreenRect& rect, const std::optional<Rect>& screen) {
  if (!screen) return Rect{rect.x, rect.y, rect.width, rect.height};
  const double screenMaxY = screen->y + screen->height;
  return Rect{rect.x, screenMaxY - (rect.y + rect.height), rect.width, rect.height};
}

platform::AccessibleElementRef SelectionPolisher::focused() {
  if (!desktop_) return nullptr;
  desktop_->setMessagingTimeout(options_.messagingTimeout);
  platform::AccessibleElementRef element = desktop_->focusedElement();
  if (element && element->processId() == std::optional<std::int32_t>(ownPid_)) return nullptr;
  return element;
}

std::optional<SelectionPolisher::Selection> SelectionPolisher::readOnQueue() {
  platform::AccessibleElementRef element = focused();
  for (int tries = 0; !element && tries < focusReturnTries; ++tries) {
    if (!clock_.sleepFor(focusReturnStep, runtime::currentStopToken())) return std::nullopt;
    element = focused();
  }
  if (!element) return std::nullopt;
  std::optional<std::string> role = element->role();
  std::optional<std::string> roleDescription = element->roleDescription();
  std::optional<std::string> title = element->name();
  std::optional<std::string> description = element->description();
  const SecureFieldGuard::Markers markers(std::move(role), std::nullopt, std::move(roleDescription),
                                          std::move(title), std::move(description));
  const bool passwordRole = markers.role == std::optional<std::string>(platform::AccessibleElement::passwordRole);
  if (SecureFieldGuard::isSecure(markers, options_.isSecureEventInputEnabled) || passwordRole) {
    return std::nullopt;
  }
  std::optional<std::string> text = element->selectedText();
  if (!text || text->empty()) return std::nullopt;
  const std::optional<platform::TextRange> range = element->selectedRange();
  if (!range) return std::nullopt;
  pending_ = Pending{element, *range, *text};

  std::optional<platform::ScreenRect> bounds = element->boundsForRange(*range);
  if (!bounds || bounds->width <= 0) bounds = element->frame();
  Selection selection{std::move(*text), std::nullopt};
  if (bounds) selection.bounds = toScreen(*bounds, options_.primaryScreen());
  return selection;
}

SelectionPolisher::WriteOutcome SelectionPolisher::writeOnQueue(const std::string& replacement) {
  std::optional<Pending> pending = std::exchange(pending_, std::nullopt);
  if (!pending) return WriteOutcome::movedOn();
  platform::AccessibleElementRef element = focused();
  if (!element || element->identity() != pending->element->identity()) return WriteOutcome::movedOn();
  const std::optional<platform::TextRange> range = element->selectedRange();
  if (!range || *range != pending->range) return WriteOutcome::movedOn();

  const std::optional<std::string> textBefore = element->text();
  if (!element->setSelectedText(replacement)) {
    return paste(replacement) ? WriteOutcome::wrote(WriteOutcome::Route::paste) : WriteOutcome::refused();
  }
  const auto stillOld = [&] { return element->selectedText() == std::optional<std::string>(pending->text); };
  if (!stillOld()) return WriteOutcome::wrote(WriteOutcome::Route::accessibility);
  // The field accepted the write but still shows the old selection. It may
  // only be slow: pasting now would insert the text a second time once the
  // write lands. Give it a moment, then paste only when the field's text is
  // still what it was before the write (same length, same text).
  clock_.sleepFor(writeSettle, runtime::currentStopToken());
  const std::optional<std::string> textAfter = element->text();
  const bool unchanged = textBefore && textAfter && platform::Utf16::length(*textAfter) ==
                                                        platform::Utf16::length(*textBefore) &&
                         *textAfter == *textBefore;
  if (!unchanged) return WriteOutcome::wrote(WriteOutcome::Route::accessibility);
  return paste(replacement) ? WriteOutcome::wrote(WriteOutcome::Route::paste) : WriteOutcome::refused();
}

bool SelectionPolisher::paste(const std::string& replacement) {
  return paste_ && pasteThroughClipboard(*paste_, replacement, queue_, pasteboardHold);
}

}  // namespace brevanto
