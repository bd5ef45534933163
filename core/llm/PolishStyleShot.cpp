/*
 * Converts a shot to JSON and back; the reader checks both texts before a record exists, so
 * callers get a complete shot or an exception.
 */
#include "core/llm/PolishStyleShot.h"

#include <nlohmann/json.hpp>

namespace brevanto {

nlohmann::json toJson(const PolishStyleShot& shot) {
  return nlohmann::json{{"user", shot.user}, {"assistant", shot.assistant}};
}

PolishStyleShot polishStyleShotFromJson(const nlohmann::json& value) {
  if (!value.is_object()) throw PolishShotDecodeError("a polish shot is not a JSON object");
  auto text = [&](const char* key) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) {
      throw PolishShotDecodeError(std::string("a polish shot lacks the text \"") + key + "\"");
    }
    return it->get<std::string>();
  };
  // Braces evaluate left to right, so a record lacking both texts is reported for "user".
  return PolishStyleShot{text("user"), text("assistant")};
}

}  // namespace brevanto
