// The model downloader's costs: SHA-256 throughput on one core, and a large
// model file fetched from the loopback server with bounded memory (the
// process's peak resident size is reported as a counter).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/llm/remote/CurlChatTransport.h"
#include "llm/download/BrevantoModelDownloader.h"
#include "llm/download/Sha256.h"
#include "llm/models/ModelCatalog.h"
#include "platform/Log.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto {
namespace {

namespace fs = std::filesystem;

// The kernel's figure is a high-water mark for the whole process: it never falls, so memory used
// by earlier benchmarks or setup still counts here.
double peakResidentMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Each iteration starts a new hash and feeds it the same 64 blocks, so the digests are equal and
// the work per iteration is constant.
void BM_Sha256Throughput(benchmark::State& state) {
  const std::string block(llm::Sha256::readBlockBytes, 'x');
  const std::int64_t blocks = 64;
  for (auto _ : state) {
    llm::Sha256 hash;
    for (std::int64_t i = 0; i < blocks; ++i) hash.update(block);
    benchmark::DoNotOptimize(hash.finishHex());
  }
  state.SetBytesProcessed(state.iterations() * blocks * static_cast<std::int64_t>(block.size()));
}
BENCHMARK(BM_Sha256Throughput)->Unit(benchmark::kMillisecond);

// Owns one unique temporary directory for the life of the object. Pass it by reference: a copy's
// destructor would delete the folder while the first object still uses it.
struct ScratchFolder {
  ScratchFolder() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and
    // afterwards it holds the real name.
    std::string pattern = (fs::temp_directory_path() / "brevanto-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~ScratchFolder() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// 500 MB of weights, streamed from disk by the server and into a temporary
// file by the downloader; neither side holds the file in memory.
void BM_LoopbackDownload500MB(benchmark::State& state) {
  constexpr std::int64_t kBytes = 500LL * 1000 * 1000;
  ScratchFolder scratch;
  const fs::path source = scratch.path / "weights.bin";
  {
    // The inner scope closes the stream, so every byte is flushed before the digest is read from
    // the file.
    std::ofstream out(source, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
    // The block is 1,048,576 bytes, so 476 full writes leave 877,824 bytes for the 477th; `left`
    // then drops below zero and the loop ends.
    for (std::int64_t left = kBytes; left > 0; left -= static_cast<std::int64_t>(block.size())) {
      out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()))));
    }
  }
  const std::string digest = *llm::Sha256::digestOfFile(source);
  const std::string id = "bench/Large-4bit";
  // Sizes and digests must describe the bodies routed below. Both JSON files are the same two
  // bytes, hence the same digest.
  llm::ModelCatalog::Manifest manifest{id, {{"config.json", 2, "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"},
                                            {"tokenizer.json", 2, "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"},
                                            {"model.safetensors", kBytes, digest}}};

  fakeendpoint::FakeEndpointOptions options;
  options.maxRequests = 1000;
  options.lifetime = std::chrono::minutes(5);
  options.routesOnly = true;
  fakeendpoint::FakeEndpointServer server(options);
  fakeendpoint::ScriptedReply manifestReply;
  manifestReply.body = manifest.encode();
  server.route("/bench/Large-4bit/manifest.json", manifestReply);
  fakeendpoint::ScriptedReply small;
  small.body = "{}";  // the digest above
  server.route("/bench/Large-4bit/config.json", small);
  server.route("/bench/Large-4bit/tokenizer.json", small);
  fakeendpoint::ScriptedReply weights;
  weights.bodyFile = source.string();
  server.route("/bench/Large-4bit/model.safetensors", weights);

  llm::BrevantoModelDownloader downloader(scratch.path / "hub", scratch.path / "docs",
                                          std::make_shared<remote::CurlChatTransport>());
  // Taken after the file is written and hashed, so a later rise in the peak comes from the
  // download loop.
  const double residentBefore = peakResidentMiB();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    // Clearing the cache folder keeps one iteration's files from shortening the next, and the
    // paused timer leaves the deletion out of the result.
    fs::remove_all(scratch.path / "cache", ignored);
    state.ResumeTiming();
    benchmark::DoNotOptimize(downloader.ensureModel(id, server.baseURL(), scratch.path / "cache", {}));
  }
  // Only the weights are counted; the manifest and the two small files are left out.
  state.SetBytesProcessed(state.iterations() * kBytes);
  state.counters["peakRSS_MiB"] = peakResidentMiB();
  state.counters["peakRSS_before_MiB"] = residentBefore;
}
// Wall time is used because the transfer includes waiting, which the benchmark thread's CPU time
// would miss.
BENCHMARK(BM_LoopbackDownload500MB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace brevanto
