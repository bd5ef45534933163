/*
 * Assembles a ready model from a folder: load() gathers tokenizer, chat template, weights and
 * reply-ending ids in one LoadedModel, which the constructor moves behind the lock.
 */
#include "llm/model/ModelContainer.h"

namespace brevanto::llm {

std::shared_ptr<ModelContainer> ModelContainer::load(const std::filesystem::path& folder, const LoadOptions& options) {
  LoadedModel parts;
  parts.tokenizer = Tokenizer::load(folder);
  parts.chatTemplate = ChatTemplate::fromTokenizerConfig(folder);
  parts.model = TextModel::load(folder, options);
  for (std::int64_t id : parts.model->config().endTokenIds) parts.stopTokens.insert(static_cast<std::int32_t>(id));
  if (auto end = parts.tokenizer->endTokenId()) parts.stopTokens.insert(*end);
  // A tokenizer without this token adds nothing, and the set absorbs an id already present.
  if (auto turnEnd = parts.tokenizer->tokenToId("<|im_end|>")) parts.stopTokens.insert(*turnEnd);
  return std::make_shared<ModelContainer>(std::move(parts));
}

ModelContainer::ModelContainer(LoadedModel parts) : parts_(std::move(parts)) {}

}  // namespace brevanto::llm
