#pragma once

// The chat framing of the Qwen models (ChatML), rendered as their chat
// templates render it for plain text turns: an optional system turn, the
// earlier turns, the new user turn and the opening of the assistant's. The
// Qwen2.5 template adds a default system text when none is given; the
// Qwen3 and Qwen3.5 templates add an empty think block when the template
// context sets "enable_thinking" to false.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::llm {

enum class ChatRole { user, assistant };

struct ChatMessage {
  ChatRole role = ChatRole::user;
  std::string text;
  bool operator==(const ChatMessage&) const = default;
};

// Values handed to the template besides the messages ({"enable_thinking": false}).
using TemplateContext = std::map<std::string, bool>;

class ChatTemplate {
 public:
  // Which framing a model's tokenizer_config.json asks for, read from its
  // "chat_template" text; a config without one frames as Qwen3 does.
  static ChatTemplate fromTokenizerConfig(const std::filesystem::path& folder);
  static ChatTemplate fromTemplateText(const std::string& chatTemplate);

  std::string render(const std::optional<std::string>& instructions, const std::vector<ChatMessage>& history,
                     const std::string& userText, const TemplateContext& context) const;

  bool hasThinkingSwitch() const noexcept { return thinkingSwitch_; }
  const std::optional<std::string>& defaultSystem() const noexcept { return defaultSystem_; }

 private:
  bool thinkingSwitch_ = true;
  std::optional<std::string> defaultSystem_;
};

}  // namespace brevanto::llm
