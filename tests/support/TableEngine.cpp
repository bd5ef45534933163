/*
 * Serves correction queries from tables that a test fills beforehand through chained setters. Each
 * object holds one pointer to its tables, so a copy made by withContext answers from the same data
 * and adds to the same call log and counters. The mutex covers only that log and those counters;
 * the tables are read and written without it, so filling has to be finished before other threads
 * start to query. The free functions below build the keys, clauses and reading index that go with
 * such an engine.
 */
#include "tests/support/TableEngine.h"

#include <stdexcept>

#include "core/scheme/FlypyScheme.h"
#include "platform/Text.h"

namespace brevanto::testing {

const ShuangpinDecoder& xiaoheDecoder() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const ShuangpinDecoder decoder(FlypyScheme::flypy());
  return decoder;
}

std::string keysOf(std::initializer_list<std::string_view> syllables) {
  auto keys = xiaoheDecoder().encode(syllables);
  // Throwing stops a test with a misspelt syllable during set-up, before it can query with wrong
  // keys.
  if (!keys) throw std::invalid_argument("a syllable without Xiaohe keys");
  return *keys;
}

TableEngine::TableEngine() : tables_(std::make_shared<Tables>()) {}

TableEngine& TableEngine::readings(std::string keys,
                                   std::vector<std::pair<std::string, double>> list) {
  // A second call for the same keys replaces the earlier list. Nothing sorts it later, so the
  // order given here is the order nbest returns and the one its limit cuts.
  auto& out = tables_->readings[std::move(keys)];
  out.clear();
  for (auto& [text, score] : list) out.push_back(NBestCandidate{std::move(text), score, {}});
  return *this;
}

TableEngine& TableEngine::score(std::string text, std::string codes, double value) {
  tables_->scores[{std::move(text), std::move(codes)}] = value;
  return *this;
}

TableEngine& TableEngine::singles(std::string code, std::vector<std::string> characters) {
  tables_->singles[std::move(code)] = std::move(characters);
  return *this;
}

std::vector<NBestCandidate> TableEngine::nbest(std::string_view keys, const UserBoostOverlay&,
                                               std::int64_t limit, bool continuesContext) const {
  {
    // The call is logged before the lookup, so keys without readings are recorded too. The lock
    // ends with this block.
    std::lock_guard lock(tables_->mutex);
    tables_->nbestCalls.push_back(NBestCall{std::string(keys), limit, continuesContext});
  }
  auto it = tables_->readings.find(keys);
  if (it == tables_->readings.end()) return {};
  std::vector<NBestCandidate> out = it->second;
  // A negative limit returns the whole list and 0 an empty one; with three readings and a limit of
  // 2, the first two remain.
  if (limit >= 0 && static_cast<std::int64_t>(out.size()) > limit) {
    out.resize(static_cast<std::size_t>(limit));
  }
  return out;
}

std::optional<double> TableEngine::pathScore(std::string_view text, std::string_view codes,
                                             const UserBoostOverlay&, bool) const {
  {
    std::lock_guard lock(tables_->mutex);
    ++tables_->pathScoreCalls;
  }
  // This map has no transparent comparator, unlike the other two, so the lookup needs real
  // strings.
  auto it = tables_->scores.find({std::string(text), std::string(codes)});
  if (it != tables_->scores.end()) return it->second;
  for (const auto& [keys, list] : tables_->readings) {
    // Codes match as a prefix: with "nihc" → 你好 in the table, asking for 你好 under "ni" gives that
    // reading's score. Keys shorter than the codes never match.
    if (keys.substr(0, codes.size()) != codes) continue;
    for (const NBestCandidate& reading : list) {
      if (reading.text == text) return reading.score;
    }
  }
  return std::nullopt;
}

std::vector<std::string> TableEngine::singleCharacterReadings(std::string_view code,
                                                              const UserBoostOverlay&) const {
  auto it = tables_->singles.find(code);
  return it == tables_->singles.end() ? std::vector<std::string>{} : it->second;
}

std::shared_ptr<const CorrectionEngine> TableEngine::withContext(ConversionContext) const {
  {
    std::lock_guard lock(tables_->mutex);
    ++tables_->contextCopies;
  }
  // Copies the pointer, not the tables. The context itself is ignored, so the copy answers just as
  // this engine does.
  return std::make_shared<TableEngine>(*this);
}

std::vector<TableEngine::NBestCall> TableEngine::nbestCalls() const {
  std::lock_guard lock(tables_->mutex);
  return tables_->nbestCalls;
}

std::int64_t TableEngine::pathScoreCalls() const {
  std::lock_guard lock(tables_->mutex);
  return tables_->pathScoreCalls;
}

std::int64_t TableEngine::contextCopies() const {
  std::lock_guard lock(tables_->mutex);
  return tables_->contextCopies;
}

ClauseConversion clauseOf(std::string keys, std::string text, std::optional<std::string> separator) {
  ClauseConversion clause;
  // Decoding and counting read keys and text, so both must come before the moves further down.
  const DecodeResult decoded = xiaoheDecoder().decode(keys);
  clause.syllables = decoded.syllables;
  clause.incompleteTail = decoded.incompleteTail;
  for (std::string_view c : platform::graphemeClusters(text)) {
    // Counts by grapheme cluster and skips whatever is not Hanzi, so the count can be smaller than
    // the text's length. It is not checked against the number of syllables.
    if (PinyinReadingIndex::isHanziCharacter(c)) ++clause.hanziCount;
  }
  clause.keys = std::move(keys);
  clause.text = std::move(text);
  clause.separator = std::move(separator);
  return clause;
}

ClauseConversion literalOf(std::string text, std::optional<std::string> separator) {
  ClauseConversion clause;
  clause.text = std::move(text);
  clause.isLiteral = true;
  clause.separator = std::move(separator);
  return clause;
}

PinyinReadingIndex readingIndexOf(std::map<std::string, std::vector<std::string>> table) {
  PinyinReadingIndex::Map map;
  // A map's key is const and has to be copied; only the readings can be moved.
  for (auto& [character, readings] : table) map.emplace(character, std::move(readings));
  return PinyinReadingIndex(std::move(map));
}

}  // namespace brevanto::testing
