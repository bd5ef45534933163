#pragma once

// The JSON records of the OpenAI-compatible chat-completions protocol and of
// the hosted relay's ranking call. Decoding follows one rule: required keys
// must be present with the right JSON type, optional keys that are missing
// or null read as absent, a key of the wrong type makes the record
// undecodable, and keys the record does not name are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::remote {

struct ChatCompletionRequest {
  struct Message {
    std::string role;  // "system", "user" or "assistant"
    std::string content;
    bool operator==(const Message&) const = default;
  };

  std::string model;
  std::vector<Message> messages;
  double temperature = 0;
  std::int64_t maxTokens = 0;
  bool stream = false;
  std::optional<std::string> reasoningEffort;  // left out of the JSON when absent

  // Compact JSON; nothing when a text is not UTF-8.
  std::optional<std::string> encode() const;
  static std::optional<ChatCompletionRequest> decode(std::string_view json);

  bool operator==(const ChatCompletionRequest&) const = default;
};

struct ChatCompletionResponse {
  struct Choice {
    struct Message {
      std::optional<std::string> role;
      std::optional<std::string> content;
      bool operator==(const Message&) const = default;
    };
    std::optional<Message> message;
    bool operator==(const Choice&) const = default;
  };

  std::optional<std::vector<Choice>> choices;

  static std::optional<ChatCompletionResponse> decode(std::string_view json);
  // The first choice's content, trimmed; nothing when missing or blank.
  std::optional<std::string> content() const;

  bool operator==(const ChatCompletionResponse&) const = default;
};

// {"error": {"message", "type", "code"}} or {"error": "text"}.
struct ChatCompletionErrorBody {
  std::optional<std::string> message;
  std::optional<std::string> type;
  std::optional<std::string> code;

  // Fails only when the body is not a JSON object.
  static std::optional<ChatCompletionErrorBody> decode(std::string_view json);
  // The trimmed message, cut to 200 characters and "…"; nothing when blank.
  std::optional<std::string> displayMessage() const;
  bool isModelNotFound() const;

  bool operator==(const ChatCompletionErrorBody&) const = default;
};

struct RuvoRankRequest {
  std::string preceding;
  std::string following;
  std::string pinyin;
  std::vector<std::string> candidates;

  std::optional<std::string> encode() const;
  bool operator==(const RuvoRankRequest&) const = default;
};

struct RuvoRankResponse {
  std::int64_t index = 0;  // counted from 0
  std::optional<std::vector<double>> probabilities;
  std::optional<double> confidence;

  static std::optional<RuvoRankResponse> decode(std::string_view json);
  bool operator==(const RuvoRankResponse&) const = default;
};

}  // namespace brevanto::remote
