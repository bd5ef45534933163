// The path searches over a dense clause lattice: eight edges on every span of
// one to eight syllables, the most the edge builder makes by default.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/engine/Lattice.h"
#include "core/engine/LatticeConfig.h"
#include "core/lexicon/AssociationWriter.h"
#include "core/lexicon/WordAssociationModel.h"
#include "platform/ResourceBundle.h"
#include "platform/SharedBytes.h"

namespace brevanto {
namespace {

// The model and the word list come from the same source, so the words put on the lattice's edges
// are words the model was built with. The label goes into the results to tell which source was
// used.
struct Fixture {
  WordAssociationModel model;
  std::vector<std::string> words;
  const char* label = "";
};

// The shipped model and its words when present (transitions then read real
// rows), else a synthetic model of the same shape.
const Fixture& fixture() {
  static const Fixture built = [] {
    Fixture f;
    const platform::ResourceBundle bundle(BREVANTO_BENCH_RESOURCE_DIR);
    if (const auto path = bundle.url("bigram", "bin")) {
      const platform::SharedBytes bytes = platform::SharedBytes::mapFile(*path);
      f.model = WordAssociationModel(MappedBytes(bytes));
      // The word records start at offset 24, each a length byte and UTF-8.
      const std::uint8_t* data = bytes.data();
      std::size_t at = 24;
      // Takes at most the first 30,000 words, fewer if the model has fewer or the file ends
      // sooner.
      const std::int64_t count = std::min<std::int64_t>(f.model.wordCount(), 30000);
      for (std::int64_t i = 0; i < count && at < bytes.size(); ++i) {
        const std::size_t length = data[at];
        // The loop condition covers the length byte, this check the text after it. A record at
        // offset 100 with length 6 needs 107 bytes, and the next one starts at 107.
        if (at + 1 + length > bytes.size()) break;
        f.words.emplace_back(reinterpret_cast<const char*>(data + at + 1), length);
        at += 1 + length;
      }
      f.label = "shipped bigram.bin";
      return f;
    }
    AssociationSource source;
    std::mt19937 random(1);
    for (int i = 0; i < 20000; ++i) source.words.push_back("w" + std::to_string(i));
    const auto words = static_cast<std::uint32_t>(source.words.size());
    for (std::uint32_t from = 0; from <= words; ++from) {
      // Spreads each row's targets with a start and a stride that depend on the row. Row 20 starts
      // at 6 and steps by 104: 6, 110, 214 and so on below 20,002. Targets rise within a row, so
      // no pair occurs twice.
      for (std::uint32_t to = from % 7; to < words + 2; to += 97 + from % 13) {
        // Scores run from -4.0 to 3.875 in steps of 0.125.
        source.pairs.push_back({from, to, static_cast<double>(random() % 64) / 8.0 - 4.0});
      }
    }
    source.backoffs.assign(words + 1, -1.5);
    f.model = WordAssociationModel(platform::SharedBytes::fromVector(writeAssociationV2(source)));
    // Must come after writeAssociationV2, which still reads the words from source.
    f.words = std::move(source.words);
    f.label = "synthetic model";
    return f;
  }();
  return built;
}

EdgesByEnd denseLattice(std::int64_t keys) {
  const Fixture& f = fixture();
  // Seeding with the key count gives both benchmarks the same lattice for the same length.
  std::mt19937 random(static_cast<std::uint32_t>(keys));
  // Slots are indexed by end position, so the last key needs one extra slot. Slot 0 and the odd
  // ones stay empty.
  EdgesByEnd byEnd(static_cast<std::size_t>(keys) + 1);
  for (std::int64_t end = 2; end <= keys; end += 2) {
    // The second condition keeps start from going below zero: an end of 6 takes spans of 1, 2 and
    // 3 syllables, starting at 4, 2 and 0, which makes 24 edges.
    for (std::int64_t syllables = 1; syllables <= 8 && 2 * syllables <= end; ++syllables) {
      for (int i = 0; i < 8; ++i) {
        SpanEdge e;
        e.start = end - 2 * syllables;
        e.end = end;
        e.word = f.words[random() % f.words.size()];
        e.code = std::string(static_cast<std::size_t>(2 * syllables), 'a');
        e.logFreq = -static_cast<double>(random() % 1500) / 100.0;
        e.logProb = e.logFreq - 5.0;
        byEnd[static_cast<std::size_t>(end)].push_back(std::move(e));
      }
    }
  }
  return byEnd;
}

void BM_LatticeBestPath(benchmark::State& state) {
  const std::int64_t keys = state.range(0);
  const EdgesByEnd byEnd = denseLattice(keys);
  const LatticeConfig config;
  const Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Lattice::bestPath(keys, byEnd, config, f.model, ConversionContext::History::clauseStart()));
  }
  state.SetLabel(f.label);
}
BENCHMARK(BM_LatticeBestPath)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_LatticeKBestPaths(benchmark::State& state) {
  const std::int64_t keys = state.range(0);
  const std::int64_t limit = state.range(1);
  const EdgesByEnd byEnd = denseLattice(keys);
  const LatticeConfig config;
  const Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Lattice::kBestPaths(keys, byEnd, config, f.model, limit,
                                                 ConversionContext::History::clauseStart()));
  }
  state.SetLabel(f.label);
}
// The arguments are keys, then path limit. The first two pairs differ only in the limit, so they
// show what asking for more paths costs.
BENCHMARK(BM_LatticeKBestPaths)
    ->Args({32, 1})
    ->Args({32, 8})
    ->Args({64, 8})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brevanto
