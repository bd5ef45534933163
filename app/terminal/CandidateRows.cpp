/*
 * Flattens a CandidateBarModel into labelled strings in one pass, sentence rows first and then the
 * visible words. One running index spans both groups and is compared with the model's highlight,
 * so the highlight is a position in the whole list and not within a group. The text helpers choose
 * by the state's kind and give a placeholder when a polish or completion row has nothing to show.
 * wordLine and pageText then work from the filled struct alone.
 */
#include "app/terminal/CandidateRows.h"

#include "app/panel/CandidateBarLayout.h"

namespace brevanto::terminal {
namespace {

// Slot 1's own text is shown while it is computing or landed; in the other two states the engine's
// best sentence stands in.
std::string recommendedText(const CandidateBarModel& model) {
  switch (model.slot1.kind()) {
    case Slot1State::Kind::computing:
    case Slot1State::Kind::landed: return model.slot1.text();
    case Slot1State::Kind::settledAgreed:
    case Slot1State::Kind::unavailable: break;
  }
  return model.engineBest;
}

std::string polishText(const CandidateBarModel& model) {
  switch (model.polish.kind()) {
    case PolishRowState::Kind::landed: return model.polish.text();
    case PolishRowState::Kind::computing: return "润色中…";
    case PolishRowState::Kind::declined:
    case PolishRowState::Kind::disabled: break;
  }
  return "（无润色）";
}

std::string completionText(const CandidateBarModel& model) {
  switch (model.completion.kind()) {
    case CompletionRowState::Kind::landed: {
      // completedCommitText may give nothing, and then the completion's own text is shown alone.
      const std::optional<std::string> whole = model.completedCommitText();
      return whole ? *whole : model.completion.text();
    }
    case CompletionRowState::Kind::computing: return "续写中…";
    case CompletionRowState::Kind::declined:
    case CompletionRowState::Kind::disabled: break;
  }
  return "（无续写）";
}

}  // namespace

CandidateRows CandidateRows::of(const CandidateBarModel& model) {
  CandidateRows rows;
  const std::vector<CandidateBarModel::SlotTarget> targets = model.sentenceRows();
  std::int64_t entry = 0;
  for (std::size_t i = 0; i < targets.size(); ++i, ++entry) {
    const auto slot = static_cast<std::int64_t>(i) + 1;
    Entry row{CandidateBarModel::displayLabel(slot), {}, entry == model.highlighted};
    switch (targets[i].kind) {
      case CandidateBarModel::SlotTarget::Kind::polished:
        row.text = std::string(CandidateBarText::polishMark(model.polish)) + polishText(model);
        break;
      case CandidateBarModel::SlotTarget::Kind::completed:
        row.text = std::string(CandidateBarText::completionMark(model.completion)) + completionText(model);
        break;
      case CandidateBarModel::SlotTarget::Kind::recommended:
        row.text = std::string(CandidateBarText::smartSlotMark(model)) + recommendedText(model);
        break;
      default: row.text = recommendedText(model); break;
    }
    rows.sentences.push_back(std::move(row));
  }
  const std::span<const Candidate> visible = model.visibleWords();
  // entry carries on from the sentence loop: with 3 sentence rows and highlighted at 4, the second
  // visible word is the highlighted one.
  for (std::size_t i = 0; i < visible.size(); ++i, ++entry) {
    const std::int64_t slot = model.slotNumber(static_cast<std::int64_t>(i));
    rows.words.push_back(
        Entry{CandidateBarModel::displayLabel(slot), visible[i].word, entry == model.highlighted});
  }
  rows.page = model.page;
  rows.pageCount = model.pageCount();
  return rows;
}

std::string CandidateRows::wordLine() const {
  std::string out;
  for (const Entry& word : words) {
    if (!out.empty()) out += "  ";
    out += word.label + " " + word.text;
  }
  return out;
}

std::string CandidateRows::pageText() const {
  return "第 " + std::to_string(page + 1) + "/" + std::to_string(pageCount) + " 页";
}

}  // namespace brevanto::terminal
