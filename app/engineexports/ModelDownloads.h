#pragma once

// Getting the local model onto this machine and into memory, for the
// download control: one download at a time from the model server into the
// model cache (verified file by file), then a load of the weights; a cancel
// stops either and unloads. The state is the download's own while one runs,
// else the model manager's. Any thread.
//
// The server is the built-in one; BREVANTO_MODELS_BASE_URL names another
// (a mirror, or a test's loopback server).

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "llm/models/MLXModelManaging.h"
#include "llm/models/MLXModelState.h"
#include "platform/runtime/Task.h"

namespace brevanto::settings {

class ModelDownloads {
 public:
  // Told each new state, from the download's task or the caller's thread;
  // progress at most once per whole percent.
  using Listener = std::function<void(const llm::MLXModelState& state)>;

  ModelDownloads(std::shared_ptr<llm::MLXModelManaging> manager, Listener listener,
                 std::function<void()> afterReady = {});
  ~ModelDownloads();
  ModelDownloads(const ModelDownloads&) = delete;
  ModelDownloads& operator=(const ModelDownloads&) = delete;

  static std::string modelsBaseURL();

  llm::MLXModelState state();
  bool localCacheHit();
  // Nothing while one runs.
  void start();
  // Cancels a download or load, unloads a loaded model; then unloaded.
  void stop();

 private:
  void set(const llm::MLXModelState& state);
  void run(std::stop_token stop);

  std::shared_ptr<llm::MLXModelManaging> manager_;
  Listener listener_;
  std::function<void()> afterReady_;
  std::mutex mutex_;
  bool running_ = false;
  llm::MLXModelState state_ = llm::MLXModelState::unloaded();
  int lastPercent_ = -1;
  runtime::Task<void> task_;
};

}  // namespace brevanto::settings
