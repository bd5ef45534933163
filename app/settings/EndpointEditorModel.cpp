/*
 * Keeps the editor's fields as a local copy: seed(), switchTo() and remove() fill them from a
 * saved profile, save() and test() send them to the link. The saved profiles live in the page's
 * state, so whether the editor holds a saved profile or a draft follows from looking editingID_ up
 * there. An answer from a save, switch or delete is applied to the page before the profile list is
 * read again. seed() has to finish first, as hasSeeded_ enables the fields and buttons.
 */
#include "app/settings/EndpointEditorModel.h"

#include "core/llm/remote/RemoteLLMProfile.h"
#include "platform/Uuid.h"

namespace brevanto::settings {
namespace {

std::string freshID() { return platform::Uuid::random().text(); }

// A saved profile's label in the picker: its trimmed name, else its host
// when configured, else "新配置".
std::string labelOf(const ProfileFields& fields) {
  remote::RemoteLLMProfile profile;
  profile.name = fields.name;
  profile.config = {fields.baseURL, fields.model, {}};
  return profile.displayName();
}

}  // namespace

EndpointEditorModel::EndpointEditorModel(ModelLink& link, DeveloperMode& developerMode, Page page)
    : link_(link), developerMode_(developerMode), page_(std::move(page)), editingID_(freshID()) {}

bool EndpointEditorModel::showsPicker() const {
  const ModelAreaState* state = page_.state();
  return state != nullptr && !state->profiles.empty();
}

bool EndpointEditorModel::isEditingSavedProfile() const {
  const ModelAreaState* state = page_.state();
  if (state == nullptr) return false;
  for (const ProfileFields& profile : state->profiles) {
    if (profile.id == editingID_) return true;
  }
  return false;
}

// A draft has no entry in the saved list, so one is appended under its id and the picker has an
// option to show as current. Two saved profiles and a draft give three options.
std::vector<EndpointEditorModel::PickerOption> EndpointEditorModel::pickerOptions() const {
  std::vector<PickerOption> options;
  if (const ModelAreaState* state = page_.state()) {
    for (const ProfileFields& profile : state->profiles) options.push_back({profile.id, labelOf(profile)});
  }
  if (!isEditingSavedProfile()) options.push_back({editingID_, std::string(draftOption)});
  return options;
}

std::string_view EndpointEditorModel::keyPrompt() const { return showsForgetKey() ? storedKeyPrompt : apiKeyPrompt; }

bool EndpointEditorModel::showsForgetKey() const { return hasStoredKey_ && !keyTouched_ && isEditingSavedProfile(); }

// An empty key marked as touched is what save() sends as a removal, so both assignments must come
// before it.
void EndpointEditorModel::forgetStoredKey() {
  if (!showsForgetKey()) return;
  apiKey_.clear();
  keyTouched_ = true;
  save();
}

void EndpointEditorModel::setAPIKey(std::string text) {
  apiKey_ = std::move(text);
  keyTouched_ = true;
}

std::optional<std::string> EndpointEditorModel::activeProfileID() const {
  const ModelAreaState* state = page_.state();
  if (state == nullptr || state->profiles.empty()) return std::nullopt;
  for (const ProfileFields& profile : state->profiles) {
    if (profile.id == state->activeProfileID) return profile.id;
  }
  return state->profiles.front().id;
}

void EndpointEditorModel::seed(std::function<void()> then) {
  // The second flag covers the time between the call and its replies, when hasSeeded_ is still
  // false.
  if (hasSeeded_ || seeding_) return;
  seeding_ = true;
  // The profiles come with the page's first state.
  page_.refresh([this, alive = std::weak_ptr<bool>(alive_), then = std::move(then)]() mutable {
    if (alive.expired()) return;
    const auto finish = [this, then = std::move(then)] {
      hasSeeded_ = true;
      seeding_ = false;
      page_.changed();
      if (then) then();
    };
    if (const std::optional<std::string> id = activeProfileID()) {
      loadIntoEditor(*id, finish);
    } else {
      finish();
    }
  });
}

void EndpointEditorModel::loadIntoEditor(const std::string& id, std::function<void()> then) {
  // A missing profile leaves the fields and editingID_ as they were, but then still runs, so
  // seed() does not stay unfinished over it.
  link_.profileForEditing(id, [this, then = std::move(then)](std::optional<ProfileFields> profile) {
    if (profile) {
      editingID_ = profile->id;
      name_ = profile->name;
      baseURL_ = profile->baseURL;
      model_ = profile->model;
      apiKey_.clear();
      keyTouched_ = false;
      hasStoredKey_ = profile->hasStoredKey;
      draftReasoningRejected_ = profile->reasoningEffortRejected;
    }
    page_.changed();
    if (then) then();
  });
}

void EndpointEditorModel::switchTo(const std::string& id) {
  link_.switchProfile(id, [this, id](ModelLink::Answer answer) {
    page_.apply(answer);
    loadIntoEditor(id, [this] {
      setStatus(std::nullopt);
      page_.changed();
      page_.refresh({});
    });
  });
}

void EndpointEditorModel::save() {
  const ProfileFields profile{editingID_, name_, baseURL_, model_, draftReasoningRejected_};
  link_.saveProfile(profile, KeyChange{keyTouched_, apiKey_}, [this](ModelLink::Answer answer) {
    // On failure the typed key and keyTouched_ stay, so another save sends the same change.
    if (!answer.state) {
      setStatus(page_.failureLine(saveFailed, answer.failure.value_or("")));
      page_.changed();
      return;
    }
    page_.apply(answer);
    // The key now lives in the store; the field no longer stands for a change.
    if (keyTouched_) hasStoredKey_ = !apiKey_.empty();
    apiKey_.clear();
    keyTouched_ = false;
    setStatus(std::string(savedLine));
    page_.changed();
    page_.refresh({});
  });
}

void EndpointEditorModel::test() {
  isTesting_ = true;
  page_.changed();
  // A draft's key counts as changed even when untouched, since its id is not among the saved
  // profiles; an empty field is then sent as an empty key.
  EndpointDraft draft{editingID_, baseURL_, model_, KeyChange{keyTouched_ || !isEditingSavedProfile(), apiKey_}};
  link_.testEndpoint(std::move(draft), testLimit, [this](remote::RemoteProbeResult result) {
    if (result.kind == remote::RemoteProbeResult::Kind::failure) {
      setStatus(result.message);
    } else if (!developerMode_.isOn()) {
      setStatus(std::string(connectedLine));
    } else {
      setStatus(std::string(connectedLine) + "（" + std::to_string(result.latencyMs) + " ms · 回复：" + result.reply +
                "）");
    }
    // Each branch above has set status_, so it can be dereferenced here; the notice becomes a
    // second line.
    if (result.notice) setStatus(*status_ + "\n" + *result.notice);
    isTesting_ = false;
    page_.changed();
  });
}

void EndpointEditorModel::setStatus(std::optional<std::string> line) {
  status_ = std::move(line);
  // Counts even when the text is the same, so two equal results in a row can be told apart.
  ++statusVersion_;
}

void EndpointEditorModel::newDraft() {
  editingID_ = freshID();
  name_.clear();
  baseURL_.clear();
  model_.clear();
  apiKey_.clear();
  keyTouched_ = false;
  draftReasoningRejected_ = false;
  setStatus(std::nullopt);
  page_.changed();
}

void EndpointEditorModel::remove() {
  link_.deleteProfile(editingID_, [this](ModelLink::Answer answer) {
    if (!answer.state) {
      setStatus(page_.failureLine(deleteFailed, answer.failure.value_or("")));
      page_.changed();
      return;
    }
    page_.apply(answer);
    const auto finish = [this] {
      setStatus(std::string(deletedLine));
      page_.changed();
      page_.refresh({});
    };
    // The page has applied the answer by now, so the id is chosen after the delete. With no
    // profile left, newDraft() clears the status, which is why finish follows it.
    if (const std::optional<std::string> id = activeProfileID()) {
      loadIntoEditor(*id, finish);
    } else {
      newDraft();
      finish();
    }
  });
}

}  // namespace brevanto::settings
