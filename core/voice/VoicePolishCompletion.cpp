/*
 * Turns a reply body into text in two stages: the shape of the whole JSON is checked, then the
 * first choice is judged. Shape errors leave as the JSON library's exceptions and unusable content
 * as VoiceError, so a caller can tell them apart.
 */
#include "core/voice/VoicePolishCompletion.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "core/voice/VoiceTypes.h"
#include "platform/JsonLimits.h"
#include "platform/Text.h"

namespace brevanto::VoicePolishCompletion {
namespace {

using nlohmann::json;

// An optional text member: absent and null read as nothing, another type is
// a decoding error.
std::optional<std::string> optionalText(const json& object, const char* key) {
  // find() also returns end() on a value that is no object, so callers check is_object() first;
  // otherwise a wrong type would read as absent.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string decode(std::string_view body) {
  if (!platform::jsonNestingWithin(body)) throw json::parse_error::create(101, 0, "reply nests too deeply", nullptr);
  const json reply = json::parse(body);
  const json& choices = reply.at("choices");
  // size() of null is 0, so without this check a null "choices" would skip the loop and end as
  // emptyContent.
  if (!choices.is_array()) throw json::type_error::create(302, "\"choices\" is not an array", &choices);
  // Every choice must have the reply's shape, though only the first is read.
  std::optional<std::string> content;
  std::optional<std::string> finishReason;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const json& choice = choices[i];
    if (!choice.is_object()) throw json::type_error::create(302, "a choice is not an object", &choice);
    std::optional<std::string> choiceContent;
    if (const auto message = choice.find("message"); message != choice.end() && !message->is_null()) {
      if (!message->is_object()) throw json::type_error::create(302, "\"message\" is not an object", &*message);
      // Read only for its type: a numeric role throws, a valid one is dropped.
      optionalText(*message, "role");
      choiceContent = optionalText(*message, "content");
    }
    std::optional<std::string> choiceFinish = optionalText(choice, "finish_reason");
    if (i == 0) {
      content = std::move(choiceContent);
      finishReason = std::move(choiceFinish);
    }
  }
  // An empty "choices" array ends here too.
  if (!content) throw VoiceError::backendFailed("emptyContent");
  const std::string_view trimmed = platform::trimWhitespace(*content);
  if (trimmed.empty()) throw VoiceError::backendFailed("emptyContent");
  // A missing reason passes. Text that stopped with "length" is refused, but blank text has
  // already been reported as emptyContent, whatever the reason.
  if (finishReason && *finishReason != "stop") throw VoiceError::backendFailed("incompletePolish");
  return std::string(trimmed);
}

}  // namespace brevanto::VoicePolishCompletion
