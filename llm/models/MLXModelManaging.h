#pragma once

// What the back-end choice, its status rows and the front ends use of the
// process's one local model manager. The manager itself (loading, lifetime,
// generation, scoring) implements this; tests use small fakes.

#include <string>

#include "core/llm/LLMProviderAvailability.h"

namespace brevanto::llm {

class MLXModelManaging {
 public:
  virtual ~MLXModelManaging() = default;

  // False exactly while the manager's last download or load failed; a model
  // that is not downloaded or not loaded yet still counts as usable. May wait
  // for the manager.
  virtual bool isUsable() = 0;
  // The Hugging Face repository id the manager serves, fixed when it is
  // built; answered without waiting.
  virtual std::string modelID() const = 0;
  // ready while loaded; else availableOnDemand when a complete snapshot is
  // on this machine, needsDownload(0) when not. Never fails.
  virtual LLMProviderAvailability availabilityProbe() = 0;
  // Loads the model when its files are already on this machine and
  // downloads nothing; whether a model is loaded afterwards. May take long.
  virtual bool warmLoadIfCached() { return false; }

 protected:
  MLXModelManaging() = default;
};

}  // namespace brevanto::llm
