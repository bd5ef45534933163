#pragma once

// The word editor sheet: add a word by hand (up to six Hanzi, or an English
// word of 2 to 20 letters) or change or delete one of the list. While the
// user types, it works out the double-pinyin key sequences the word's
// readings allow (at most 16) and the user picks one when there are
// several. It reports the outcome to the list through onDone: a result
// text after a save or delete, none on cancel.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/environment/DeveloperMode.h"
#include "app/settings/DictionaryLink.h"
#include "core/learning/ManualWordKeying.h"
#include "core/lexicon/PinyinReadingIndex.h"
#include "core/scheme/ShuangpinDecoder.h"

namespace brevanto::settings {

// The readings and the Xiaohe decoder the keys are worked out with: the
// same files the engine loads (the lexicon override folder first).
struct WordKeying {
  PinyinReadingIndex readings;
  ShuangpinDecoder decoder;

  // Loaded on first use; throws what the readings' loader throws.
  static const WordKeying& shipped();
};

class WordEditorModel {
 public:
  using Word = DictionaryLink::Word;
  using OnDone = std::function<void(std::optional<std::string> result)>;

  static constexpr std::int64_t optionLimit = 16;
  static constexpr std::string_view placeholder = "比如：张三丰、Jira";
  static constexpr std::string_view readingLabel = "读音";
  static constexpr std::string_view deleteButton = "删除";
  static constexpr std::string_view cancelButton = "取消";
  static constexpr std::string_view saveButton = "保存";

  // Opens on `original`'s word and current reading (when still offered).
  WordEditorModel(std::optional<Word> original, DictionaryLink& link, DeveloperMode& developerMode,
                  const WordKeying& keying, OnDone onDone);
  // A save or delete still out reports to onDone after the sheet is gone.
  ~WordEditorModel();
  WordEditorModel(const WordEditorModel&) = delete;
  WordEditorModel& operator=(const WordEditorModel&) = delete;

  std::string title() const { return original_ ? "编辑词" : "添加词"; }
  const std::string& text() const noexcept { return text_; }
  void setText(std::string text);

  const std::vector<ManualWordKeying::Option>& options() const noexcept { return options_; }
  bool showsPicker() const noexcept { return options_.size() >= 2; }
  const std::string& selectedKey() const noexcept { return selectedKey_; }
  void selectKey(std::string keySeq);

  // The hint line: the failure or error while there is one (shown in red),
  // else the general hint.
  std::string hint() const;
  bool hintIsError() const noexcept { return message_.has_value(); }

  bool showsDelete() const noexcept { return original_.has_value(); }
  bool deleteEnabled() const noexcept { return !busy_; }
  bool saveEnabled() const noexcept { return !options_.empty() && !busy_; }
  bool busy() const noexcept { return busy_; }

  // Return in the field runs it too, so it checks for itself.
  void save();
  void remove();
  void cancel();

  static std::optional<std::string> message(const ManualWordKeying::Failure& failure);

  std::function<void()> onChange;

 private:
  void refresh();
  void changed() const {
    if (onChange) onChange();
  }
  std::string failure(std::string_view sentence, std::string_view error) const;

  std::optional<Word> original_;
  DictionaryLink& link_;
  DeveloperMode& developerMode_;
  const WordKeying& keying_;
  OnDone onDone_;
  std::string text_;
  std::vector<ManualWordKeying::Option> options_;
  std::string selectedKey_;
  std::optional<std::string> message_;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brevanto::settings
