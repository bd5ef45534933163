/*
 * Builds a description of the focused field (identity, text before the cursor, markers) from the
 * input context IBus serves, and merges it with what a second reader reports. The first reader
 * hops to the main loop, asks its callback for the focused context and reads everything there. The
 * second takes that result as the base and replaces its text and markers only when both readers
 * seem to describe the same application.
 */
#include "app/ibus/IBusFocusedFieldReader.h"

#include <algorithm>
#include <utility>

#include "app/ibus/IBusClientApplication.h"
#include "core/learning/LoopCall.h"
#include "platform/Text.h"
#include "platform/accessibility/AccessibleElement.h"

namespace brevanto {

IBusFocusedFieldReader::IBusFocusedFieldReader(runtime::MainLoop& loop, std::function<Focus()> focused)
    : loop_(loop), focused_(std::move(focused)) {}

std::optional<FocusedField> IBusFocusedFieldReader::readFocusedField(std::int64_t maxChars) {
  const auto field = callOnLoop(loop_, [this, maxChars]() -> std::optional<FocusedField> {
    const Focus focus = focused_();
    if (!focus.context) return std::nullopt;
    // The role is the only marker set, so it alone carries the password state to the
    // isSensitiveElement() check in the fallback reader.
    SecureFieldGuard::Markers markers(
        focus.isSecure ? std::string(platform::AccessibleElement::passwordRole) : std::string(fieldRole),
        std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    FieldSignature signature = signatureOf(*focus.context);
    std::string before;
    // A secure field still yields a signature and markers, but its surrounding text is not
    // requested and the preceding text stays empty.
    if (!focus.isSecure && maxChars > 0) {
      if (const auto around = focus.context->surroundingText()) {
        // Positions count characters; the text before the selection's start.
        const std::int64_t start = std::max<std::int64_t>(std::min(around->cursor, around->anchor), 0);
        const std::int64_t startUnits = platform::Utf16::unitsOfCodePoints(around->text, start);
        // maxChars limits UTF-16 units, not characters: with startUnits 11 and maxChars 4 the
        // slice covers units 7 to 10; with maxChars 100 it starts at 0.
        const std::int64_t from = std::max<std::int64_t>(startUnits - maxChars, 0);
        before = platform::Utf16::slice(around->text, from, startUnits - from);
      }
    }
    return FocusedField{std::move(signature), std::move(before), std::move(markers)};
  });
  // An outer empty result, where the loop call gave no value, becomes the same "no field" as a
  // missing context.
  return field.value_or(std::nullopt);
}

FieldSignature IBusFocusedFieldReader::signatureOf(IBusClientContext& context) {
  // A missing client name becomes an empty string, which sameApplication() accepts for any
  // application.
  return FieldSignature(context.clientName().value_or(std::string()), std::nullopt,
                        std::string(fieldRole), context.objectPath(), std::nullopt);
}

bool FallbackFocusedFieldReader::sameApplication(std::string_view clientName, std::string_view application) {
  const std::size_t colon = clientName.rfind(':');
  const std::string_view program = colon == std::string_view::npos ? clientName : clientName.substr(colon + 1);
  // A client that names no program (Qt's "Qt", XIM's "xim") cannot be told apart.
  if (program.empty() || program == "Qt" || clientNamesNoProgram(program) || application.empty()) return true;
  // Prefixes match in both directions because either name may be the shorter: "gnome-text-editor"
  // starts with the cut "gnome-text-edit".
  return program.starts_with(application) || application.starts_with(program);
}

std::optional<FocusedField> FallbackFocusedFieldReader::readFocusedField(std::int64_t maxChars) {
  std::optional<FocusedField> served = fallback_ ? fallback_->readFocusedField(maxChars) : std::nullopt;
  const bool askAccessibility = primary_ && (!primaryAllowed_ || primaryAllowed_());
  std::optional<FocusedField> accessible = askAccessibility ? primary_->readFocusedField(maxChars) : std::nullopt;
  // Without an IBus field the accessibility result is returned whole, with its own signature.
  if (!served) return accessible;
  if (!accessible || !sameApplication(served->signature.bundleId, accessible->signature.bundleId)) return served;
  // Only text and markers are taken over; the signature stays the one IBus gave.
  served->precedingText = std::move(accessible->precedingText);
  // A password context stays one whatever accessibility says of it.
  if (!SecureFieldGuard::isSensitiveElement(served->markers)) served->markers = std::move(accessible->markers);
  return served;
}

}  // namespace brevanto
