#pragma once

// The model tab: which back-end to use (six choices), one status row per
// back-end, the custom endpoint editor, the local model (its preset in
// developer mode, its memory need, its download control) and the switch
// that lets a rate-limited system model give way to the local one. Every
// change goes to the back-ends through the model link; then every back-end
// is probed again so the rows show the effect. Rows already shown stay
// while a later probe runs; the spinner shows only before the first.
// Main thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/AvailabilityCopy.h"
#include "app/settings/EndpointEditorModel.h"
#include "app/settings/ModelDownloadModel.h"
#include "app/settings/ModelLink.h"
#include "app/settings/SettingsContext.h"
#include "llm/backend/LLMBackendPreference.h"
#include "llm/models/ModelPreset.h"
#include "platform/LinuxWording.h"

namespace brevanto::settings {

class ModelPageModel {
 public:
  static constexpr std::string_view chooseHeader = "用哪个模型";
  static constexpr std::string_view endpointHeader = "自定义远端";
  static constexpr std::string_view localHeader = "本地模型";
  static constexpr std::string_view fallbackHeader = wording::rateLimitHeader.onLinux;
  static constexpr std::string_view pickerLabel = "使用";
  static constexpr std::string_view autoExplanation = wording::automaticExplanation.onLinux;
  static constexpr std::string_view presetPickerLabel = "质量预设";
  static constexpr std::string_view fallbackLabel = "限流时改用本地模型";
  static constexpr std::string_view fallbackExplanation = wording::rateLimitExplanation.onLinux;

  struct PreferenceOption {
    llm::LLMBackendPreference preference;
    std::string_view label;
  };
  static const std::array<PreferenceOption, 6>& preferenceOptions();

  explicit ModelPageModel(SettingsContext& context);
  ModelPageModel(const ModelPageModel&) = delete;
  ModelPageModel& operator=(const ModelPageModel&) = delete;

  // Told after every change of what the page shows.
  void observe(std::function<void()> changed) { observers_.push_back(std::move(changed)); }

  bool isLoading() const noexcept { return isLoading_; }
  std::vector<BackendStatusRow> rows() const;
  // The stored preference; anything that is not one of the six is auto.
  llm::LLMBackendPreference preference() const;
  bool showsPresetPicker() const { return context_.developerMode.isOn(); }
  llm::ModelPreset preset() const;
  // "模型跑在你自己的电脑上…用的时候占内存约 600–750 MB，闲下来会自动放掉。"
  std::string memorySentence() const;
  bool fallbackOnRateLimit() const;
  const std::optional<ModelAreaState>& state() const noexcept { return state_; }

  // The page came on screen: fills the editor, probes and reads the active
  // back-end's status, then has the account read again and probes once
  // more (the rows stay while it runs).
  void appeared();
  void choosePreference(llm::LLMBackendPreference preference);
  void choosePreset(llm::ModelPreset preset);
  void setFallbackOnRateLimit(bool enabled);
  // Probes every back-end and reads the active one's status; `then` after.
  void refresh(std::function<void()> then = {});
  // The message, in developer mode followed by "（" description "）".
  std::string failureLine(std::string_view message, std::string_view description) const;

  EndpointEditorModel& editor() noexcept { return *editor_; }
  ModelDownloadModel& download() noexcept { return *download_; }
  ModelLink& link() noexcept { return link_; }

 private:
  void apply(const ModelLink::Answer& answer);
  void changed();

  SettingsContext& context_;
  ModelLink link_;
  bool isLoading_ = true;
  std::optional<ModelAreaState> state_;
  // The order of the local answer state_ came from: a later answer of an
  // earlier call (a refresh that read before a save) would show an old state.
  std::uint64_t stateOrder_ = 0;
  // What the picker shows until the next state arrives.
  std::optional<std::string> chosenPreference_;
  std::optional<bool> chosenFallback_;
  std::vector<std::function<void()>> observers_;
  std::unique_ptr<EndpointEditorModel> editor_;
  std::unique_ptr<ModelDownloadModel> download_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brevanto::settings
