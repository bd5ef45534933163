// Lookups the engine makes on every keystroke, over the shipped data.
#include <benchmark/benchmark.h>

#include <optional>

#include "core/english/EnglishLexicon.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/scheme/FlypyScheme.h"
#include "core/scheme/ShuangpinDecoder.h"
#include "platform/ResourceBundle.h"
#include "platform/SharedBytes.h"

namespace brevanto {
namespace {

// Built on first use and shared by the benchmarks; the folder is fixed at compile time by the
// macro.
const platform::ResourceBundle& resources() {
  static const platform::ResourceBundle bundle(BREVANTO_BENCH_RESOURCE_DIR);
  return bundle;
}

// Gives nullopt when the bundle has no such file, so that a benchmark can skip itself with a
// message.
std::optional<platform::SharedBytes> shipped(const char* name, const char* extension) {
  const auto path = resources().url(name, extension);
  if (!path) return std::nullopt;
  return platform::SharedBytes::mapFile(*path);
}

// A mix of two, four and eight letters, so the lookups do not all have the same key length.
const char* const kKeys[] = {"nihc", "ui", "vsgo", "bwjk", "wode", "jiqi", "xuesheng", "dajw", "zhge", "pgyz"};

void BM_DecodeClause(benchmark::State& state) {
  const ShuangpinDecoder decoder(FlypyScheme::flypy());
  // The input is 18 keys, two to a syllable, so one iteration decodes nine syllables.
  for (auto _ : state) benchmark::DoNotOptimize(decoder.decode("nihcwoxihrvsgowfhx"));
}
BENCHMARK(BM_DecodeClause);

void BM_LexiconPostings(benchmark::State& state) {
  const auto bytes = shipped("lexicon", "bin");
  if (!bytes) {
    state.SkipWithError("resources/lexicon.bin missing");
    return;
  }
  // Argument 1 reads the lexicon from the mapped bytes and 0 parses it first. The store is built
  // before the loop, so the timing covers lookups alone.
  const bool mapped = state.range(0) == 1;
  const LexiconStore store = mapped ? LexiconStore(MappedBytes(*bytes), FlypyScheme::flypy())
                                    : LexiconStore(*bytes, FlypyScheme::flypy());
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(store.postings(kKeys[i++ % std::size(kKeys)]));
  state.SetLabel(mapped ? "mapped" : "parsed");
}
BENCHMARK(BM_LexiconPostings)->Arg(0)->Arg(1);

void BM_AssociationTransition(benchmark::State& state) {
  const auto bytes = shipped("bigram", "bin");
  if (!bytes) {
    state.SkipWithError("resources/bigram.bin missing");
    return;
  }
  const WordAssociationModel model{MappedBytes(*bytes)};
  // If a word is not in the model, a fixed ID stands in, so transition() still has two IDs to work
  // with.
  const auto a = model.wordID("我们").value_or(0);
  const auto b = model.wordID("的").value_or(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.wordID("中国"));
    benchmark::DoNotOptimize(model.transition(a, b));
  }
}
BENCHMARK(BM_AssociationTransition);

void BM_EnglishEdgeInKeys(benchmark::State& state) {
  const auto path = resources().url("english_words", "tsv");
  if (!path) {
    state.SkipWithError("resources/english_words.tsv missing");
    return;
  }
  const EnglishLexicon english = EnglishLexicon::fromTsv(platform::readTextFile(*path));
  const std::string_view keys = "nihcworldhelloapi";
  for (auto _ : state) {
    // The start stays at 4, just past "nihc", while the end grows from 2 to 17. Ends 2 and 3 are
    // raised to 4, so the span is never negative; end 9 covers "world". One iteration makes 16
    // calls.
    for (std::size_t end = 2; end <= keys.size(); ++end) benchmark::DoNotOptimize(english.edge(keys, 4, end < 4 ? 4 : end));
  }
}
BENCHMARK(BM_EnglishEdgeInKeys);

}  // namespace
}  // namespace brevanto
