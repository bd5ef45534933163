#pragma once

// What one read of the focused field gives, and the readers that give it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/context/FieldSignature.h"
#include "core/context/RichContext.h"
#include "core/context/SecureFieldGuard.h"

namespace brevanto {

// One read of the focused element: who owns it, what it is, and up to the
// requested number of UTF-16 units just before its caret (or selection).
struct FocusedField {
  FieldSignature signature;
  std::string precedingText;
  SecureFieldGuard::Markers markers;
  friend bool operator==(const FocusedField&, const FocusedField&) = default;
};

// What a permission check sees before any text of the field is read.
struct FocusedFieldIdentity {
  std::optional<std::string> bundleId;  // absent when unknown
  SecureFieldGuard::Markers markers;
  friend bool operator==(const FocusedFieldIdentity&, const FocusedFieldIdentity&) = default;
};

class FocusedFieldReading {
 public:
  virtual ~FocusedFieldReading() = default;
  // Blocks until read. Absent when nothing is focused or the focus is in
  // this process.
  virtual std::optional<FocusedField> readFocusedField(std::int64_t maxChars) = 0;

 protected:
  FocusedFieldReading() = default;
  FocusedFieldReading(const FocusedFieldReading&) = default;
  FocusedFieldReading& operator=(const FocusedFieldReading&) = default;
};

// The caret's text with the window text around it, read asynchronously.
class CaretContextReading {
 public:
  using IsAllowed = std::function<bool(const FocusedFieldIdentity&)>;
  using Reply = std::function<void(std::optional<RichContext>)>;

  virtual ~CaretContextReading() = default;
  // `isAllowed` and `reply` are called once each on the reader's own queue
  // (`isAllowed` not at all when nothing is focused), so both must be
  // thread-safe.
  virtual void readCaretContext(std::int64_t maxBefore, std::int64_t maxAfter, std::int64_t windowBudget,
                                IsAllowed isAllowed, Reply reply) = 0;

 protected:
  CaretContextReading() = default;
  CaretContextReading(const CaretContextReading&) = default;
  CaretContextReading& operator=(const CaretContextReading&) = default;
};

}  // namespace brevanto
