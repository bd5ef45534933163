#include "app/voice/VoiceTextInserter.h"

#include <unistd.h>

#include "app/selection/ClipboardPaste.h"
#include "app/selection/SelectionPolisher.h"
#include "core/context/SecureFieldGuard.h"
#include "core/diagnostics/BrevantoLog.h"
#include "platform/BundleIdentifier.h"

namespace brevanto {
namespace {

// The hot key's grab takes the keyboard focus from the application until
// the key is released; a read that finds nothing focused looks again.
constexpr std::chrono::milliseconds focusReturnStep{50};
constexpr int focusReturnTries = 12;

}  // namespace

std::string_view caseName(VoiceInsertTarget::Refusal refusal) {
  switch (refusal) {
    case VoiceInsertTarget::Refusal::notTrusted: return "notTrusted";
    case VoiceInsertTarget::Refusal::secureField: return "secureField";
    case VoiceInsertTarget::Refusal::notTextField: return "notTextField";
  }
  return "notTextField";
}

std::string_view rawValue(VoiceInsertOutcome::Route route) {
  switch (route) {
    case VoiceInsertOutcome::Route::accessibility: return "accessibility";
    case VoiceInsertOutcome::Route::inputMethod: return "inputMethod";
    case VoiceInsertOutcome::Route::paste: return "paste";
  }
  return "accessibility";
}

VoiceTextInserter::VoiceTextInserter(std::shared_ptr<platform::AccessibilityDesktop> desktop,
                                     std::shared_ptr<PasteChannel> paste, Options options)
    : desktop_(std::move(desktop)),
      paste_(std::move(paste)),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : runtime::SteadyClock::shared()),
      queue_(clock_) {
  queueTask_ = runtime::spawn([this] { queue_.run(); });
}

VoiceTextInserter::~VoiceTextInserter() {
  queue_.stop();
  queueTask_.cancel();
  queueTask_.join();
}

void VoiceTextInserter::prepare(std::function<void(VoiceInsertTarget)> reply) {
  queue_.post([this, reply = std::move(reply)] { reply(prepareOnQueue()); });
}

void VoiceTextInserter::insert(std::string text, platform::AccessibleElementRef element,
                               std::function<void(VoiceInsertOutcome)> reply) {
  queue_.post([this, text = std::move(text), element = std::move(element), reply = std::move(reply)] {
    reply(insertOnQueue(text, element));
  });
}

platform::AccessibleElementRef VoiceTextInserter::focused() {
  desktop_->setMessagingTimeout(options_.messagingTimeout);
  platform::AccessibleElementRef element = desktop_->focusedElement();
  // This process has no fields of its own to dictate into.
  if (element && element->processId() == std::optional<std::int32_t>(static_cast<std::int32_t>(getpid()))) {
    return nullptr;
  }
  return element;
}

platform::AccessibleElementRef VoiceTextInserter::focusedAfterGrab() {
  platform::AccessibleElementRef element = focused();
  for (int tries = 0; !element && tries < focusReturnTries; ++tries) {
    if (!clock_.sleepFor(focusReturnStep, runtime::currentStopToken())) break;
    element = focused();
  }
  return element;
}

VoiceInsertTarget VoiceTextInserter::prepareOnQueue() {
  using Refusal = VoiceInsertTarget::Refusal;
  if (!desktop_ || !desktop_->isAvailable()) return VoiceInsertTarget::refused(Refusal::notTrusted);
  // The key is still down, its grab holding the focus away from the field:
  // the field it was in is the one the focus memory kept.
  desktop_->setMessagingTimeout(options_.messagingTimeout);
  platform::AccessibleElementRef element = desktop_->focusedElementInActiveWindow();
  if (element && element->processId() == std::optional<std::int32_t>(static_cast<std::int32_t>(getpid()))) {
    element = nullptr;
  }
  if (!element && options_.focusMemory) element = options_.focusMemory->recall();
  if (!element) element = focusedAfterGrab();
  if (!element) {
    BrevantoLog::voice().notice("target refused reason=noFocusedElement");
    return VoiceInsertTarget::refused(Refusal::notTextField);
  }
  const std::optional<std::string> role = element->role();
  const std::optional<std::string> subrole = element->subrole();
  const SecureFieldGuard::Markers markers(role, subrole, element->roleDescription(), element->name(),
                                          element->description());
  const bool passwordRole = role == std::optional<std::string>(platform::AccessibleElement::passwordRole);
  if (passwordRole || SecureFieldGuard::isSecure(markers, options_.isSecureEventInputEnabled)) {
    return VoiceInsertTarget::refused(Refusal::secureField);
  }
  std::optional<platform::TextRange> selection = element->selectedRange();
  // A field getting its focus back from the grab may not answer for its
  // caret yet.
  for (int tries = 0; !selection && tries < focusReturnTries; ++tries) {
    if (!clock_.sleepFor(focusReturnStep, runtime::currentStopToken())) break;
    selection = element->selectedRange();
  }
  if (!selection) {
    // No caret to read, but a value that can be written: still a field.
    if (element->isValueSettable() != true) {
      BrevantoLog::voice().notice("target refused reason=noRangeNoSettableValue role=%{public}s subrole=%{public}s",
                                  role.value_or("nil").c_str(), subrole.value_or("nil").c_str());
      return VoiceInsertTarget::refused(Refusal::notTextField);
    }
    BrevantoLog::voice().notice(
        "target via settable AXValue (no AXSelectedTextRange) role=%{public}s subrole=%{public}s",
        role.value_or("nil").c_str(), subrole.value_or("nil").c_str());
  }
  if (options_.focusMemory) options_.focusMemory->remember(element);
  VoiceInsertTarget target;
  target.caret = caretBounds(element, platform::TextRange{selection ? selection->location : 0, 0});
  target.element = std::move(element);
  return target;
}

std::optional<Rect> VoiceTextInserter::caretBounds(const platform::AccessibleElementRef& element,
                                                   platform::TextRange range) {
  std::optional<platform::ScreenRect> bounds = element->boundsForRange(range);
  if (!bounds || bounds->height <= 0) bounds = element->frame();
  if (!bounds) return std::nullopt;
  return SelectionPolisher::toScreen(*bounds, options_.primaryScreen());
}

VoiceInsertOutcome VoiceTextInserter::insertOnQueue(const std::string& text,
                                                    const platform::AccessibleElementRef& element) {
  using Kind = VoiceInsertOutcome::Kind;
  using Route = VoiceInsertOutcome::Route;
  platform::AccessibleElementRef now = desktop_ && element ? focusedAfterGrab() : nullptr;
  if (!now || now->identity() != element->identity()) return {Kind::movedOn, Route::accessibility};
  const std::optional<std::int64_t> countBefore = now->characterCount();
  const std::optional<platform::TextRange> rangeBefore = now->selectedRange();
  if ((countBefore || rangeBefore) && now->setSelectedText(text)) {
    const std::optional<std::int64_t> countAfter = countBefore ? now->characterCount() : std::nullopt;
    const std::optional<platform::TextRange> rangeAfter = rangeBefore ? now->selectedRange() : std::nullopt;
    const bool countMoved = countBefore && countAfter && *countAfter != *countBefore;
    const bool rangeMoved = rangeBefore && rangeAfter && *rangeAfter != *rangeBefore;
    if (countMoved || rangeMoved) return {Kind::wrote, Route::accessibility};
  }
  const std::int32_t pid = now->processId().value_or(0);
  if (options_.routes.commitThroughInputMethod && pid > 0 && options_.routes.commitThroughInputMethod(text, pid)) {
    // The commit travels through the daemon (and the compositor) to the
    // field: a field that tells neither count nor range is taken at its word.
    if ((!countBefore && !rangeBefore) || fieldMoved(now, countBefore, rangeBefore)) {
      return {Kind::wrote, Route::inputMethod};
    }
    BrevantoLog::voice().notice("voice insert via inputMethod not seen in the field");
    return {Kind::refused, Route::inputMethod};
  }
  if (paste_ && pid > 0 && options_.routes.pasteReaches && !options_.routes.pasteReaches(pid)) {
    BrevantoLog::voice().notice("voice insert paste skipped: the shortcut would not reach the window");
    return {Kind::refused, Route::paste};
  }
  if (paste_ && pasteThroughClipboard(*paste_, text, queue_, pasteboardHold)) return {Kind::wrote, Route::paste};
  return {Kind::refused, Route::accessibility};
}

bool VoiceTextInserter::fieldMoved(const platform::AccessibleElementRef& element,
                                   const std::optional<std::int64_t>& countBefore,
                                   const std::optional<platform::TextRange>& rangeBefore) {
  for (int tries = 0; tries <= focusReturnTries; ++tries) {
    const std::optional<std::int64_t> count = countBefore ? element->characterCount() : std::nullopt;
    const std::optional<platform::TextRange> range = rangeBefore ? element->selectedRange() : std::nullopt;
    if ((count && *count != *countBefore) || (range && *range != *rangeBefore)) return true;
    if (!clock_.sleepFor(focusReturnStep, runtime::currentStopToken())) break;
  }
  return false;
}

}  // namespace brevanto
