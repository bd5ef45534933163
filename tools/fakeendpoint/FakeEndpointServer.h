#pragma once

// A loopback stand-in for an OpenAI-compatible endpoint and the hosted
// relay, for tests, benchmarks and trying the front end by hand. It binds to
// 127.0.0.1 only (port 0 picks a free port), answers at most `maxRequests`
// requests, and stops by itself after `lifetime`.
//
// Every request is recorded (method, path, query, headers, body). Replies
// come, in this order, from: the modes (404 for everything, an exact Bearer
// token required, 400 while the body carries "reasoning_effort"); the script
// of queued replies (status, headers, body, delay, hang until the client
// disconnects, close without answering, a body cut short); and otherwise the
// toy model, which recognises the task by its system message and answers by
// simple rules, or the plain reply "OK".

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/Task.h"

namespace brevanto::fakeendpoint {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  const std::string* header(std::string_view lowerName) const;
};

struct ScriptedReply {
  // chunked: the body in pieces of `chunkBytes` with `chunkDelay` before
  // each, as a chunked transfer (no Content-Length).
  enum class Behaviour { answer, hangUntilDisconnect, closeWithoutAnswer, truncatedBody, chunked };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  Behaviour behaviour = Behaviour::answer;
  std::size_t chunkBytes = 1024;
  std::chrono::milliseconds chunkDelay{0};
  // When set, the body is this file's content, streamed from disk (large
  // downloads without holding them in memory); `body` is ignored.
  std::string bodyFile;

  // A chat reply whose first choice says `content`.
  static ScriptedReply chat(std::string_view content);
  static ScriptedReply withStatus(int status, std::string body = {});
};

struct FakeEndpointOptions {
  std::uint16_t port = 0;
  std::size_t maxRequests = 1000;
  std::chrono::milliseconds lifetime{60000};
  bool notFoundMode = false;
  std::optional<std::string> requiredBearer;
  bool rejectReasoningEffort = false;
  bool toyModel = false;
  // How long the toy model (or the plain "OK") takes to answer: a slow
  // back-end.
  std::chrono::milliseconds answerDelay{0};
  // A path without a route answers 404 rather than a chat reply.
  bool routesOnly = false;
  // Asked after the routes and the script; none falls through to the rest.
  std::function<std::optional<ScriptedReply>(const RecordedRequest&)> handler;
};

class FakeEndpointServer {
 public:
  explicit FakeEndpointServer(FakeEndpointOptions options = {});
  ~FakeEndpointServer();
  FakeEndpointServer(const FakeEndpointServer&) = delete;
  FakeEndpointServer& operator=(const FakeEndpointServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  // "http://127.0.0.1:<port>".
  std::string baseURL() const;

  void enqueue(ScriptedReply reply);
  // The reply to every request of `path` (before the script), until
  // replaced or removed.
  void route(std::string path, ScriptedReply reply);
  void removeRoute(const std::string& path);
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // Connections the client closed while a reply was still held back.
  std::size_t disconnects() const;
  bool waitForRequests(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(5)) const;
  bool waitForDisconnects(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(5)) const;

  // Ends every connection and the listener; also when the limits run out.
  void stop();
  bool isRunning() const;

  // The toy model's answer to a chat-completions body, or to a "/rank" body.
  static std::string toyChatAnswer(std::string_view requestBody);
  static std::string toyRankReply(std::string_view requestBody);

 private:
  void acceptLoop(std::stop_token stop);
  void serve(int fd, std::stop_token stop);
  ScriptedReply decide(const RecordedRequest& request);
  void noteDisconnect();

  FakeEndpointOptions options_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::chrono::steady_clock::time_point deadline_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<ScriptedReply> script_;
  std::map<std::string, ScriptedReply> routes_;
  std::vector<RecordedRequest> requests_;
  std::size_t disconnects_ = 0;
  bool running_ = true;

  std::mutex connectionsMutex_;
  std::vector<runtime::Task<void>> connections_;
  runtime::Task<void> acceptor_;
};

}  // namespace brevanto::fakeendpoint
