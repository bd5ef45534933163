#pragma once

#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>

namespace brevanto::tools {

// Where brevanto-model looks and what it downloads from.
struct ModelEnvironment {
  std::filesystem::path cacheDirectory;     // our writable model cache
  std::filesystem::path hubCache;           // read only
  std::filesystem::path documentsCache;     // read only
  std::string modelsBaseURL;                // the model download server
  // Draw the progress bar (a terminal); otherwise one line per 10 %.
  bool interactive = false;
};

// The environment of this user: the folders of MLXModelPaths, our catalogue.
ModelEnvironment systemModelEnvironment();

// brevanto-model's verbs (args without the program name and the global
// options): list; download ID; remove ID; load ID. ID is a preset
// ("light") or a repository identifier ("mlx-community/Qwen3.5-0.8B-4bit").
// Returns the exit status: 0 done, 1 failed, 2 a usage error.
int runModel(std::span<const std::string> args, const ModelEnvironment& environment, std::ostream& out,
             std::ostream& err);

extern const char* const kModelUsage;

}  // namespace brevanto::tools
