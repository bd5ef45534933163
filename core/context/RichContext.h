#pragma once

#include <string>

#include "core/context/PaintedPreedit.h"

namespace brevanto {

// Text around the caret and the surrounding window text, for model prompts.
struct RichContext {
  std::string before;
  std::string after;
  std::string surrounding;

  RichContext() = default;
  RichContext(std::string before_, std::string after_, std::string surrounding_)
      : before(std::move(before_)),
        after(std::move(after_)),
        surrounding(std::move(surrounding_)) {}

  // The painted marked text removed from the end of `before` and the start
  // of `after`; `surrounding` stays as it is.
  RichContext stripping(const PaintedPreedit& painted) const;

  friend bool operator==(const RichContext&, const RichContext&) = default;
};

}  // namespace brevanto
