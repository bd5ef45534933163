/*
 * Runs a model download and the load that follows it as one background task, and tells a listener
 * of the states on the way. start() spawns run(), which reports through set(); stop() ends the
 * task and unloads. mutex_ guards running_, state_ and lastPercent_, and is released before the
 * manager or the listener is called. state() answers from state_ while running_ is true, otherwise
 * from the manager when its type allows.
 */
#include "app/engineexports/ModelDownloads.h"

#include <cstdlib>

#include "core/diagnostics/BrevantoLog.h"
#include "llm/download/BrevantoModelDownloader.h"
#include "llm/local/MLXModelManager.h"
#include "llm/models/MLXModelPaths.h"
#include "llm/models/ModelCatalog.h"
#include "platform/DurableFile.h"

namespace brevanto::settings {

ModelDownloads::ModelDownloads(std::shared_ptr<llm::MLXModelManaging> manager, Listener listener,
                               std::function<void()> afterReady)
    : manager_(std::move(manager)), listener_(std::move(listener)), afterReady_(std::move(afterReady)) {}

ModelDownloads::~ModelDownloads() { task_ = {}; }

std::string ModelDownloads::modelsBaseURL() {
  const char* override = std::getenv("BREVANTO_MODELS_BASE_URL");
  return override != nullptr && *override != '\0' ? std::string(override) : std::string(llm::ModelCatalog::baseURL);
}

llm::MLXModelState ModelDownloads::state() {
  {
    std::lock_guard lock(mutex_);
    if (running_) return state_;
  }
  if (auto* manager = dynamic_cast<llm::MLXModelManager*>(manager_.get())) return manager->state();
  // A manager of another type is not asked for a state here, so the last one kept by set() is
  // returned.
  std::lock_guard lock(mutex_);
  return state_;
}

bool ModelDownloads::localCacheHit() {
  if (auto* manager = dynamic_cast<llm::MLXModelManager*>(manager_.get())) return manager->wouldHitLocalCache();
  // Without the concrete manager, each availability except needsDownload counts as a hit.
  return manager_->availabilityProbe().kind != LLMProviderAvailability::Kind::needsDownload;
}

void ModelDownloads::set(const llm::MLXModelState& state) {
  {
    std::lock_guard lock(mutex_);
    if (state.kind == llm::MLXModelState::Kind::downloading) {
      // Truncated, so 0.452 and 0.458 both give 45, and the second is dropped before state_ or the
      // listener sees it.
      const int percent = static_cast<int>(state.fraction * 100.0);
      if (state_.kind == llm::MLXModelState::Kind::downloading && percent == lastPercent_) return;
      lastPercent_ = percent;
    }
    state_ = state;
  }
  // Called without the lock, so that a listener may call state(): one thread must not lock a
  // std::mutex twice.
  if (listener_) listener_(state);
}

void ModelDownloads::start() {
  {
    std::lock_guard lock(mutex_);
    if (running_) return;
    running_ = true;
    lastPercent_ = -1;
  }
  set(llm::MLXModelState::downloading(0.0));
  // The last task has ended (it cleared running_); its handle goes here.
  task_ = runtime::spawn([this](std::stop_token stop) { run(stop); });
}

void ModelDownloads::run(std::stop_token stop) {
  llm::MLXModelState finished = llm::MLXModelState::ready();
  try {
    llm::BrevantoModelDownloader downloader(llm::MLXModelPaths::huggingFaceHubCache(),
                                            llm::MLXModelPaths::documentsHuggingFaceCache());
    // The manager's own cache, so that its load finds what came down.
    const auto* manager = dynamic_cast<llm::MLXModelManager*>(manager_.get());
    const std::filesystem::path cache =
        manager != nullptr ? manager->cacheDirectory() : llm::MLXModelPaths::defaultCacheDirectory();
    (void)platform::ensurePrivateDirectory(cache);
    downloader.ensureModel(manager_->modelID(), modelsBaseURL(), cache,
                           [this](double fraction) { set(llm::MLXModelState::downloading(fraction)); });
    // A stopped run leaves here without clearing running_ or reporting a state; stop() does both
    // once the task has ended.
    if (stop.stop_requested()) return;
    set(llm::MLXModelState::loading());
    if (!manager_->warmLoadIfCached()) finished = llm::MLXModelState::failed("the weights did not load");
  } catch (const std::exception& error) {
    // An exception after a stop request counts as part of the cancel, not as a failed download.
    if (stop.stop_requested()) return;
    BrevantoLog::model().error("model download failed: %{public}s", error.what());
    finished = llm::MLXModelState::failed(error.what());
  }
  {
    std::lock_guard lock(mutex_);
    // Cleared before the final state goes out, so a listener that calls state() is already past
    // the running_ check.
    running_ = false;
  }
  set(finished);
  if (finished.kind == llm::MLXModelState::Kind::ready && afterReady_) afterReady_();
}

void ModelDownloads::stop() {
  task_ = {};  // cancels the transfer and waits for it
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  if (auto* manager = dynamic_cast<llm::MLXModelManager*>(manager_.get())) manager->unload();
  set(llm::MLXModelState::unloaded());
}

}  // namespace brevanto::settings
