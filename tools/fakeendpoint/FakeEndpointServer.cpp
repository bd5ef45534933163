/*
 * Runs a small HTTP/1.1 server on the loopback interface that records requests and answers them as
 * a test has scripted. The constructor binds, listens and starts the accept loop, which gives each
 * connection its own task running serve; serve parses a request, records it, asks decide for the
 * reply and sends it with the chosen delay or misbehaviour. Request records, routes, script,
 * counters and the running flag are shared under mutex_, with changed_ waking the waiting test;
 * the connection list has a lock of its own. The loops wait in short ticks so that a stop request
 * or the deadline is soon noticed.
 */
#include "tools/fakeendpoint/FakeEndpointServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/Text.h"

namespace brevanto::fakeendpoint {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The longest that the polling loops sleep before they look at the stop token and the deadline
// again. A larger value makes stop() slower, a smaller one costs more wake-ups.
constexpr std::chrono::milliseconds kTick{20};
// Tested before each further read while the head is incomplete, so the buffer can pass it by up to
// one chunk of readMore.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Compared with the length the client declares, before the body is read. A larger one closes the
// connection with no answer and no record.
constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

// Empty when a connection to `bound` (a port bound but not yet listening) is
// refused, as it is at once on a working loopback interface; otherwise what
// went wrong.
std::string loopbackFault(const sockaddr_in& bound) {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return "no socket";
  const int status = ::connect(probe, reinterpret_cast<const sockaddr*>(&bound), sizeof bound);
  // Saved at once, because the close that follows may overwrite errno.
  const int error = errno;
  ::close(probe);
  if (status != 0 && error == ECONNREFUSED) return {};
  return status == 0 ? "a connection to a port nobody listens on was accepted" : std::strerror(error);
}

// Codes that are not listed get the neutral word "Status"; clients go by the number, so a test may
// script any code.
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Builds an object of the form {"error":{"message":...,"type":...,"code":...}}. Going through the
// JSON library keeps quotes in the message escaped.
std::string errorBody(std::string_view message, std::string_view type, std::string_view code) {
  return json{{"error", {{"message", message}, {"type", type}, {"code", code}}}}.dump();
}

// send may accept only part of the bytes, so the view is shortened by what went out until nothing
// is left. False means the connection is of no further use and the caller should drop it.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would by default end the whole test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Only elapsed lets an answer go on. On disconnected the caller counts the lost client, and on
// stopped it just leaves.
enum class Wait { elapsed, disconnected, stopped };

// Waits for `duration` (forever when absent) while watching whether the
// client goes away.
Wait waitWatchingPeer(int fd, std::optional<std::chrono::milliseconds> duration, const std::stop_token& stop) {
  // An absent duration becomes the latest time the clock can express, so the same comparison
  // serves both cases and a wait without end is left only by a disconnect or a stop.
  const auto until = duration ? Clock::now() + *duration : Clock::time_point::max();
  while (!stop.stop_requested()) {
    const auto now = Clock::now();
    if (now >= until) return Wait::elapsed;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    pollfd p{fd, POLLIN, 0};
    // Sleeps for a tick or the time left, whichever is shorter, plus one millisecond: 250 ms left
    // gives 21, 5 ms left gives 6. The cast to milliseconds rounds down, so without the extra one
    // the last fraction would be spent in polls of length 0.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, kTick).count()) + 1);
    if (ready > 0) {
      char probe;
      // Peeking leaves the byte in the socket, where it may be the start of the client's next
      // request. A result of 0 is the client's orderly close.
      const ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return Wait::disconnected;
      // The unread bytes make the next poll return immediately, so this pause keeps the loop from
      // spinning.
      if (n > 0) ::poll(nullptr, 0, static_cast<int>(kTick.count()));  // pipelined bytes: not a disconnect
    }
  }
  return Wait::stopped;
}

// Reads more bytes; false on close, error or stop.
bool readMore(int fd, std::string& buffer, const std::stop_token& stop, Clock::time_point deadline) {
  char chunk[16384];
  // The deadline ends the wait with false as well, just like a close. One successful read is
  // enough to return, so callers loop until they have what they need.
  while (!stop.stop_requested() && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(kTick.count()));
    // Covers both a tick without data and an interrupted poll; either way the loop condition is
    // tested again.
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

std::string trimmedAscii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// Each match overwrites the one before, so the last user message wins. Content that is not a plain
// string is passed over, and no match gives an empty text.
std::string lastUserMessage(const json& messages) {
  std::string out;
  for (const json& message : messages) {
    if (message.is_object() && message.value("role", "") == "user" && message.contains("content") &&
        message["content"].is_string()) {
      out = message["content"].get<std::string>();
    }
  }
  return out;
}

// Unlike lastUserMessage this stops at the first match.
std::string systemMessage(const json& messages) {
  for (const json& message : messages) {
    if (message.is_object() && message.value("role", "") == "system" && message.contains("content") &&
        message["content"].is_string()) {
      return message["content"].get<std::string>();
    }
  }
  return {};
}

// The text after `label` on its line.
std::string lineAfter(std::string_view text, std::string_view label) {
  const std::size_t at = text.find(label);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + label.size());
  return std::string(rest.substr(0, rest.find('\n')));
}

}  // namespace

// The name must already be in lower case, as serve stores header names that way. The pointer leads
// into this request, and null means the header was not sent.
const std::string* RecordedRequest::header(std::string_view lowerName) const {
  const auto it = headers.find(std::string(lowerName));
  return it == headers.end() ? nullptr : &it->second;
}

ScriptedReply ScriptedReply::chat(std::string_view content) {
  ScriptedReply reply;
  reply.body = json{{"id", "fake"},
                    {"object", "chat.completion"},
                    {"choices", json::array({{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", content}}},
                                              {"finish_reason", "stop"}}})}}
                   .dump();
  return reply;
}

ScriptedReply ScriptedReply::withStatus(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Binds, checks loopback, listens and starts the accept task, in that order. A constructor that
// throws does not get its destructor run, so every failure after the socket exists closes it by
// hand.
FakeEndpointServer::FakeEndpointServer(FakeEndpointOptions options) : options_(std::move(options)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("fake endpoint: no socket");
  // Lets a fixed port be bound again while connections of an earlier run are still winding down.
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options_.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, never another interface
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(listener_);
    throw std::runtime_error("fake endpoint: cannot bind to 127.0.0.1");
  }
  // With port 0 the system picks a free port, so the real number is read back here; baseURL() and
  // the loopback check both depend on it.
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // With the loopback interface down the bind still succeeds, but no client
  // can connect: every test on this server would then fail slowly, or wait
  // for a request that never comes. Reaching the bound port before it
  // listens is refused at once when loopback works.
  if (const std::string unreachable = loopbackFault(address); !unreachable.empty()) {
    ::close(listener_);
    throw std::runtime_error("fake endpoint: 127.0.0.1 cannot be reached (" + unreachable +
                             "); the tests that need a loopback server cannot run without it");
  }
  if (::listen(listener_, 64) != 0) {
    ::close(listener_);
    throw std::runtime_error("fake endpoint: cannot listen on 127.0.0.1");
  }
  // Set before the task starts, since acceptLoop and serve read it without a lock.
  deadline_ = Clock::now() + options_.lifetime;
  acceptor_ = runtime::spawn([this](std::stop_token stop) { acceptLoop(stop); });
}

// The tasks hold a pointer to this object, so they have to be joined before its members are
// destroyed.
FakeEndpointServer::~FakeEndpointServer() { stop(); }

std::string FakeEndpointServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

// A route answers its path again and again until it is replaced or removed, and takes precedence
// over queued replies.
void FakeEndpointServer::route(std::string path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(reply);
}

void FakeEndpointServer::removeRoute(const std::string& path) {
  std::lock_guard lock(mutex_);
  routes_.erase(path);
}

// Queued replies are used once each, in the order they were added, for requests whose path has no
// route.
void FakeEndpointServer::enqueue(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

// Returns a copy taken under the lock, so a test can read it while the server goes on recording.
std::vector<RecordedRequest> FakeEndpointServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeEndpointServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t FakeEndpointServer::disconnects() const {
  std::lock_guard lock(mutex_);
  return disconnects_;
}

// The count is the total since the server started, not the number still to come: after two
// requests, wait for 3 to see the next. Returns false when patience runs out. Stopping the server
// does not end the wait early, as the condition looks only at the count.
bool FakeEndpointServer::waitForRequests(std::size_t count, std::chrono::milliseconds patience) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [&] { return requests_.size() >= count; });
}

bool FakeEndpointServer::waitForDisconnects(std::size_t count, std::chrono::milliseconds patience) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [&] { return disconnects_ >= count; });
}

// False as soon as the server takes no new connections; requests on connections already open may
// still be in progress.
bool FakeEndpointServer::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

// Called only from the timed waits in serve. A client that leaves while its request is being read,
// or while bytes are being written, is not counted.
void FakeEndpointServer::noteDisconnect() {
  std::lock_guard lock(mutex_);
  ++disconnects_;
  changed_.notify_all();
}

// Ends the accept task first, so that no connection can be added after the list has been taken,
// and then the connections.
void FakeEndpointServer::stop() {
  // A task that joined itself would wait forever, hence the second test.
  if (acceptor_.valid() && !acceptor_.isCurrentThread()) {
    acceptor_.cancel();
    acceptor_.join();
  }
  std::vector<runtime::Task<void>> connections;
  {
    std::lock_guard lock(connectionsMutex_);
    connections.swap(connections_);
  }
  // All are cancelled before the first is joined, so their last ticks run side by side and not one
  // after another.
  for (auto& connection : connections) connection.cancel();
  connections.clear();  // joins each
  std::lock_guard lock(mutex_);
  running_ = false;
  changed_.notify_all();
}

void FakeEndpointServer::acceptLoop(std::stop_token stop) {
  while (!stop.stop_requested() && Clock::now() < deadline_) {
    // Ends accepting once enough requests are recorded. Connections already open may still bring
    // more, which is why serve tests the limit too.
    if (requestCount() >= options_.maxRequests) break;
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(kTick.count())) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Turns off the delay TCP may put on small writes, so chunks and short answers go out when
    // they are written.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::lock_guard lock(connectionsMutex_);
    // Finished connections leave the list as new ones come.
    std::erase_if(connections_, [](const runtime::Task<void>& task) { return task.isFinished(); });
    // The task owns the socket: serve may return from many places and never closes it itself, so
    // the one close after the call covers them all.
    connections_.push_back(runtime::spawn([this, fd](std::stop_token connectionStop) {
      serve(fd, connectionStop);
      ::close(fd);
    }));
  }
  // Stopped by its limits or by stop(): refuse new connections from now on.
  ::close(std::exchange(listener_, -1));
  std::lock_guard lock(mutex_);
  running_ = false;
  changed_.notify_all();
}

// Handles one connection, one request per turn of the loop, until the client asks to close, the
// reply calls for it, or something fails. Returning is how a connection is dropped; the task that
// called serve then closes the socket.
void FakeEndpointServer::serve(int fd, std::stop_token stop) {
  // Lives across turns: bytes that arrived behind one request are the beginning of the next.
  std::string buffer;
  while (!stop.stop_requested() && Clock::now() < deadline_) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeadBytes || !readMore(fd, buffer, stop, deadline_)) return;
    }
    RecordedRequest request;
    // A view into buffer, which later reads may move in memory. What is needed afterwards is
    // therefore copied into request before the body is read.
    const std::string_view head(buffer.data(), headEnd);
    // The head is cut before its closing blank line, so a request without headers has no line
    // break here at all, and rest then starts out empty.
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const std::size_t space1 = requestLine.find(' ');
    // The target lies between the first and the last space: in "GET /x HTTP/1.1" these are at 3
    // and 6, which gives "/x". A line with a single space has no version part, and the connection
    // is dropped.
    const std::size_t space2 = requestLine.rfind(' ');
    if (space1 == std::string_view::npos || space2 == space1) return;
    request.method = std::string(requestLine.substr(0, space1));
    const std::string_view target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    const std::size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    while (!rest.empty()) {
      const std::size_t end = rest.find("\r\n");
      const std::string_view line = rest.substr(0, end);
      if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        // Lower-case names make later lookups independent of how the client writes them. A header
        // sent twice keeps its last value.
        request.headers[platform::asciiLowercased(line.substr(0, colon))] = trimmedAscii(line.substr(colon + 1));
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 2);
    }
    // Stays 0 when the header is missing or does not start with a number, so such a request is
    // taken to have no body.
    std::size_t length = 0;
    if (const std::string* value = request.header("content-length")) {
      std::from_chars(value->data(), value->data() + value->size(), length);
    }
    if (length > kMaxBodyBytes) return;
    // A client that sends this header may hold its body back until it is told to go on, so the
    // interim answer has to go out before the body is awaited.
    if (const std::string* expect = request.header("expect");
        expect != nullptr && platform::asciiLowercased(*expect) == "100-continue" && !writeAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
      return;
    }
    // The 4 is the blank line "\r\n\r\n" that ends the head. With a head of 60 bytes and a body of
    // 10 the request is 74 bytes long and its body starts at 64.
    const std::size_t total = headEnd + 4 + length;
    while (buffer.size() < total) {
      if (!readMore(fd, buffer, stop, deadline_)) return;
    }
    request.body = buffer.substr(headEnd + 4, length);
    buffer.erase(0, total);

    {
      std::lock_guard lock(mutex_);
      // Tested again under the lock because several connections, or one that stays open, can pass
      // the test in acceptLoop. A request over the limit is neither recorded nor answered.
      if (requests_.size() >= options_.maxRequests) return;
      requests_.push_back(request);
      // Recorded and announced before the reply is chosen, so a test can wait for a request whose
      // answer is delayed or never comes.
      changed_.notify_all();
    }
    // Called after the block above has released mutex_, because decide locks it again itself.
    const ScriptedReply reply = decide(request);
    // The delay comes before every behaviour, including a close without an answer. A client that
    // gives up meanwhile is counted and gets nothing.
    if (reply.delay.count() > 0) {
      const Wait waited = waitWatchingPeer(fd, reply.delay, stop);
      if (waited == Wait::disconnected) noteDisconnect();
      if (waited != Wait::elapsed) return;
    }
    using Behaviour = ScriptedReply::Behaviour;
    if (reply.behaviour == Behaviour::hangUntilDisconnect) {
      if (waitWatchingPeer(fd, std::nullopt, stop) == Wait::disconnected) noteDisconnect();
      return;
    }
    if (reply.behaviour == Behaviour::closeWithoutAnswer) return;
    const bool truncated = reply.behaviour == Behaviour::truncatedBody;
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reasonPhrase(reply.status)) + "\r\n";
    bool hasContentType = false;
    for (const auto& [name, value] : reply.headers) {
      // A scripted Content-Type, in whatever case it is written, suppresses the default one, so
      // the header is not sent twice.
      hasContentType = hasContentType || platform::asciiLowercased(name) == "content-type";
      response += name + ": " + value + "\r\n";
    }
    if (!hasContentType) response += "Content-Type: application/json\r\n";
    // Tested before bodyFile, so a chunked reply sends body even when a file is named too.
    if (reply.behaviour == Behaviour::chunked) {
      response += "Transfer-Encoding: chunked\r\n\r\n";
      if (!writeAll(fd, response)) return;
      // A size of 0 would never advance the loop below, so it counts as 1. A body of 10 bytes in
      // pieces of 4 goes out as chunks of 4, 4 and 2.
      const std::size_t piece = std::max<std::size_t>(reply.chunkBytes, 1);
      for (std::size_t at = 0; at < reply.body.size(); at += piece) {
        if (reply.chunkDelay.count() > 0) {
          const Wait waited = waitWatchingPeer(fd, reply.chunkDelay, stop);
          if (waited == Wait::disconnected) noteDisconnect();
          if (waited != Wait::elapsed) return;
        }
        const std::string_view part = std::string_view(reply.body).substr(at, piece);
        char size[32];
        // Chunk sizes are written in hexadecimal, so 16 bytes are announced as "10".
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        if (!writeAll(fd, size) || !writeAll(fd, part) || !writeAll(fd, "\r\n")) return;
      }
      // The zero-length chunk marks the end of the body; without it the client would go on
      // waiting. An empty body consists of this chunk alone.
      if (!writeAll(fd, "0\r\n\r\n")) return;
    } else if (!reply.bodyFile.empty()) {
      // Sent in blocks of 64 KB so that a large file is not held in memory. The length has to be
      // known for the header first, which is why the file is measured by seeking to its end and
      // back. A file that cannot be opened closes the connection without an answer.
      std::FILE* file = std::fopen(reply.bodyFile.c_str(), "rb");
      if (file == nullptr) return;
      std::fseek(file, 0, SEEK_END);
      const long size = std::ftell(file);
      std::fseek(file, 0, SEEK_SET);
      response += "Content-Length: " + std::to_string(size) + "\r\n\r\n";
      bool sent = writeAll(fd, response);
      std::vector<char> block(64 * 1024);
      while (sent && !stop.stop_requested()) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), file);
        if (n == 0) break;
        sent = writeAll(fd, std::string_view(block.data(), n));
      }
      std::fclose(file);
      if (!sent) return;
    } else {
      // A truncated reply announces 100 bytes more than it sends and then closes: a body of 50
      // bytes is declared as 150, so the client sees the connection end in the middle of the body.
      response += "Content-Length: " + std::to_string(reply.body.size() + (truncated ? 100 : 0)) + "\r\n\r\n";
      response += reply.body;
      if (!writeAll(fd, response) || truncated) return;
    }
    // Without this header the connection stays open for another request, as is the default in
    // HTTP/1.1.
    if (const std::string* connection = request.header("connection");
        connection != nullptr && platform::asciiLowercased(*connection) == "close") {
      return;
    }
  }
}

// The first rule that applies wins: the fixed failures from the options, then a route, a queued
// reply, the handler, and last the built-in answers. A request turned down by one of the failures
// does not use up a queued reply.
ScriptedReply FakeEndpointServer::decide(const RecordedRequest& request) {
  if (options_.notFoundMode) {
    return ScriptedReply::withStatus(404, errorBody("The requested resource was not found", "invalid_request_error", "not_found"));
  }
  if (options_.requiredBearer) {
    const std::string* authorization = request.header("authorization");
    if (authorization == nullptr || *authorization != "Bearer " + *options_.requiredBearer) {
      return ScriptedReply::withStatus(401, errorBody("Incorrect API key provided", "invalid_request_error", "invalid_api_key"));
    }
  }
  if (options_.rejectReasoningEffort) {
    // With exceptions switched off, a body that is not JSON gives a discarded value, which is no
    // object, so the request simply goes on to the next rule.
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("reasoning_effort")) {
      return ScriptedReply::withStatus(
          400, errorBody("Unrecognized request argument supplied: reasoning_effort", "invalid_request_error", "unknown_parameter"));
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (const auto it = routes_.find(request.path); it != routes_.end()) return it->second;
    if (!script_.empty()) {
      ScriptedReply reply = std::move(script_.front());
      script_.pop_front();
      return reply;
    }
  }
  if (options_.handler) {
    // Called without the lock, so a handler may itself use route(), enqueue() or requests(). An
    // empty result passes the request on to the rules below.
    if (std::optional<ScriptedReply> reply = options_.handler(request)) return std::move(*reply);
  }
  if (options_.routesOnly) return ScriptedReply::withStatus(404, "not found");
  ScriptedReply reply;
  if (request.path.ends_with("/rank")) {
    reply.body = toyRankReply(request.body);
  } else {
    reply = ScriptedReply::chat(options_.toyModel ? toyChatAnswer(request.body) : "OK");
  }
  // Applies only to the built-in answers; routes, queued replies and the handler bring their own
  // delay.
  reply.delay = options_.answerDelay;
  return reply;
}

// Tells the tasks apart by words in the system prompt, or by how the user message begins, and
// gives a fixed, repeatable answer to each. A changed prompt that no longer holds these words ends
// in the plain "OK", as does a body without a message list.
std::string FakeEndpointServer::toyChatAnswer(std::string_view requestBody) {
  const json body = json::parse(requestBody, nullptr, false);
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) return "OK";
  const json& messages = body["messages"];
  const std::string system = systemMessage(messages);
  const std::string user = lastUserMessage(messages);

  if (system.find("排序") != std::string::npos) {
    // Ranking: the candidate that shares most characters with the context.
    const std::string context = lineAfter(user, "上文:");
    std::size_t best = 1;
    std::size_t bestScore = 0;
    for (std::size_t n = 1;; ++n) {
      // The leading newline ties the number to the start of a line, so "1. " is not found inside
      // "11. ". Numbering starts at 1, and the first missing or empty candidate ends the list.
      const std::string candidate = lineAfter(user, "\n" + std::to_string(n) + ". ");
      if (candidate.empty()) break;
      std::size_t score = 0;
      // Compares whole characters and not bytes, since different Chinese characters share bytes in
      // UTF-8. A character that occurs twice in the candidate counts twice.
      for (const std::string_view character : platform::graphemeClusters(candidate)) {
        if (context.find(character) != std::string::npos) ++score;
      }
      // Only a higher score replaces the best, so a tie goes to the earlier candidate, and when
      // nothing matches the answer is 1.
      if (score > bestScore) {
        best = n;
        bestScore = score;
      }
    }
    return std::to_string(best);
  }
  if (system.find("校对") != std::string::npos) {
    // Correction: the first candidate with a few well-known homophone slips mended.
    std::string sentence = lineAfter(user, "候选:");
    // Candidates are separated by " / "; with just one there is no separator and the whole line
    // stays.
    sentence = sentence.substr(0, sentence.find(" / "));
    static const std::pair<std::string_view, std::string_view> kMends[] = {
        {"我加", "我家"}, {"做的很", "做得很"}, {"在聊", "再聊"}, {"在见", "再见"}, {"以经", "已经"}};
    for (const auto& [wrong, right] : kMends) {
      // The search resumes behind the text just put in, so a replacement is not examined again and
      // the loop is sure to end.
      for (std::size_t at = sentence.find(wrong); at != std::string::npos; at = sentence.find(wrong, at + right.size())) {
        sentence.replace(at, wrong.size(), right);
      }
    }
    return sentence;
  }
  if (system.find("续写") != std::string::npos) return "一下";
  if (user.starts_with("原句:")) {
    // Polish: the source sentence, closed with a full stop.
    std::string source = user.substr(std::string_view("原句:").size());
    // Cuts at the last marker, so one inside the sentence itself is kept; without any marker the
    // whole text remains.
    source = source.substr(0, source.rfind("\n改写:"));
    if (!source.ends_with("。")) source += "。";
    return source;
  }
  return "OK";
}

// Gives every candidate the same share, so four of them get 0.25 each, and always names index 0. A
// body that cannot be read, or has no candidate list, gives an empty probability list.
std::string FakeEndpointServer::toyRankReply(std::string_view requestBody) {
  const json body = json::parse(requestBody, nullptr, false);
  std::size_t count = 0;
  if (body.is_object() && body.contains("candidates") && body["candidates"].is_array()) count = body["candidates"].size();
  json probabilities = json::array();
  for (std::size_t i = 0; i < count; ++i) probabilities.push_back(count == 0 ? 0.0 : 1.0 / static_cast<double>(count));
  return json{{"index", 0}, {"probabilities", probabilities}, {"confidence", 0.5}}.dump();
}

}  // namespace brevanto::fakeendpoint
