#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace brevanto {

// One example pair of a polish prompt: the source sentence, framed as the
// polish styles frame it, and the rewrite the model should answer with.
struct PolishStyleShot {
  std::string user;
  std::string assistant;

  friend bool operator==(const PolishStyleShot&, const PolishStyleShot&) = default;
};

// A JSON value that is not a shot record.
class PolishShotDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// {"user": ..., "assistant": ...}; other keys are ignored on reading.
nlohmann::json toJson(const PolishStyleShot& shot);
// Throws PolishShotDecodeError when a required key is missing, null or not a
// string.
PolishStyleShot polishStyleShotFromJson(const nlohmann::json& value);

}  // namespace brevanto
