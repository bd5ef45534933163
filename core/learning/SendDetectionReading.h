#pragma once

#include <optional>
#include <string>

#include "core/context/FieldSignature.h"

namespace brevanto {

// One reading of the focused field.
struct SendDetectionReading {
  std::optional<FieldSignature> signature;  // absent when no field could be resolved
  std::optional<std::string> text;          // absent when it could not be read
  bool isSuppressed = false;                // a field that must not be learned from

  friend bool operator==(const SendDetectionReading&, const SendDetectionReading&) = default;
};

// Reads whatever field has the focus at that moment. Called off the main
// thread only; never throws.
class SendDetectionPollTargetRef {
 public:
  virtual ~SendDetectionPollTargetRef() = default;
  virtual SendDetectionReading readCurrent() = 0;

 protected:
  SendDetectionPollTargetRef() = default;
  SendDetectionPollTargetRef(const SendDetectionPollTargetRef&) = default;
  SendDetectionPollTargetRef& operator=(const SendDetectionPollTargetRef&) = default;
};

}  // namespace brevanto
