/*
 * Edits a working copy of one style: style_ keeps what was passed in, while name_, systemPrompt_
 * and pairs_ take the edits. editedShots filters the rows into usable examples, and both bandHint
 * and save derive the length band from its result, so the hint agrees with what would be saved. No
 * edit leaves the object until save hands over a newly built style.
 */
#include "app/settings/PolishStyleEditorModel.h"

#include <cmath>

#include "core/llm/CharacterText.h"

namespace brevanto::settings {

PolishStyleEditorModel::PolishStyleEditorModel(PolishStyle style, Save onSave, Reset onReset)
    : style_(std::move(style)),
      onSave_(std::move(onSave)),
      onReset_(std::move(onReset)),
      name_(style_.name),
      systemPrompt_(style_.systemPrompt) {
  for (const PolishStyle::Shot& shot : style_.shots) {
    // Ids count up from 1 and are not reused after a removal, so a row can be recognised even when
    // its index shifts.
    pairs_.push_back(Pair{nextPairID_++, PolishStyle::source(shot), shot.assistant});
  }
}

void PolishStyleEditorModel::setSystemPrompt(std::string_view text) {
  // Cut by characters, not bytes, so a multi-byte character is not split.
  systemPrompt_ = std::string(
      chartext::prefix(text, static_cast<std::size_t>(PolishStyle::maxSystemPromptChars)));
}

std::string PolishStyleEditorModel::promptCounter() const {
  return "更短的设定更稳定（" + std::to_string(chartext::count(systemPrompt_)) + "/" +
         std::to_string(PolishStyle::maxSystemPromptChars) + " 字）。";
}

void PolishStyleEditorModel::addPair() {
  if (!addPairEnabled()) return;
  pairs_.push_back(Pair{nextPairID_++, {}, {}});
}

void PolishStyleEditorModel::removePair(std::size_t index) {
  if (index < pairs_.size()) pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(index));
}

void PolishStyleEditorModel::setSource(std::size_t index, std::string text) {
  if (index < pairs_.size()) pairs_[index].source = std::move(text);
}

void PolishStyleEditorModel::setRewritten(std::size_t index, std::string text) {
  if (index < pairs_.size()) pairs_[index].rewritten = std::move(text);
}

std::string PolishStyleEditorModel::pairsNote() const {
  return "最多 " + std::to_string(PolishStyle::maxShots) +
         " 组；示例里出现的表情符号，就是这个风格被允许使用的表情。";
}

std::vector<PolishStyle::Shot> PolishStyleEditorModel::editedShots() const {
  std::vector<PolishStyle::Shot> shots;
  for (const Pair& pair : pairs_) {
    const std::string_view source = chartext::trimmed(pair.source);
    const std::string_view rewritten = chartext::trimmed(pair.rewritten);
    // Incomplete rows are skipped before the limit is tested, so they take no place: with a blank
    // first row and six filled rows after it, all six are kept.
    if (source.empty() || rewritten.empty()) continue;
    if (shots.size() >= static_cast<std::size_t>(PolishStyle::maxShots)) break;
    shots.push_back(PolishStyle::shot(source, std::string(rewritten)));
  }
  return shots;
}

std::int64_t PolishStyleEditorModel::bandLimit(const PolishStyle::LengthBand& band) {
  // Rounded down before the slack is added: max 1.33 and slack 4 give 4 + floor(26.6) = 30
  // characters.
  return band.slack + static_cast<std::int64_t>(std::floor(band.max * 20.0));
}

std::string PolishStyleEditorModel::bandHint() const {
  const std::int64_t limit = bandLimit(PolishStyle::lengthBand(editedShots()));
  return "改写长度按示例推算：20 字的句子最长接受 " + std::to_string(limit) +
         " 字，超出的会被拒绝，这一行显示「无」。写得越放得开的示例，允许的改写就越长；短没有下限，"
         "改写成几个表情也可以。";
}

void PolishStyleEditorModel::save() {
  PolishStyle edited;
  edited.id = style_.id;
  const std::string_view name = chartext::trimmed(name_);
  // A blank name keeps the one the style came with.
  edited.name = name.empty() ? style_.name : std::string(name);
  edited.systemPrompt = std::string(
      chartext::prefix(systemPrompt_, static_cast<std::size_t>(PolishStyle::maxSystemPromptChars)));
  edited.shots = editedShots();
  // Computed from the filtered pairs, so changing the examples also replaces the stored length
  // limits.
  const PolishStyle::LengthBand band = PolishStyle::lengthBand(edited.shots);
  edited.lengthMaxFactor = band.max;
  edited.lengthSlack = band.slack;
  edited.isPreset = style_.isPreset;
  if (onSave_) onSave_(edited);
}

// True only if a reset callback is set and it returned a style. The fields here are not refreshed
// from that style.
bool PolishStyleEditorModel::restore() { return onReset_ && onReset_(style_.id).has_value(); }

}  // namespace brevanto::settings
