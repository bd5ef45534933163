#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/context/RoundedFrame.h"

namespace brevanto {

// Identity of a text field from one read to the next: the application, its
// process, the element's accessibility role and subrole, and its frame. An
// absent value equals only an absent value.
struct FieldSignature {
  std::string bundleId;
  std::optional<std::int32_t> pid;
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  std::optional<RoundedFrame> roundedFrame;

  FieldSignature() = default;
  FieldSignature(std::string bundleId_, std::optional<std::int32_t> pid_,
                 std::optional<std::string> role_, std::optional<std::string> subrole_,
                 std::optional<RoundedFrame> roundedFrame_)
      : bundleId(std::move(bundleId_)),
        pid(pid_),
        role(std::move(role_)),
        subrole(std::move(subrole_)),
        roundedFrame(roundedFrame_) {}

  // Combines the five fields in order; an optional adds a presence marker
  // before its value.
  std::size_t hashValue() const;

  friend bool operator==(const FieldSignature&, const FieldSignature&) = default;
};

}  // namespace brevanto

template <>
struct std::hash<brevanto::FieldSignature> {
  std::size_t operator()(const brevanto::FieldSignature& signature) const {
    return signature.hashValue();
  }
};
