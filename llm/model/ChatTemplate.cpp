/*
 * Turns chat turns into prompt text with a fixed turn layout. The model's own template is not
 * executed, only searched for two substrings, which decide whether a default system text and a
 * thinking switch apply. A template object is first made from text or a model folder, and render()
 * then reads it without changing it.
 */
#include "llm/model/ChatTemplate.h"

#include <nlohmann/json.hpp>

#include "platform/JsonLimits.h"
#include "platform/SharedBytes.h"

namespace brevanto::llm {

namespace {
constexpr const char* qwen25DefaultSystem = "You are Qwen, created by Alibaba Cloud. You are a helpful assistant.";
}

// The default system text is matched exactly, so a template that words it differently gets none.
ChatTemplate ChatTemplate::fromTemplateText(const std::string& chatTemplate) {
  ChatTemplate result;
  result.thinkingSwitch_ = chatTemplate.find("enable_thinking") != std::string::npos;
  if (chatTemplate.find(qwen25DefaultSystem) != std::string::npos) result.defaultSystem_ = qwen25DefaultSystem;
  return result;
}

ChatTemplate ChatTemplate::fromTokenizerConfig(const std::filesystem::path& folder) {
  // Files of a model folder anyone may have filled: regular files of a
  // size a tokenizer configuration or template can have.
  constexpr std::size_t maxFileBytes = 64u * 1024 * 1024;
  // With an error code, exists() does not throw: a path that cannot be checked counts as absent.
  std::error_code error;
  const auto path = folder / "tokenizer_config.json";
  if (!std::filesystem::exists(path, error)) return ChatTemplate();
  const auto json = platform::parseBoundedJson<nlohmann::json>(platform::readRegularTextFile(path, maxFileBytes));
  // A chat_template that is missing or not a string, such as a list of templates, falls through to
  // the separate file.
  if (json.is_object() && json.contains("chat_template") && json["chat_template"].is_string()) {
    return fromTemplateText(json["chat_template"].get<std::string>());
  }
  // Newer snapshots keep the template in a file of its own.
  const auto jinja = folder / "chat_template.jinja";
  if (std::filesystem::exists(jinja, error)) {
    return fromTemplateText(platform::readRegularTextFile(jinja, maxFileBytes));
  }
  return ChatTemplate();
}

std::string ChatTemplate::render(const std::optional<std::string>& instructions,
                                 const std::vector<ChatMessage>& history, const std::string& userText,
                                 const TemplateContext& context) const {
  std::string out;
  // Given instructions replace the default even when they are an empty string, which still writes
  // a system turn; only an absent value falls back.
  const std::optional<std::string>& system = instructions ? instructions : defaultSystem_;
  if (system) out += "<|im_start|>system\n" + *system + "<|im_end|>\n";
  for (const auto& message : history) {
    out += message.role == ChatRole::user ? "<|im_start|>user\n" : "<|im_start|>assistant\n";
    out += message.text + "<|im_end|>\n";
  }
  out += "<|im_start|>user\n" + userText + "<|im_end|>\n";
  // This turn is left open so that the model's continuation is the reply.
  out += "<|im_start|>assistant\n";
  const auto thinking = context.find("enable_thinking");
  // An already closed, empty thinking block makes the model start at the answer. It needs a
  // template that mentions the switch and a context value of false; a missing key or true adds
  // nothing.
  if (thinkingSwitch_ && thinking != context.end() && !thinking->second) out += "<think>\n\n</think>\n\n";
  return out;
}

}  // namespace brevanto::llm
