#pragma once

// The custom endpoint editor of the model tab: the saved profiles in a
// picker (switching takes effect at once), the fields of the profile being
// edited or of an unsaved draft, and save, test, new and delete. The page's
// link does the work; after a save, switch or delete the page probes again.
//
// The stored API key never comes to this side: the key field starts empty
// for a saved profile, a save leaves the stored key as it is unless the
// field was edited (edited and emptied: the key is removed), and a test of
// a saved profile with the field untouched uses the stored key.
// Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/environment/DeveloperMode.h"
#include "app/engineexports/ModelAreaWire.h"
#include "app/settings/ModelLink.h"
#include "platform/LinuxWording.h"

namespace brevanto::settings {

class EndpointEditorModel {
 public:
  static constexpr std::string_view profilePickerLabel = "配置";
  static constexpr std::string_view draftOption = "新配置（未保存）";
  static constexpr std::string_view switchNote = "切换会立即改用这一套配置；每套的 API 密钥各存各的，互不覆盖。";
  static constexpr std::string_view nameLabel = "名称";
  static constexpr std::string_view namePrompt = "公司 / 本机 Ollama";
  static constexpr std::string_view baseURLLabel = "地址";
  static constexpr std::string_view baseURLPrompt = "https://api.openai.com/v1";
  static constexpr std::string_view modelLabel = "模型";
  static constexpr std::string_view modelPrompt = "gpt-4.1-mini / deepseek-chat / qwen-plus";
  static constexpr std::string_view apiKeyLabel = "API 密钥";
  static constexpr std::string_view apiKeyPrompt = "本地服务可留空";
  // A saved profile's key is kept where it is and never shown.
  static constexpr std::string_view storedKeyPrompt = "已存的密钥不显示；不改就沿用";
  static constexpr std::string_view forgetKeyButton = "删除已存的密钥";
  static constexpr std::string_view saveButton = "保存";
  static constexpr std::string_view testButton = "测试连接";
  static constexpr std::string_view newButton = "新建";
  static constexpr std::string_view deleteButton = "删除";
  static constexpr std::string_view seedingNote = wording::secretsSeeding.onLinux;
  static constexpr std::string_view helpText =
      "任何 OpenAI 兼容的 chat/completions 接口都可以：OpenAI、DeepSeek、Moonshot、通义千问（兼容模式）、OpenRouter，"
      "或本机的 Ollama / LM Studio（如 http://127.0.0.1:11434/v1）。选不带思考的快模型：打字等不起，"
      "超过 5 秒没答就直接用本机词库的候选，而会思考的模型常常来不及。";
  static constexpr std::string_view sendingNotice =
      "选用自定义远端后，光标前最多 200 字、光标后最多 80 字、当前窗口读到的文字、你正在打的整句和全部候选读法"
      "都会发送到这个地址；密码框等安全输入场景仍然一律排除。不选它，一个字节也不会发出。";
  static constexpr std::string_view savedLine = "这套配置已经保存好了。";
  static constexpr std::string_view saveFailed = wording::secretSaveFailed.onLinux;
  static constexpr std::string_view deletedLine = "这套配置已经删掉了。";
  static constexpr std::string_view deleteFailed = wording::secretDeleteFailed.onLinux;
  static constexpr std::string_view connectedLine = "连通了，这个地址可以用。";
  static constexpr std::chrono::seconds testLimit{10};

  // What the editor uses of its page.
  struct Page {
    std::function<const ModelAreaState*()> state;
    std::function<void(const ModelLink::Answer&)> apply;
    std::function<void(std::function<void()> then)> refresh;
    std::function<std::string(std::string_view message, std::string_view description)> failureLine;
    std::function<void()> changed;
  };

  struct PickerOption {
    std::string id;
    std::string label;
  };

  EndpointEditorModel(ModelLink& link, DeveloperMode& developerMode, Page page);

  // --- What the section shows ---
  bool showsPicker() const;
  std::vector<PickerOption> pickerOptions() const;
  const std::string& editingID() const noexcept { return editingID_; }
  bool isEditingSavedProfile() const;
  bool hasSeeded() const noexcept { return hasSeeded_; }
  bool isTesting() const noexcept { return isTesting_; }
  bool pickerEnabled() const noexcept { return hasSeeded_; }
  bool fieldsEnabled() const noexcept { return hasSeeded_; }
  bool buttonsEnabled() const noexcept { return hasSeeded_ && !isTesting_; }
  bool showsDelete() const { return isEditingSavedProfile(); }
  bool showsSpinner() const noexcept { return isTesting_ || !hasSeeded_; }
  bool showsSeedingNote() const noexcept { return !hasSeeded_; }
  std::string_view keyPrompt() const;
  // A saved profile with a key stored, and the key field untouched: the
  // key can be removed without typing into the field.
  bool showsForgetKey() const;
  const std::optional<std::string>& statusLine() const noexcept { return status_; }
  // Rises each time an action sets or clears the result line.
  std::uint64_t statusVersion() const noexcept { return statusVersion_; }

  const std::string& name() const noexcept { return name_; }
  const std::string& baseURL() const noexcept { return baseURL_; }
  const std::string& model() const noexcept { return model_; }
  const std::string& apiKey() const noexcept { return apiKey_; }

  // --- What the user does ---
  void setName(std::string text) { name_ = std::move(text); }
  void setBaseURL(std::string text) { baseURL_ = std::move(text); }
  void setModel(std::string text) { model_ = std::move(text); }
  void setAPIKey(std::string text);
  // Fills the editor from the active profile once; `then` after.
  void seed(std::function<void()> then = {});
  void switchTo(const std::string& id);
  void save();
  void test();
  void newDraft();
  void remove();
  // Saves the profile without its stored key (the fields as they are).
  void forgetStoredKey();

 private:
  void loadIntoEditor(const std::string& id, std::function<void()> then);
  std::optional<std::string> activeProfileID() const;

  ModelLink& link_;
  DeveloperMode& developerMode_;
  Page page_;
  std::string name_;
  std::string baseURL_;
  std::string model_;
  std::string apiKey_;
  bool keyTouched_ = false;
  bool hasStoredKey_ = false;
  std::string editingID_;
  bool draftReasoningRejected_ = false;
  void setStatus(std::optional<std::string> line);

  std::optional<std::string> status_;
  std::uint64_t statusVersion_ = 0;
  bool isTesting_ = false;
  bool hasSeeded_ = false;
  bool seeding_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brevanto::settings
