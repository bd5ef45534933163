#pragma once

// The snapshot interface: how the local model manager and the speech model
// obtain a folder holding a model's configuration, tokenizer and weights.

#include <filesystem>
#include <functional>
#include <string>

namespace brevanto::llm {

// Takes the fraction done (nominally 0 to 1, not clamped); any thread.
using DownloadProgress = std::function<void(double)>;

class Downloader {
 public:
  virtual ~Downloader() = default;

  // A folder ready for the runtime: a local snapshot reused as it is, or one
  // just downloaded and verified. Blocks the calling task; a stop request
  // of that task ends a transfer with the transport's cancellation error.
  virtual std::filesystem::path ensureModel(const std::string& id, const std::string& modelsBaseURL,
                                            const std::filesystem::path& cacheDirectory,
                                            const DownloadProgress& progress) = 0;
  // Whether ensureModel would reuse a local snapshot. Quick, file system
  // only, any thread, never throws.
  virtual bool hasLocalModel(const std::string& id, const std::filesystem::path& cacheDirectory) const = 0;

 protected:
  Downloader() = default;
  Downloader(const Downloader&) = default;
  Downloader& operator=(const Downloader&) = default;
};

}  // namespace brevanto::llm
