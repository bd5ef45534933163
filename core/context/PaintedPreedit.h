#pragma once

// The marked text an input method has painted into the client document,
// split at the caret. Context read from the document may contain it; the
// readers strip it again so that a model never sees the composition twice.

#include <cstdint>
#include <string>
#include <string_view>

namespace brevanto {

struct PaintedPreedit {
  std::string beforeCaret;
  std::string afterCaret;

  PaintedPreedit() = default;
  PaintedPreedit(std::string beforeCaret_, std::string afterCaret_)
      : beforeCaret(std::move(beforeCaret_)), afterCaret(std::move(afterCaret_)) {}

  // Nothing painted.
  static PaintedPreedit none() { return {}; }

  // Splits `text` after `cursor` characters (grapheme clusters), the cursor
  // clamped to 0 ... the text's character count.
  static PaintedPreedit split(std::string_view text, std::int64_t cursor);

  // `text` without `beforeCaret` at its end, when it ends with it (compared
  // character by character under canonical equivalence); otherwise unchanged.
  std::string strippingBefore(std::string_view text) const;
  // `text` without `afterCaret` at its start, likewise.
  std::string strippingAfter(std::string_view text) const;

  friend bool operator==(const PaintedPreedit&, const PaintedPreedit&) = default;
};

}  // namespace brevanto
