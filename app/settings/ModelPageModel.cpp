/*
 * Holds what the model tab shows and turns the user's choices into calls on the link. Answers come
 * back through apply(), which replaces the stored state, drops the picks shown meanwhile, passes
 * the download state on and tells the observers. The getters work from that state and fall back to
 * defaults before the first one arrives. The endpoint editor and the download control share the
 * link and report back through callbacks set in the constructor.
 */
#include "app/settings/ModelPageModel.h"

#include "app/account/AccountRecords.h"
#include "core/llm/CharacterText.h"
#include "platform/LinuxWording.h"

namespace brevanto::settings {

const std::array<ModelPageModel::PreferenceOption, 6>& ModelPageModel::preferenceOptions() {
  using Preference = llm::LLMBackendPreference;
  static const std::array<PreferenceOption, 6> options = {{
      {Preference::automatic, "自动（推荐）"},
      {Preference::foundationModels, wording::systemModelOnlyOption.onLinux},
      {Preference::mlx, "仅本地模型"},
      {Preference::hosted, "Brevanto 云端模型"},
      {Preference::remote, "自定义远端"},
      {Preference::off, "不用模型（只用本机词库）"},
  }};
  return options;
}

ModelPageModel::ModelPageModel(SettingsContext& context) : context_(context), link_(context) {
  EndpointEditorModel::Page page;
  // The pointer leads into state_, so its contents change with the next apply(); the editor gets
  // null until a first state is there.
  page.state = [this]() -> const ModelAreaState* { return state_ ? &*state_ : nullptr; };
  page.apply = [this](const ModelLink::Answer& answer) { apply(answer); };
  page.refresh = [this](std::function<void()> then) { refresh(std::move(then)); };
  page.failureLine = [this](std::string_view message, std::string_view description) {
    return failureLine(message, description);
  };
  page.changed = [this] { changed(); };
  editor_ = std::make_unique<EndpointEditorModel>(link_, context.developerMode, std::move(page));
  download_ = std::make_unique<ModelDownloadModel>(link_, context.developerMode, [this] { changed(); });
  // Developer mode can outlive this page and keeps the observer. alive_ is the last member and so
  // the first destroyed, which makes the weak pointer expire before anything changed() uses is
  // gone.
  context.developerMode.observe([alive = std::weak_ptr<bool>(alive_), this](const bool&) {
    if (!alive.expired()) changed();
  });
}

void ModelPageModel::changed() {
  for (const auto& observer : observers_) observer();
}

std::vector<BackendStatusRow> ModelPageModel::rows() const {
  std::vector<BackendStatusRow> rows;
  if (!state_) return rows;
  const std::optional<std::string> resetDate =
      state_->resetsAt ? account::chineseDate(*state_->resetsAt) : std::nullopt;
  for (const llm::LLMBackendStatus& status : state_->statuses) {
    BackendStatusRow row;
    row.status = status;
    row.isActive = status.id == state_->activeBackend;
    row.developerMode = context_.developerMode.isOn();
    row.remoteModel = chartext::trimmed(state_->remoteModel);
    row.quotaResetDate = resetDate;
    rows.push_back(std::move(row));
  }
  return rows;
}

llm::LLMBackendPreference ModelPageModel::preference() const {
  // A pick still waiting for its answer wins over the stored value. With neither, the empty string
  // names no preference and the result is automatic.
  const std::string raw = chosenPreference_ ? *chosenPreference_ : state_ ? state_->preference : std::string();
  return llm::backendPreference(raw).value_or(llm::LLMBackendPreference::automatic);
}

llm::ModelPreset ModelPageModel::preset() const {
  const std::optional<llm::ModelPreset> stored = state_ ? llm::modelPreset(state_->modelPreset) : std::nullopt;
  return stored.value_or(llm::ModelPreset::light);
}

std::string ModelPageModel::memorySentence() const {
  const std::string_view memory = llm::approxMemoryDescription(preset());
  // Cuts the text at the first full-width bracket: "600 MB（x）" would give "600 MB". The search
  // matches the bracket's whole UTF-8 sequence, so no character is split.
  const std::size_t bracket = memory.find("（");
  const std::string_view size = bracket == std::string_view::npos ? memory : memory.substr(0, bracket);
  return std::string(wording::localModelMemoryHead.onLinux) + std::string(size) + "，闲下来会自动放掉。";
}

bool ModelPageModel::fallbackOnRateLimit() const {
  if (chosenFallback_) return *chosenFallback_;
  return state_ ? state_->fallbackOnRateLimit : false;
}

void ModelPageModel::apply(const ModelLink::Answer& answer) {
  if (!answer.state) return;
  if (answer.order != 0) {
    // If a save with order 4 has been applied, a refresh with order 3 that arrives late is
    // dropped. Engine answers carry 0 and skip the check.
    if (answer.order < stateOrder_) return;
    stateOrder_ = answer.order;
  }
  state_ = answer.state;
  chosenPreference_.reset();
  chosenFallback_.reset();
  download_->setState(state_->download);
  changed();
}

void ModelPageModel::appeared() {
  editor_->seed();
  refresh([this] {
    // The second probe goes straight to the link, after the account call has ended, and leaves
    // isLoading_ alone. The look for a local copy below waits for neither.
    link_.refreshAccount([this] { link_.refresh([this](ModelLink::Answer answer) { apply(answer); }); });
  });
  download_->refreshLocalCacheHit();
}

void ModelPageModel::refresh(std::function<void()> then) {
  // isLoading_ starts out true, so this is reached only when an earlier refresh ended without a
  // state; it brings the spinner back for the new try.
  if (!state_ && !isLoading_) {
    isLoading_ = true;
    changed();
  }
  link_.refresh([this, then = std::move(then)](ModelLink::Answer answer) {
    isLoading_ = false;
    apply(answer);
    // apply() returns without telling anyone when the answer failed or is out of date, but
    // isLoading_ has changed all the same.
    changed();
    if (then) then();
  });
}

void ModelPageModel::choosePreference(llm::LLMBackendPreference preference) {
  chosenPreference_ = std::string(llm::rawValue(preference));
  changed();
  link_.setPreference(*chosenPreference_, [this](ModelLink::Answer answer) {
    apply(answer);
    // Runs after a failed change too; the state it brings then replaces the pick with what is
    // really stored.
    refresh();
  });
}

void ModelPageModel::choosePreset(llm::ModelPreset preset) {
  link_.setModelPreset(std::string(llm::rawValue(preset)), [this](ModelLink::Answer answer) {
    // Read just before apply(), so only a preset that really changed starts a new look for a copy.
    const llm::ModelPreset before = this->preset();
    apply(answer);
    if (this->preset() != before) download_->presetChanged();
    refresh();
  });
}

void ModelPageModel::setFallbackOnRateLimit(bool enabled) {
  chosenFallback_ = enabled;
  changed();
  link_.setFallbackOnRateLimit(enabled, [this](ModelLink::Answer answer) { apply(answer); });
}

std::string ModelPageModel::failureLine(std::string_view message, std::string_view description) const {
  std::string line(message);
  if (context_.developerMode.isOn()) line.append("（").append(description).append("）");
  return line;
}

}  // namespace brevanto::settings
