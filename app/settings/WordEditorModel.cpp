/*
 * Edits one dictionary word: text is turned into a list of possible key sequences, one of them is
 * selected, and the word is added, replaced or deleted through the link. refresh() ties the parts
 * together by setting either the options or a message explaining why there are none, and save()
 * refuses to run without options. One request runs at a time, guarded by busy_. Requests may
 * finish after the editor is destroyed, so their callbacks share the alive_ flag and carry copies
 * of what they report.
 */
#include "app/settings/WordEditorModel.h"

#include <algorithm>
#include <utility>

#include "core/learning/DictionaryRecordRules.h"

namespace brevanto::settings {

const WordKeying& WordKeying::shipped() {
  // The readings the dictionary checks an added word against.
  static const WordKeying keying{DictionaryRecordRules::Keying::shipped()->readings,
                                 DictionaryRecordRules::Keying::shipped()->decoder};
  return keying;
}

WordEditorModel::WordEditorModel(std::optional<Word> original, DictionaryLink& link,
                                 DeveloperMode& developerMode, const WordKeying& keying,
                                 OnDone onDone)
    : original_(std::move(original)),
      link_(link),
      developerMode_(developerMode),
      keying_(keying),
      onDone_(std::move(onDone)) {
  text_ = original_ ? original_->word : std::string();
  refresh();
  // Runs after refresh(), which may have selected the first option. If the word was stored under
  // the second of two readings, this selects that one again.
  if (original_ && std::any_of(options_.begin(), options_.end(), [&](const auto& option) {
        return option.keySeq == original_->keySeq;
      })) {
    selectedKey_ = original_->keySeq;
  }
}

void WordEditorModel::setText(std::string text) {
  text_ = std::move(text);
  refresh();
  changed();
}

void WordEditorModel::selectKey(std::string keySeq) {
  selectedKey_ = std::move(keySeq);
  changed();
}

void WordEditorModel::refresh() {
  const ManualWordKeying::Result result =
      ManualWordKeying::options(text_, keying_.readings, keying_.decoder, optionLimit);
  if (const auto* failed = std::get_if<ManualWordKeying::Failure>(&result)) {
    // With the options emptied, save() returns early while the text is unusable.
    options_.clear();
    selectedKey_.clear();
    message_ = message(*failed);
    return;
  }
  options_ = std::get<std::vector<ManualWordKeying::Option>>(result);
  // The selection survives typing as long as the new options still contain it; otherwise the first
  // one is taken. front() relies on a successful result holding at least one option.
  if (std::none_of(options_.begin(), options_.end(),
                   [&](const auto& option) { return option.keySeq == selectedKey_; })) {
    selectedKey_ = options_.front().keySeq;
  }
  message_.reset();
}

std::optional<std::string> WordEditorModel::message(const ManualWordKeying::Failure& failure) {
  using Kind = ManualWordKeying::Failure::Kind;
  switch (failure.kind) {
    case Kind::tooLong: return "中文词最多 " + std::to_string(failure.max) + " 个字，不收句子。";
    case Kind::notHanzi: return "「" + failure.character + "」不能和汉字混在一个词里。";
    case Kind::noReading: return "查不到「" + failure.character + "」的读音，加不进去。";
    // An empty field is no mistake, so hint() shows the general rule instead.
    case Kind::empty: return std::nullopt;
    case Kind::unencodable: return "这个词打不出双拼码，加不进去。";
    case Kind::notEnglishWord: return "英文词只收 2–20 个字母，不含空格、数字和符号。";
  }
  return std::nullopt;
}

std::string WordEditorModel::hint() const {
  // message_ also holds a failed save or delete, which stays here until the text is next changed.
  if (message_) return *message_;
  return "中文词最多 " + std::to_string(ManualWordKeying::maxChars) +
         " 个字；英文词只收字母，大小写按你写的保留。";
}

std::string WordEditorModel::failure(std::string_view sentence, std::string_view error) const {
  std::string line(sentence);
  if (developerMode_.isOn()) line += "（" + std::string(error) + "）";
  return line;
}

// Callbacks under way own the flag jointly, so they can still read it after the editor is gone.
WordEditorModel::~WordEditorModel() { *alive_ = false; }

void WordEditorModel::save() {
  const std::string word = ManualWordKeying::trimmed(text_);
  if (word.empty() || busy_ || options_.empty()) return;
  // selectKey() accepts any string, so the key is looked up among the current options, with the
  // first as the fallback.
  const auto chosen = std::find_if(options_.begin(), options_.end(), [&](const auto& option) {
    return option.keySeq == selectedKey_;
  });
  const std::string keySeq = chosen != options_.end() ? chosen->keySeq : options_.front().keySeq;
  busy_ = true;
  changed();
  // The trimmed word and onDone are copied: the text may change during the request, and a success
  // is still reported after the editor has gone. A failure then has nowhere to appear and is
  // dropped.
  auto done = [this, alive = alive_, onDone = onDone_, word,
               adding = !original_](LinkResult<Done> result) {
    if (result.ok()) {
      // Cleared before onDone runs, because onDone may destroy the editor; no member is touched
      // after it.
      if (*alive) busy_ = false;
      if (onDone) onDone((adding ? "已添加「" : "已保存「") + word + "」。");
      return;
    }
    if (!*alive) return;
    busy_ = false;
    message_ = failure("没能保存，再试一次。", result.error);
    changed();
  };
  if (original_) {
    link_.replaceWord(*original_, keySeq, word, std::move(done));
  } else {
    link_.addManualWord(keySeq, word, std::move(done));
  }
}

void WordEditorModel::remove() {
  // A new word has no stored entry to delete.
  if (!original_ || busy_) return;
  busy_ = true;
  changed();
  link_.deleteWords({*original_}, [this, alive = alive_, onDone = onDone_,
                                   word = original_->word](LinkResult<Done> result) {
    if (result.ok()) {
      if (*alive) busy_ = false;
      if (onDone) onDone("已删除「" + word + "」。");
      return;
    }
    if (!*alive) return;
    busy_ = false;
    message_ = failure("没能删除，再试一次。", result.error);
    changed();
  });
}

void WordEditorModel::cancel() {
  // An empty result means there is nothing to announce. A request already running is not stopped
  // and still reports its success.
  if (onDone_) onDone_(std::nullopt);
}

}  // namespace brevanto::settings
