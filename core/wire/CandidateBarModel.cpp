/*
 * Works out which sentence rows and words the candidate window offers and what text each slot
 * commits. The constructor fixes which rows exist, while the row states, words and page can change
 * later, so every answer is computed from the current fields. A slot number first becomes a
 * target, a row or an index into the words, and the target then becomes text. A row whose answer
 * has not landed therefore keeps its slot, and the words below it do not shift.
 */
#include "core/wire/CandidateBarModel.h"

namespace brevanto {

namespace {

// Index of position `k` on page `page` in a list of `count` words, or
// nothing when it falls outside; never overflows for any page.
std::optional<std::int64_t> wordIndex(std::int64_t page, std::int64_t k, std::int64_t count) {
  if (page < 0 || k < 0 || k >= CandidateBarModel::wordsPerPage || count <= 0) return std::nullopt;
  // Comparing with the last page before multiplying is what rules out overflow. With 8 words the
  // last page is 7 / 6 = 1; there k = 1 gives index 7, and k = 2 gives 8, which is refused below.
  if (page > (count - 1) / CandidateBarModel::wordsPerPage) return std::nullopt;
  const std::int64_t index = page * CandidateBarModel::wordsPerPage + k;
  if (index >= count) return std::nullopt;
  return index;
}

std::optional<std::string> nonEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// The flags read the members, not the parameters, which have been moved from by then. This relies
// on the row states being declared before the flags.
CandidateBarModel::CandidateBarModel(Slot1State slot1_, std::string engineBest_,
                                     std::vector<Candidate> words_, std::int64_t highlighted_,
                                     PolishRowState polish_, CompletionRowState completion_,
                                     std::string tail)
    : slot1(std::move(slot1_)),
      engineBest(std::move(engineBest_)),
      polish(std::move(polish_)),
      completion(std::move(completion_)),
      words(std::move(words_)),
      highlighted(highlighted_),
      page(0),
      tail_(std::move(tail)),
      smartSlotEngaged_(!slot1.is(Slot1State::Kind::unavailable)),
      polishSlotEngaged_(!polish.is(PolishRowState::Kind::disabled)),
      completionSlotEngaged_(!completion.is(CompletionRowState::Kind::disabled)) {}

std::string CandidateBarModel::displayLabel(std::int64_t slot) { return std::to_string(slot - 1); }

std::int64_t CandidateBarModel::pageCount() const {
  const auto count = static_cast<std::int64_t>(words.size());
  if (count == 0) return 1;
  // Rounds up, so 13 words make 18 / 6 = 3 pages.
  return (count + wordsPerPage - 1) / wordsPerPage;
}

// The span points into `words`, so it must not be used after that vector changes. On page 1 of 8
// words it covers indices 6 and 7.
std::span<const Candidate> CandidateBarModel::visibleWords() const {
  const auto count = static_cast<std::int64_t>(words.size());
  const std::optional<std::int64_t> first = wordIndex(page, 0, count);
  if (!first) return {};
  const std::int64_t last = std::min(*first + wordsPerPage, count);
  return std::span<const Candidate>(words).subspan(static_cast<std::size_t>(*first),
                                                   static_cast<std::size_t>(last - *first));
}

std::vector<CandidateBarModel::SlotTarget> CandidateBarModel::sentenceRows() const {
  std::vector<SlotTarget> rows{SlotTarget::recommended()};
  if (polishSlotEngaged_) rows.push_back(SlotTarget::polished());
  if (completionSlotEngaged_) rows.push_back(SlotTarget::completed());
  return rows;
}

std::int64_t CandidateBarModel::slotNumber(std::int64_t visibleWordIndex) const {
  // With two sentence rows the first word gets slot 3. Three rows and a full page end at 3 + 1 + 5
  // = 9, the last slot that target() accepts.
  return static_cast<std::int64_t>(sentenceRows().size()) + 1 + visibleWordIndex;
}

std::optional<CandidateBarModel::SlotTarget> CandidateBarModel::target(std::int64_t slot) const {
  if (slot < 1 || slot > 9) return std::nullopt;
  const std::vector<SlotTarget> rows = sentenceRows();
  const auto rowCount = static_cast<std::int64_t>(rows.size());
  if (slot <= rowCount) {
    const SlotTarget row = rows[static_cast<std::size_t>(slot - 1)];
    // Without a model correction, slot 1 stays in place but picks the engine's own sentence.
    if (row.kind == SlotTarget::Kind::recommended && !smartSlotEngaged_) {
      return SlotTarget::engineBest();
    }
    return row;
  }
  const std::optional<std::int64_t> index =
      wordIndex(page, slot - 1 - rowCount, static_cast<std::int64_t>(words.size()));
  if (!index) return std::nullopt;
  return SlotTarget::word(*index);
}

// A slot can have a target and still commit nothing, as when a polish or completion is still
// computing.
std::optional<std::string> CandidateBarModel::commitText(std::int64_t slot) const {
  const std::optional<SlotTarget> picked = target(slot);
  if (!picked) return std::nullopt;
  switch (picked->kind) {
    case SlotTarget::Kind::word: return words[static_cast<std::size_t>(picked->index)].word;
    case SlotTarget::Kind::recommended: return nonEmpty(recommendedCommitText());
    case SlotTarget::Kind::engineBest: return nonEmpty(engineBest);
    case SlotTarget::Kind::polished: return polishedCommitText();
    case SlotTarget::Kind::completed: return completedCommitText();
  }
  return std::nullopt;
}

const std::string& CandidateBarModel::recommendedCommitText() const {
  // The provisional text of a running correction is never returned here; until it lands,
  // `engineBest` stands. The reference is to a member, so it follows later changes to the model.
  return slot1.is(Slot1State::Kind::landed) ? slot1.text() : engineBest;
}

std::optional<std::string> CandidateBarModel::polishedCommitText() const {
  if (!polishSlotEngaged_ || !polish.is(PolishRowState::Kind::landed)) return std::nullopt;
  return nonEmpty(polish.text());
}

std::optional<std::string> CandidateBarModel::completedCommitText() const {
  if (!completionSlotEngaged_ || !completion.is(CompletionRowState::Kind::landed) ||
      completion.text().empty()) {
    return std::nullopt;
  }
  // The base is looked up on each call, so a correction that lands after the completion changes
  // the joined text. No separator is added: "see" and " you" give "see you".
  return recommendedCommitText() + completion.text();
}

}  // namespace brevanto
