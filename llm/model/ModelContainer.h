#pragma once

// A loaded model and its tokenizer, reached only through perform(), which
// runs one caller at a time: generation, scoring and search on one model
// never interleave.

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "llm/model/ChatTemplate.h"
#include "llm/model/TextModel.h"
#include "llm/tokenizer/Tokenizer.h"
#include "platform/runtime/Actor.h"

namespace brevanto::llm {

struct LoadedModel {
  std::unique_ptr<TextModel> model;
  std::shared_ptr<const Tokenizer> tokenizer;
  ChatTemplate chatTemplate;
  // Ids that end a reply: the configuration's end tokens, the tokenizer's
  // end token and the ChatML turn end.
  std::set<std::int32_t> stopTokens;
};

class ModelContainer {
 public:
  // Reads config.json, the weights, tokenizer.json and tokenizer_config.json
  // of a model folder. `options.progress` receives the fraction of the
  // weight bytes read.
  static std::shared_ptr<ModelContainer> load(const std::filesystem::path& folder, const LoadOptions& options = {});
  explicit ModelContainer(LoadedModel parts);

  template <class F>
  auto perform(F&& fn) {
    return parts_.withLock([&](LoadedModel& parts) { return fn(parts); });
  }

 private:
  runtime::Actor<LoadedModel> parts_;
};

}  // namespace brevanto::llm
