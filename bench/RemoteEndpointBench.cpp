// The endpoint client over the real libcurl transport against the loopback
// fake endpoint: what one rank or chat call costs beyond the server's own
// (near zero) time, and how fast a cancelled call lets go of its socket.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/LatencySamples.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "core/llm/remote/RemoteLLMProvider.h"
#include "platform/Log.h"
#include "platform/runtime/Task.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto {
namespace {

using fakeendpoint::FakeEndpointOptions;
using fakeendpoint::FakeEndpointServer;
using fakeendpoint::ScriptedReply;
using remote::RemoteLLMConfig;
using remote::RemoteLLMProvider;

FakeEndpointOptions benchServer() {
  FakeEndpointOptions options;
  options.maxRequests = 1000000;
  options.lifetime = std::chrono::minutes(5);
  return options;
}

RankingRequest rankingRequest() {
  RankingRequest request;
  request.precedingContext = "我们周末一起去";
  request.rawPinyin = "tamf";
  request.pinyin = "ta men";
  request.candidates = {{"他们", 0, {}}, {"她们", 0, {}}, {"它们", 0, {}}};
  return request;
}

std::unique_ptr<RemoteLLMProvider> makeProvider(const FakeEndpointServer& server, bool viaRelay) {
  RemoteLLMProvider::Options options;
  options.config = RemoteLLMConfig{server.baseURL(), "toy", "sk-bench"};
  options.ranksViaRuvo = viaRelay;
  options.id = viaRelay ? LLMBackendID::hosted : LLMBackendID::remote;
  options.reasoningEffortRejected = viaRelay;
  return std::make_unique<RemoteLLMProvider>(std::move(options));
}

void runRanks(benchmark::State& state, bool viaRelay) {
  platform::ScopedLogCapture quiet;  // one log line per call stays out of the figures' way
  FakeEndpointServer server(benchServer());
  auto provider = makeProvider(server, viaRelay);
  const RankingRequest request = rankingRequest();
  bench::LatencySamples samples;
  for (auto _ : state) {
    samples.time([&] { benchmark::DoNotOptimize(provider->rank(request)); });
    quiet.sink().clear();
  }
  samples.report(state);
}

void BM_RemoteRelayRankLoopback(benchmark::State& state) { runRanks(state, /*viaRelay=*/true); }
BENCHMARK(BM_RemoteRelayRankLoopback)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_RemoteChatRankLoopback(benchmark::State& state) { runRanks(state, /*viaRelay=*/false); }
BENCHMARK(BM_RemoteChatRankLoopback)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The transport alone, without prompts, JSON or the time-out race: the
// floor under the two figures above.
void BM_RemoteTransportOnlyLoopback(benchmark::State& state) {
  FakeEndpointServer server(benchServer());
  remote::CurlChatTransport transport;
  remote::HttpRequest request;
  request.url = server.baseURL() + "/v1/chat/completions";
  request.body = R"({"model":"toy","messages":[]})";
  bench::LatencySamples samples;
  for (auto _ : state) samples.time([&] { benchmark::DoNotOptimize(transport.send(request)); });
  samples.report(state);
}
BENCHMARK(BM_RemoteTransportOnlyLoopback)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// From the caller's cancel to the call's return (the socket is closed before
// it returns) and to the server seeing the connection go.
void BM_RemoteCancelToSocketClose(benchmark::State& state) {
  platform::ScopedLogCapture quiet;
  FakeEndpointServer server(benchServer());
  auto provider = makeProvider(server, /*viaRelay=*/false);
  const RankingRequest request = rankingRequest();
  bench::LatencySamples returned;
  double serverSawMaxUs = 0;
  std::size_t disconnects = 0;
  for (auto _ : state) {
    ScriptedReply hang;
    hang.behaviour = ScriptedReply::Behaviour::hangUntilDisconnect;
    server.enqueue(hang);
    const std::size_t before = server.requestCount();
    auto call = runtime::spawn([&] { return provider->rank(request); });
    server.waitForRequests(before + 1);
    const auto cancelled = std::chrono::steady_clock::now();
    returned.time([&] {
      call.cancel();
      call.join();
    });
    server.waitForDisconnects(++disconnects);
    serverSawMaxUs = std::max(
        serverSawMaxUs, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - cancelled).count());
    quiet.sink().clear();
  }
  returned.report(state);
  state.counters["server_saw_close_max_us"] = serverSawMaxUs;
}
BENCHMARK(BM_RemoteCancelToSocketClose)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
}  // namespace brevanto
