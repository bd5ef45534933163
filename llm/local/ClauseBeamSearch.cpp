/*
 * Finds likely readings of a clause by growing partial texts token by token under the model.
 * placementsOf first works out which Hanzi tokens may start at each syllable, so the search only
 * looks at continuations that fit the allowed characters. Each step extends the rows of the beam,
 * sorts the extensions by mean score, sets complete readings aside and keeps the best unfinished
 * ones. The model cache, the token batch and the beam must stay in the same row order, because the
 * logits of row j are read for beam entry j.
 */
#include "llm/local/ClauseBeamSearch.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_set>

#include "core/lexicon/PinyinReadingIndex.h"
#include "llm/local/CandidateScoring.h"
#include "llm/runtime/Ops.h"
#include "platform/Text.h"
#include "platform/runtime/Cancellation.h"

namespace brevanto::llm {

namespace {

// Characters as code points: every kept character must be one Han scalar,
// so splitting by grapheme would keep and drop the same tokens.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (const char32_t scalar : platform::unicodeScalars(text)) {
    std::string character;
    platform::appendUtf8(character, scalar);
    out.push_back(std::move(character));
  }
  return out;
}

// A token that can start at a given syllable, with the number of syllables it covers and its
// joined text.
struct Placement {
  std::int32_t id = 0;
  std::int64_t length = 0;
  std::string text;
};

// A partial reading. The position is the first syllable not yet covered, and the score is the sum
// of the log-probabilities of the tokens chosen so far.
struct Row {
  std::string text;
  std::int64_t position = 0;
  double score = 0.0;
};

// A row grown by one token. The parent is an index into the current beam and so also names the
// cache row to continue from.
struct Extension {
  std::int64_t parent = 0;
  std::int32_t id = 0;
  Row row;
};

// For each syllable, lists the tokens whose characters are all allowed from there on. Working this
// out once spares the search from testing characters at every step.
std::vector<std::vector<Placement>> placementsOf(const HanziTokenIndex& index,
                                                 const std::vector<std::vector<std::string>>& syllables) {
  const std::size_t s = syllables.size();
  std::vector<std::unordered_set<std::string>> allowed(s);
  for (std::size_t p = 0; p < s; ++p) allowed[p].insert(syllables[p].begin(), syllables[p].end());
  std::vector<std::vector<Placement>> placements(s);
  for (std::size_t p = 0; p < s; ++p) {
    // A character listed twice for one syllable would otherwise offer its tokens twice.
    std::unordered_set<std::int32_t> used;
    for (const std::string& c : syllables[p]) {
      const auto tokens = index.byFirst.find(c);
      if (tokens == index.byFirst.end()) continue;
      for (const HanziTokenIndex::Token& token : tokens->second) {
        const std::size_t count = token.characters.size();
        // A token may not run past the clause: with three syllables, a two-character token cannot
        // start at position 2.
        if (p + count > s) continue;
        bool fits = true;
        // The lookup by first character has already matched position p, so the test begins with
        // the second character.
        for (std::size_t k = 1; k < count && fits; ++k) fits = allowed[p + k].contains(token.characters[k]);
        if (!fits || !used.insert(token.id).second) continue;
        std::string text;
        for (const auto& character : token.characters) text += character;
        placements[p].push_back(Placement{token.id, static_cast<std::int64_t>(count), std::move(text)});
      }
    }
  }
  return placements;
}

}  // namespace

HanziTokenIndex hanziTokenIndex(const Tokenizer& tokenizer) {
  HanziTokenIndex index;
  int missing = 0;
  // The counter is wider than the id, so it can step past the largest 32-bit id and end the loop
  // without overflowing.
  for (std::int64_t id = 0; id <= std::numeric_limits<std::int32_t>::max(); ++id) {
    const auto token = tokenizer.idToToken(static_cast<std::int32_t>(id));
    if (!token) {
      if (missing >= 1023) break;
      ++missing;
      continue;
    }
    missing = 0;
    auto chars = characters(tokenizer.decode(static_cast<std::int32_t>(id)));
    if (chars.empty() || chars.size() > 4) continue;
    if (!std::all_of(chars.begin(), chars.end(), [](const std::string& c) {
          return PinyinReadingIndex::isHanziCharacter(c);
        })) {
      continue;
    }
    // Copied out beforehand because the characters are moved into the token in the same statement
    // that uses this key.
    const std::string first = chars.front();
    index.byFirst[first].push_back(HanziTokenIndex::Token{static_cast<std::int32_t>(id), std::move(chars)});
  }
  return index;
}

std::vector<std::string> searchClause(LoadedModel& loaded, const HanziTokenIndex& index, const std::string& context,
                                      const std::vector<std::vector<std::string>>& syllables,
                                      std::int64_t beamWidth, std::int64_t results) {
  const auto s = static_cast<std::int64_t>(syllables.size());
  if (s == 0 || beamWidth < 1) return {};
  const auto placements = placementsOf(index, syllables);
  // If no token can start the clause, no reading exists, and the model need not run.
  if (placements.front().empty()) return {};

  const Tokenizer& tokenizer = *loaded.tokenizer;
  TextModel& model = *loaded.model;
  std::vector<std::int32_t> prefix = startPromptTokens(tokenizer);
  const auto contextTokens = tokenizer.encode(context);
  prefix.insert(prefix.end(), contextTokens.begin(), contextTokens.end());
  ModelCache cache = model.makeCache();
  // The last prefix token is held back, since its output supplies the logits for the first step.
  if (prefix.size() >= 2) {
    runtime::checkCancellation();
    (void)model.forwardHidden(TokenBatch::single({prefix.begin(), prefix.end() - 1}), cache);
  }
  const std::int64_t vocabulary = model.config().vocabularySize;
  auto lastLogits = [&](const TokenBatch& batch) {
    const FloatArray hidden = model.forwardHidden(batch, cache);
    return model.logits(hidden.data(), batch.rows);  // one position per row
  };
  FloatArray logits = lastLogits(TokenBatch::single({prefix.empty() ? 0 : prefix.back()}));

  std::vector<Row> beam{Row{}};
  std::unordered_map<std::string, double> finished;
  // Each token covers at least one syllable, so the loop runs at most once per syllable.
  while (!beam.empty()) {
    runtime::checkCancellation();
    std::vector<Extension> extensions;
    for (std::size_t j = 0; j < beam.size(); ++j) {
      const Row& row = beam[j];
      // The position is in range because complete readings do not enter the beam.
      const auto& options = placements[static_cast<std::size_t>(row.position)];
      if (options.empty()) continue;
      // Log-probabilities over the whole vocabulary, read at the allowed ids.
      const std::span<const float> logitRow(logits.data() + static_cast<std::int64_t>(j) * vocabulary,
                                            static_cast<std::size_t>(vocabulary));
      // The logarithm of the sum of exponentials is what softmax divides by, in log form. Two
      // equal logits of 0 give about 0.693, so each token gets -0.693, a probability of one half.
      const double normaliser = logSumExp(logitRow);
      std::vector<float> values(options.size());
      for (std::size_t k = 0; k < options.size(); ++k) {
        values[k] = static_cast<float>(static_cast<double>(logitRow[static_cast<std::size_t>(options[k].id)]) -
                                       normaliser);
      }
      std::vector<std::size_t> order(options.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });
      // With at most beamWidth rows of at most beamWidth continuations, a width of 8 leaves no
      // more than 64 extensions to sort.
      const std::size_t keep = std::min(order.size(), static_cast<std::size_t>(beamWidth));
      for (std::size_t r = 0; r < keep; ++r) {
        const Placement& placement = options[order[r]];
        extensions.push_back(Extension{static_cast<std::int64_t>(j), placement.id,
                                       Row{row.text + placement.text, row.position + placement.length,
                                           row.score + static_cast<double>(values[order[r]])}});
      }
    }
    // Mean log-probability per syllable, so readings of different lengths compete.
    std::stable_sort(extensions.begin(), extensions.end(), [](const Extension& a, const Extension& b) {
      // A total of -6 over three syllables (-2 each) ranks above -5 over two (-2.5 each). The
      // position is at least 1 here, so the division is defined.
      return a.row.score / static_cast<double>(a.row.position) > b.row.score / static_cast<double>(b.row.position);
    });

    // Points into the extensions, which must not grow or be reordered until the next beam has been
    // copied from them.
    std::vector<const Extension*> selected;
    std::unordered_set<std::string> seen;
    for (const Extension& extension : extensions) {
      if (static_cast<std::int64_t>(selected.size()) >= beamWidth) break;
      // The same text can arise from different token splits. Equal texts cover equally many
      // syllables, so the first one met in sorted order has the best score of this step.
      if (!seen.insert(extension.row.text).second) continue;
      if (extension.row.position == s) {
        auto [it, inserted] = finished.try_emplace(extension.row.text, extension.row.score);
        // A split into fewer tokens may have finished the same text in an earlier step, so the
        // better of the two scores is kept.
        if (!inserted) it->second = std::max(it->second, extension.row.score);
      } else {
        selected.push_back(&extension);
      }
    }
    if (selected.empty()) break;

    std::vector<std::int64_t> parents;
    TokenBatch next{static_cast<std::int64_t>(selected.size()), 1, {}};
    std::vector<Row> nextBeam;
    for (const Extension* extension : selected) {
      parents.push_back(extension->parent);
      next.ids.push_back(extension->id);
      nextBeam.push_back(extension->row);
    }
    // Several extensions may share a parent: parents 0, 0, 2 continue beam row 0 twice and drop
    // row 1. The new token batch follows in this same order.
    cache.take(parents, &model.pool());
    logits = lastLogits(next);
    beam = std::move(nextBeam);
  }

  std::vector<std::pair<std::string, double>> ranked(finished.begin(), finished.end());
  // Finished readings all cover the whole clause, so their totals can be compared without
  // dividing. The text decides ties because the map has no fixed order.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  const auto count = std::min(ranked.size(), static_cast<std::size_t>(std::max<std::int64_t>(results, 0)));
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) texts.push_back(std::move(ranked[i].first));
  return texts;
}

}  // namespace brevanto::llm
