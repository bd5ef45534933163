#pragma once

// The learning loop's reader of the focused field during send detection:
// one privacy-aware read through a FocusedFieldReading. Keeps no mutable
// state; called off the main thread (the coordinator's poll tasks).

#include <cstdint>
#include <memory>

#include "app/context/FocusedField.h"
#include "app/context/SecureInputMonitor.h"
#include "core/context/CaptureDenylist.h"
#include "core/learning/SendDetectionReading.h"

namespace brevanto {

class FocusedFieldPollTarget final : public SendDetectionPollTargetRef {
 public:
  FocusedFieldPollTarget(std::shared_ptr<FocusedFieldReading> reader, SecureInputMonitor secureInput,
                         CaptureDenylist::Set denylist = CaptureDenylist::defaults(), std::int64_t maxChars = 200);

  // Secure input: nothing, suppressed. No field: nothing, not suppressed.
  // A denylisted application or a sensitive field: its signature only,
  // suppressed. Otherwise its signature and the text before its caret.
  SendDetectionReading readCurrent() override;

 private:
  std::shared_ptr<FocusedFieldReading> reader_;
  SecureInputMonitor secureInput_;
  CaptureDenylist::Set denylist_;
  std::int64_t maxChars_;
};

}  // namespace brevanto
