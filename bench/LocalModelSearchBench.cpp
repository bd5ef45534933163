// Candidate scoring and the clause search of the local model at the 0.8B
// preset's shape (random weights written on demand into the build tree,
// never committed) over the real Qwen3 tokenizer, on 8 threads: ranking 5
// and 16 candidates after 120 characters of context with and without an
// 80-character suffix, and an 8-syllable clause with a beam of 8.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "llm/local/CandidateScoring.h"
#include "llm/local/ClauseBeamSearch.h"
#include "llm/model/ModelContainer.h"
#include "tests/llm/fixtures/TinyModel.h"

namespace brevanto {
namespace {

namespace fs = std::filesystem;

// The same folder as the runtime benchmarks' 0.8B shape.
fs::path smallShapeFolder() {
  const fs::path folder = fs::path(BREVANTO_BENCH_MODEL_DIR) / "qwen3.5-0.8b-shape-4bit";
  if (!fs::exists(folder / "config.json")) {
    const fs::path staging = folder.string() + ".partial";
    fs::remove_all(staging);
    auto spec = llm::fixtures::qwen35SmallShape();
    spec.seed = 11;
    llm::fixtures::writeTinyModel(staging, spec);
    fs::remove_all(folder);
    fs::rename(staging, folder);
  }
  return folder;
}

// Nothing when the tokenizer of build/npm is missing.
llm::LoadedModel* loadedModel() {
  static std::unique_ptr<llm::LoadedModel> loaded = []() -> std::unique_ptr<llm::LoadedModel> {
    const fs::path tokenizer = fs::path(BREVANTO_BENCH_TOKENIZER_DIR);
    if (!fs::exists(tokenizer / "tokenizer.json")) return nullptr;
    auto model = std::make_unique<llm::LoadedModel>();
    llm::LoadOptions options;
    options.threads = 8;
    model->model = llm::TextModel::load(smallShapeFolder(), options);
    model->tokenizer = llm::Tokenizer::load(tokenizer);
    return model;
  }();
  return loaded.get();
}

// 120 characters before the caret and 80 after it.
const std::string kContext =
    "我们今天下午在会议室讨论了下一季度的产品计划，大家对新功能的优先级有不同的看法，"
    "市场部希望先做用户增长相关的功能，研发部更关心系统的稳定性和性能问题，最后经理决定"
    "先整理一份详细的需求文档，下周再开一次会把事情定下来，同时各位在周五之前把意见";
const std::string kSuffix =
    "发到群里，方便大家提前看一看。另外，请负责测试的同事们准备一下上个版本的问题清单，我们会"
    "一起回顾哪些问题已经解决了，还有哪些需要继续跟进，谢谢大家的配合和支持。";
const std::vector<std::string> kSentences = {
    "整理好之后发给我", "整理好之后发给你", "整理好只后发给我", "正理好之后发给我", "整理号之后发给我",
    "整理好之后法给我", "整理好知后发给我", "整理好之候发给我", "整理好之后发个我", "整理好之后发给窝",
    "整理好子后发给我", "整理好之后罚给我", "整里好之后发给我", "整理好之后发该我", "争理好之后发给我",
    "整理好之厚发给我"};

void BM_RankCandidates(benchmark::State& state) {
  llm::LoadedModel* model = loadedModel();
  if (!model) {
    state.SkipWithError("the Qwen3 tokenizer is not installed (scripts/bootstrap)");
    return;
  }
  const std::vector<std::string> candidates(kSentences.begin(), kSentences.begin() + state.range(0));
  const std::string suffix = state.range(1) ? kSuffix : "";
  for (auto _ : state) benchmark::DoNotOptimize(llm::logLikelihoods(*model, kContext, candidates, suffix));
  state.counters["suffix_tokens"] = static_cast<double>(suffix.empty() ? 0 : model->tokenizer->encode(suffix).size());
  state.counters["context_tokens"] = static_cast<double>(model->tokenizer->encode(kContext).size());
}
BENCHMARK(BM_RankCandidates)
    ->ArgNames({"candidates", "suffix"})
    ->Args({5, 0})->Args({5, 1})->Args({16, 0})->Args({16, 1})
    ->Iterations(3)->Unit(benchmark::kMillisecond);

const llm::HanziTokenIndex& hanziIndex() {
  static const llm::HanziTokenIndex index = hanziTokenIndex(*loadedModel()->tokenizer);
  return index;
}

void BM_HanziTokenIndex(benchmark::State& state) {
  llm::LoadedModel* model = loadedModel();
  if (!model) {
    state.SkipWithError("the Qwen3 tokenizer is not installed (scripts/bootstrap)");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(hanziTokenIndex(*model->tokenizer));
}
BENCHMARK(BM_HanziTokenIndex)->Iterations(1)->Unit(benchmark::kMillisecond);

// 整理好之后发给我 typed as eight syllables, each with its homophones.
void BM_SearchClause(benchmark::State& state) {
  llm::LoadedModel* model = loadedModel();
  if (!model) {
    state.SkipWithError("the Qwen3 tokenizer is not installed (scripts/bootstrap)");
    return;
  }
  const std::vector<std::vector<std::string>> syllables = {
      {"整", "正", "证", "政", "争", "征"}, {"理", "里", "李", "礼", "力", "例"}, {"好", "号", "浩", "豪", "毫"},
      {"之", "只", "知", "支", "织", "直"}, {"后", "候", "厚", "吼"},             {"发", "法", "罚", "乏"},
      {"给", "几"},                         {"我", "窝", "握", "沃"}};
  const auto& index = hanziIndex();
  std::size_t found = 0;
  for (auto _ : state) {
    const auto readings = llm::searchClause(*model, index, kContext, syllables, state.range(0), 5);
    found = readings.size();
    benchmark::DoNotOptimize(readings);
  }
  state.counters["readings"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchClause)->ArgName("beam")->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brevanto
