/*
 * Runs one chat turn at a time: rendering, encoding, generation and decoding share a single
 * container access, and the history grows only after they succeed.
 */
#include "llm/model/ChatSession.h"

namespace brevanto::llm {

ChatSession::ChatSession(std::shared_ptr<ModelContainer> container, std::optional<std::string> instructions,
                         std::vector<ChatMessage> history, GenerationParameters parameters, TemplateContext context)
    : container_(std::move(container)),
      instructions_(std::move(instructions)),
      history_(std::move(history)),
      parameters_(parameters),
      context_(std::move(context)) {}

std::string ChatSession::respond(const std::string& userText, std::stop_token stop) {
  std::string reply = container_->perform([&](LoadedModel& parts) {
    const std::string prompt = parts.chatTemplate.render(instructions_, history_, userText, context_);
    const auto ids = parts.tokenizer->encode(prompt);
    const auto result = generate(*parts.model, ids, parameters_, parts.stopTokens, stop);
    return parts.tokenizer->decode(result.tokens);
  });
  // Added only now because render() takes userText apart from the history; adding it earlier would
  // put it in the prompt twice. If perform() throws, the history stays as it was.
  history_.push_back({ChatRole::user, userText});
  history_.push_back({ChatRole::assistant, reply});
  return reply;
}

}  // namespace brevanto::llm
