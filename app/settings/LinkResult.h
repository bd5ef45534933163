#pragma once

// What an engine call of a page's link ends with: the value, or the
// failure's description (the store's or the bus's message), which pages
// show only in developer mode.

#include <optional>
#include <string>
#include <utility>

namespace brevanto::settings {

// The value of a call that returns nothing.
struct Done {};

template <class T>
struct LinkResult {
  std::optional<T> value;
  std::string error;

  static LinkResult success(T v) { return LinkResult{std::move(v), {}}; }
  static LinkResult failure(std::string description) {
    return LinkResult{std::nullopt, std::move(description)};
  }
  bool ok() const noexcept { return value.has_value(); }
};

}  // namespace brevanto::settings
