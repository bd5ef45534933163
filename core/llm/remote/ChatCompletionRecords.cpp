/*
 * Converts the remote records to and from JSON text and picks the usable text out of replies and
 * errors. A decoder parses, requires an object, and tests the type of a member before reading it,
 * so a mismatch gives nothing instead of an exception. Optional members share one flag, which the
 * decoder checks before it returns. The error body is read more loosely, because part of an error
 * message is still worth showing.
 */
#include "core/llm/remote/ChatCompletionRecords.h"

#include <nlohmann/json.hpp>

#include "core/llm/CharacterText.h"
#include "platform/JsonLimits.h"
#include "platform/Text.h"

namespace brevanto::remote {
namespace {

using nlohmann::json;

constexpr std::size_t kDisplayMessageMaxChars = 200;

json parse(std::string_view text) { return platform::parseBoundedJson<json>(text); }

// nlohmann throws when a string is not valid UTF-8; here that becomes an empty result, which both
// encoders pass on.
std::optional<std::string> dump(const json& value) {
  try {
    return value.dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// An optional member: absent when missing or null; `ok` turns false when it
// holds another JSON type than `is` accepts.
const json* optionalMember(const json& object, const char* key, bool (json::*is)() const noexcept, bool& ok) {
  // The result points into object and lasts only as long as it does. A null pointer means absent
  // or wrong type, and only ok tells which. ok is never set back to true, so one flag can serve a
  // row of calls.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!((*it).*is)()) {
    ok = false;
    return nullptr;
  }
  return &*it;
}

std::optional<std::string> optionalText(const json& object, const char* key, bool& ok) {
  const json* value = optionalMember(object, key, &json::is_string, ok);
  return value ? std::optional(value->get<std::string>()) : std::nullopt;
}

}  // namespace

std::optional<std::string> ChatCompletionRequest::encode() const {
  json body = json::object();
  body["model"] = model;
  json list = json::array();
  // nlohmann reads a list of string-and-value pairs as an object, so each message becomes {"role":
  // ..., "content": ...}.
  for (const Message& message : messages) list.push_back({{"role", message.role}, {"content", message.content}});
  body["messages"] = std::move(list);
  body["temperature"] = temperature;
  body["max_tokens"] = maxTokens;
  body["stream"] = stream;
  if (reasoningEffort) body["reasoning_effort"] = *reasoningEffort;
  return dump(body);
}

std::optional<ChatCompletionRequest> ChatCompletionRequest::decode(std::string_view text) {
  const json body = parse(text);
  if (!body.is_object()) return std::nullopt;
  const auto model = body.find("model");
  const auto messages = body.find("messages");
  const auto temperature = body.find("temperature");
  const auto maxTokens = body.find("max_tokens");
  const auto stream = body.find("stream");
  // is_number also takes integers, so a temperature of 0 decodes, while a max_tokens of 256.0 is a
  // float and fails.
  if (model == body.end() || !model->is_string() || messages == body.end() || !messages->is_array() ||
      temperature == body.end() || !temperature->is_number() || maxTokens == body.end() ||
      !maxTokens->is_number_integer() || stream == body.end() || !stream->is_boolean()) {
    return std::nullopt;
  }
  ChatCompletionRequest out;
  out.model = model->get<std::string>();
  for (const json& message : *messages) {
    if (!message.is_object()) return std::nullopt;
    const auto role = message.find("role");
    const auto content = message.find("content");
    if (role == message.end() || !role->is_string() || content == message.end() || !content->is_string()) {
      return std::nullopt;
    }
    out.messages.push_back({role->get<std::string>(), content->get<std::string>()});
  }
  out.temperature = temperature->get<double>();
  // Non-negative integers are parsed as unsigned, and one above INT64_MAX would turn negative in
  // the signed read below. 9223372036854775807 passes; one more is refused.
  if (maxTokens->is_number_unsigned() && maxTokens->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  out.maxTokens = maxTokens->get<std::int64_t>();
  out.stream = stream->get<bool>();
  bool ok = true;
  out.reasoningEffort = optionalText(body, "reasoning_effort", ok);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<ChatCompletionResponse> ChatCompletionResponse::decode(std::string_view text) {
  const json body = parse(text);
  if (!body.is_object()) return std::nullopt;
  bool ok = true;
  ChatCompletionResponse out;
  // A missing list stays absent and an empty array becomes a present, empty list. content() gives
  // nothing for either.
  if (const json* choices = optionalMember(body, "choices", &json::is_array, ok)) {
    out.choices.emplace();
    for (const json& choice : *choices) {
      // Elements get no leniency for null: a null choice fails the whole response.
      if (!choice.is_object()) return std::nullopt;
      Choice decoded;
      // A wrong type in here only clears ok. The loop goes on, and the check after it rejects the
      // response. A choice without a message is kept, so the later ones hold their positions.
      if (const json* message = optionalMember(choice, "message", &json::is_object, ok)) {
        Choice::Message m;
        m.role = optionalText(*message, "role", ok);
        m.content = optionalText(*message, "content", ok);
        decoded.message = std::move(m);
      }
      out.choices->push_back(std::move(decoded));
    }
  }
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> ChatCompletionResponse::content() const {
  // Only the first choice counts; when it has no text, the later ones are not tried.
  if (!choices || choices->empty()) return std::nullopt;
  const Choice& first = choices->front();
  if (!first.message || !first.message->content) return std::nullopt;
  std::string text(chartext::trimmed(*first.message->content));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<ChatCompletionErrorBody> ChatCompletionErrorBody::decode(std::string_view text) {
  const json body = parse(text);
  if (!body.is_object()) return std::nullopt;
  ChatCompletionErrorBody out;
  const auto error = body.find("error");
  // An object without "error" still decodes, with every field absent. So does one whose "error" is
  // null, a number or an array.
  if (error == body.end()) return out;
  if (error->is_object()) {
    // Each detail on its own: a numeric "code" leaves only that field absent.
    const auto field = [&](const char* key) -> std::optional<std::string> {
      const auto it = error->find(key);
      if (it == error->end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    out.message = field("message");
    out.type = field("type");
    out.code = field("code");
  } else if (error->is_string()) {
    out.message = error->get<std::string>();
  }
  return out;
}

std::optional<std::string> ChatCompletionErrorBody::displayMessage() const {
  if (!message) return std::nullopt;
  std::string text(chartext::trimmed(*message));
  if (text.empty()) return std::nullopt;
  // Counted after trimming. 200 characters pass unchanged; 201 become the first 200 and the
  // ellipsis.
  if (chartext::count(text) > kDisplayMessageMaxChars) {
    text = std::string(chartext::prefix(text, kDisplayMessageMaxChars)) + "…";
  }
  return text;
}

bool ChatCompletionErrorBody::isModelNotFound() const {
  // Either field may carry the marker. An absent optional is unequal to the text, so a body
  // without details gives false.
  return type == "model_not_found" || code == "model_not_found";
}

std::optional<std::string> RuvoRankRequest::encode() const {
  return dump(json{{"preceding", preceding}, {"following", following}, {"pinyin", pinyin}, {"candidates", candidates}});
}

std::optional<RuvoRankResponse> RuvoRankResponse::decode(std::string_view text) {
  const json body = parse(text);
  if (!body.is_object()) return std::nullopt;
  const auto index = body.find("index");
  // Only the type and the upper limit of int64 are tested. The record does not know how many
  // candidates were sent, and -1 decodes as -1.
  if (index == body.end() || !index->is_number_integer()) return std::nullopt;
  if (index->is_number_unsigned() && index->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  RuvoRankResponse out;
  out.index = index->get<std::int64_t>();
  bool ok = true;
  if (const json* probabilities = optionalMember(body, "probabilities", &json::is_array, ok)) {
    // Created before the loop, so an empty array reads as present but empty. One element that is
    // not a number fails the whole record.
    out.probabilities.emplace();
    for (const json& p : *probabilities) {
      if (!p.is_number()) return std::nullopt;
      out.probabilities->push_back(p.get<double>());
    }
  }
  if (const json* confidence = optionalMember(body, "confidence", &json::is_number, ok)) {
    out.confidence = confidence->get<double>();
  }
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace brevanto::remote
