#pragma once

// One chat over a model container: instructions, earlier turns, generation
// parameters and the template's extra context. respond() renders the turns
// as the model's chat template does, generates the reply and adds both
// turns to the history.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "llm/model/ChatTemplate.h"
#include "llm/model/Generation.h"
#include "llm/model/ModelContainer.h"

namespace brevanto::llm {

class ChatSession {
 public:
  ChatSession(std::shared_ptr<ModelContainer> container, std::optional<std::string> instructions = std::nullopt,
              std::vector<ChatMessage> history = {}, GenerationParameters parameters = {},
              TemplateContext context = {});

  std::string respond(const std::string& userText, std::stop_token stop = {});
  const std::vector<ChatMessage>& history() const noexcept { return history_; }

 private:
  std::shared_ptr<ModelContainer> container_;
  std::optional<std::string> instructions_;
  std::vector<ChatMessage> history_;
  GenerationParameters parameters_;
  TemplateContext context_;
};

}  // namespace brevanto::llm
