#include "app/context/FocusedFieldPollTarget.h"

#include <utility>

namespace brevanto {

FocusedFieldPollTarget::FocusedFieldPollTarget(std::shared_ptr<FocusedFieldReading> reader,
                                               SecureInputMonitor secureInput, CaptureDenylist::Set denylist,
                                               std::int64_t maxChars)
    : reader_(std::move(reader)),
      secureInput_(std::move(secureInput)),
      denylist_(std::move(denylist)),
      maxChars_(maxChars) {}

SendDetectionReading FocusedFieldPollTarget::readCurrent() {
  if (secureInput_.probe()) return SendDetectionReading{std::nullopt, std::nullopt, true};
  std::optional<FocusedField> field = reader_ ? reader_->readFocusedField(maxChars_) : std::nullopt;
  if (!field) return SendDetectionReading{};
  if (CaptureDenylist::contains(field->signature.bundleId, denylist_) ||
      SecureFieldGuard::isSensitiveElement(field->markers)) {
    return SendDetectionReading{std::move(field->signature), std::nullopt, true};
  }
  return SendDetectionReading{std::move(field->signature), std::move(field->precedingText), false};
}

}  // namespace brevanto
