// bigram.bin through both entry points. A version 1 file has two storage
// forms, which must refuse alike or answer alike; every file that loads must
// answer any identifier, in range or not, without a fault.
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/lexicon/ByteCursor.h"
#include "core/lexicon/MappedBytes.h"
#include "core/lexicon/WordAssociationModel.h"
#include "platform/SharedBytes.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace brevanto;

namespace {

// Gives a model, or nothing with error set; error is left untouched on success, so callers pass in
// an empty one. Each call copies the bytes, and the two forms share no buffer.
std::optional<WordAssociationModel> load(std::span<const std::uint8_t> bytes, bool compact,
                                         std::optional<WordAssociationModel::ParseError>& error) {
  try {
    MappedBytes data(platform::SharedBytes::copyOf(bytes));
    return compact ? WordAssociationModel::loadCompact(std::move(data))
                   : WordAssociationModel(std::move(data));
  } catch (const WordAssociationModel::ParseError& e) {
    error = e;
  }
  return std::nullopt;
}

// The words of the file, as far as its records go.
std::vector<std::string> wordsOf(std::span<const std::uint8_t> bytes, std::int64_t count) {
  std::vector<std::string> words = {"", "\xEF\xBF\xBD"};
  // Records are read from offset 24 as one length byte and that many bytes: 2, 'n', 'i' gives
  // "ni". A cut-off record ends the list without an error.
  ByteCursor cursor(bytes, 24);
  // The cap keeps the pair loop in the harness small: with the two fixed words there are at most
  // 66, so 66 · 66 = 4356 pairs.
  for (std::int64_t i = 0; i < count && i < 64; ++i) {
    const auto length = cursor.u8();
    if (!length) break;
    const auto word = cursor.bytes(*length);
    if (!word) break;
    words.emplace_back(fuzz::textOf(*word));
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  std::optional<WordAssociationModel::ParseError> constructorError;
  std::optional<WordAssociationModel::ParseError> compactError;
  const auto model = load(bytes, false, constructorError);
  const auto compact = load(bytes, true, compactError);
  if (!model) return 0;
  const bool twoForms = model->formatVersion() == 1;
  // The constructor has succeeded by now, so its error is empty, and for version 1 this demands
  // that loadCompact took the same bytes.
  if (twoForms) fuzz::require(constructorError == compactError, "both forms refuse alike");
  // For other versions a refusal by loadCompact is no finding and just ends the run.
  if (!compact) return 0;

  const auto words = wordsOf(bytes, model->wordCount());
  // The loops below go one past this value. With 3 words they try 0 to 4, where 3 and 4 name no
  // word; with 100 words they stop at 65. An empty table still gets 0 and 1.
  const auto last = static_cast<std::uint32_t>(std::min<std::int64_t>(model->wordCount(), 64));
  for (std::uint32_t from = 0; from <= last + 1; ++from) {
    const double ceiling = model->transitionCeiling(from);
    fuzz::require(std::isfinite(ceiling), "finite ceiling");
    for (std::uint32_t to = 0; to <= last + 1; ++to) {
      const double value = model->transition(from, to);
      fuzz::require(std::isfinite(value), "finite transition");
      fuzz::require(value <= ceiling, "ceiling bounds every transition");
      // Compared exactly, without a tolerance: the two storage forms must give the very same
      // number.
      if (twoForms) fuzz::require(value == compact->transition(from, to), "transitions agree");
    }
    fuzz::require(std::isfinite(model->startTransition(from)), "finite start");
    fuzz::require(std::isfinite(model->endTransition(from)), "finite end");
  }
  for (const std::string& word : words) {
    const auto id = model->wordID(word);
    // The list keeps repeated words as the file has them, so both forms must also settle on the
    // same identifier for a duplicate.
    if (twoForms) fuzz::require(id == compact->wordID(word), "word identifiers agree");
    for (const std::string& next : words) {
      if (twoForms) fuzz::require(model->pmi(word, next) == compact->pmi(word, next), "pmi agrees");
    }
  }
  return 0;
}
