#pragma once

// The polish style editor: one style's name, system prompt (at most 500
// characters) and example pairs (at most six are kept), with the length
// hint that follows every keystroke. It stores nothing itself: "保存" hands
// the edited style to the section, "恢复默认" asks the section to restore a
// built-in style. Every length counts user-perceived characters.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/llm/PolishStyle.h"

namespace brevanto::settings {

class PolishStyleEditorModel {
 public:
  struct Pair {
    std::uint64_t id = 0;  // fixed for the row's life
    std::string source;
    std::string rewritten;
  };
  using Save = std::function<void(const PolishStyle& style)>;
  using Reset = std::function<std::optional<PolishStyle>(std::string_view id)>;

  static constexpr std::string_view nameSection = "名称";
  static constexpr std::string_view promptSection = "系统提示词";
  static constexpr std::string_view examplesSection = "示例（原句 → 改写）";
  static constexpr std::string_view sourceField = "原句";
  static constexpr std::string_view rewrittenField = "改写";
  static constexpr std::string_view addPairButton = "添加示例";
  static constexpr std::string_view resetButton = "恢复默认";
  static constexpr std::string_view cancelButton = "取消";
  static constexpr std::string_view saveButton = "保存";

  PolishStyleEditorModel(PolishStyle style, Save onSave, Reset onReset);

  std::string title() const { return style_.isPreset ? "编辑内置风格" : "编辑风格"; }
  bool showsReset() const noexcept { return style_.isPreset; }

  const std::string& name() const noexcept { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  const std::string& systemPrompt() const noexcept { return systemPrompt_; }
  // Longer texts are cut to their first 500 characters.
  void setSystemPrompt(std::string_view text);
  std::string promptCounter() const;

  const std::vector<Pair>& pairs() const noexcept { return pairs_; }
  bool addPairEnabled() const noexcept {
    return pairs_.size() < static_cast<std::size_t>(PolishStyle::maxShots);
  }
  void addPair();
  void removePair(std::size_t index);
  void setSource(std::size_t index, std::string text);
  void setRewritten(std::size_t index, std::string text);
  std::string pairsNote() const;

  // The complete pairs, trimmed and framed, the first six.
  std::vector<PolishStyle::Shot> editedShots() const;
  std::string bandHint() const;
  // The longest rewrite accepted for a 20-character sentence.
  static std::int64_t bandLimit(const PolishStyle::LengthBand& band);

  // "保存": the section gets the edited style; the sheet then closes.
  void save();
  // "恢复默认": true when something was restored (the sheet then closes).
  bool restore();

 private:
  PolishStyle style_;
  Save onSave_;
  Reset onReset_;
  std::string name_;
  std::string systemPrompt_;
  std::vector<Pair> pairs_;
  std::uint64_t nextPairID_ = 1;
};

}  // namespace brevanto::settings
