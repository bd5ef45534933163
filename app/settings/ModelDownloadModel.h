#pragma once

// The local model's download control on the model tab: an icon and a
// sentence for the model's state, a progress bar while it downloads, the
// one button the state offers (download, load, cancel, unload), and where
// the weights come from or that a copy is already on this machine. It
// follows the engine's local model (its download state) and keeps one value
// of its own: whether the last look found a copy here. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/environment/DeveloperMode.h"
#include "app/settings/ModelLink.h"
#include "llm/models/MLXModelState.h"

namespace brevanto::settings {

class ModelDownloadModel {
 public:
  enum class Icon { downloading, failed, absent, busy, ready };
  enum class Action { none, download, load, cancel, unload };

  // What one state shows; pure, for the table of states.
  struct Row {
    Icon icon = Icon::absent;
    std::string sentence;
    Action action = Action::none;
    bool prominent = false;
    bool showsProgress = false;
    double fraction = 0.0;
    friend bool operator==(const Row&, const Row&) = default;
  };
  static Row row(const llm::MLXModelState& state, std::optional<bool> localCacheHit, bool developerMode);
  static std::string sourceLine(std::optional<bool> localCacheHit, bool developerMode);
  static std::string_view actionLabel(Action action);
  // fraction × 100, cut towards zero.
  static int percent(double fraction);

  ModelDownloadModel(ModelLink& link, DeveloperMode& developerMode, std::function<void()> changed);

  const llm::MLXModelState& state() const noexcept { return state_; }
  std::optional<bool> localCacheHit() const noexcept { return localCacheHit_; }
  Row row() const { return row(state_, localCacheHit_, developerMode_.isOn()); }
  std::string sourceLine() const { return sourceLine(localCacheHit_, developerMode_.isOn()); }

  // The engine's state, from the page's refresh or the download signal.
  void setState(const llm::MLXModelState& state);
  // Looks again for a copy on this machine.
  void refreshLocalCacheHit();
  // The model preset changed: look again.
  void presetChanged() { refreshLocalCacheHit(); }
  // The row's button.
  void press();

 private:
  ModelLink& link_;
  DeveloperMode& developerMode_;
  std::function<void()> changed_;
  llm::MLXModelState state_ = llm::MLXModelState::unloaded();
  std::optional<bool> localCacheHit_;
};

}  // namespace brevanto::settings
