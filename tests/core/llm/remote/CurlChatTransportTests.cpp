/*
 * Exercises the libcurl transport against a local scripted server. Each test queues the replies it
 * needs, sends a POST and checks both sides: what the caller got and what the server saw. A status
 * such as 503 or 307 is a normal response, whereas a failed transfer is thrown as a TransportError
 * that carries the libcurl code. Several tests reuse one transport after a failure, since a broken
 * or cancelled call must not spoil later ones.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/llm/remote/CurlChatTransport.h"
#include "platform/runtime/Task.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto::remote {
namespace {

using fakeendpoint::FakeEndpointServer;
using fakeendpoint::ScriptedReply;
using Behaviour = ScriptedReply::Behaviour;
using namespace std::chrono_literals;

HttpRequest post(const FakeEndpointServer& server, std::string path = "/v1/chat/completions") {
  HttpRequest request;
  request.url = server.baseURL() + path;
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-test"}};
  request.body = R"({"model":"m"})";
  return request;
}

// Returns the libcurl code of the expected failure. If send succeeds, the test is marked as failed
// and -1 comes back, which matches none of the codes expected here; an exception of another type
// passes through.
int urlErrorCode(CurlChatTransport& transport, const HttpRequest& request) {
  try {
    transport.send(request);
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), TransportError::Kind::urlError) << error.what();
    return error.code();
  }
  ADD_FAILURE() << "no error";
  return -1;
}

TEST(CurlChatTransport, SendsThePostAndReturnsStatusAndBodyOverOneConnection) {
  FakeEndpointServer server;
  server.enqueue(ScriptedReply::withStatus(503, "busy"));
  CurlChatTransport transport;
  const HttpResponse first = transport.send(post(server));
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.body, "busy");
  // Nothing is queued any more, so the server gives its default answer, a 200.
  const HttpResponse second = transport.send(post(server));
  EXPECT_EQ(second.status, 200);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].body, R"({"model":"m"})");
  EXPECT_EQ(*requests[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(*requests[0].header("content-type"), "application/json");
  // With Expect: 100-continue a client may hold back the body until the server agrees, which would
  // add a wait to the call.
  EXPECT_EQ(requests[0].header("expect"), nullptr);
}

TEST(CurlChatTransport, ARedirectIsAnAnswerAndIsNeverFollowed) {
  FakeEndpointServer elsewhere;
  FakeEndpointServer server;
  // A 307 asks for the same POST to be repeated at the new address, key and body included. The
  // second server's count of zero shows that this was not done.
  ScriptedReply redirect = ScriptedReply::withStatus(307);
  redirect.headers = {{"Location", elsewhere.baseURL() + "/steal"}};
  server.enqueue(redirect);
  CurlChatTransport transport;
  EXPECT_EQ(transport.send(post(server)).status, 307);
  EXPECT_EQ(elsewhere.requestCount(), 0u);
}

// Each reply is queued just before its own call, so the codes line up with the failures. The last
// two requests never reach the server and need no reply.
TEST(CurlChatTransport, BrokenRepliesAreTypedErrors) {
  FakeEndpointServer server;
  CurlChatTransport transport;
  ScriptedReply closed;
  closed.behaviour = Behaviour::closeWithoutAnswer;
  server.enqueue(closed);
  EXPECT_EQ(urlErrorCode(transport, post(server)), 52);  // empty reply
  ScriptedReply partial = ScriptedReply::chat("half");
  partial.behaviour = Behaviour::truncatedBody;
  server.enqueue(partial);
  EXPECT_EQ(urlErrorCode(transport, post(server)), 18);  // partial body
  // One byte over the limit is enough. Declining data while it arrives makes libcurl end the
  // transfer with a write error, 23.
  ScriptedReply huge = ScriptedReply::withStatus(200, std::string(CurlChatTransport::maxResponseBytes + 1, 'x'));
  server.enqueue(huge);
  EXPECT_EQ(urlErrorCode(transport, post(server)), 23);  // refused to keep it

  HttpRequest refused = post(server);
  // Port 1 on the loopback address, where no listener is expected, gives a refused connection,
  // code 7.
  refused.url = "http://127.0.0.1:1/v1/chat/completions";
  EXPECT_EQ(urlErrorCode(transport, refused), 7);
  HttpRequest other = post(server);
  other.url = "file:///etc/passwd";
  EXPECT_EQ(urlErrorCode(transport, other), 1);  // unsupported protocol
}

TEST(CurlChatTransport, HeadersWithLineBreaksAreRefused) {
  FakeEndpointServer server;
  CurlChatTransport transport;
  HttpRequest request = post(server);
  // A line break would end this header and let the rest be read as a header of its own. The
  // request count of zero shows that the refusal comes before anything is sent.
  request.headers.emplace_back("Authorization", "Bearer a\r\nX-Injected: 1");
  EXPECT_THROW(transport.send(request), TransportError);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(CurlChatTransport, TheRequestTimeOutEndsAHangingServer) {
  FakeEndpointServer server;
  ScriptedReply hang;
  hang.behaviour = Behaviour::hangUntilDisconnect;
  server.enqueue(hang);
  CurlChatTransport transport;
  HttpRequest request = post(server);
  request.timeout = 150ms;
  // 28 is libcurl's time-out code. The server holds the connection until the client leaves, so the
  // disconnect awaited next shows that the socket was closed as well.
  EXPECT_EQ(urlErrorCode(transport, request), 28);
  EXPECT_TRUE(server.waitForDisconnects(1));
}

TEST(CurlChatTransport, CancellingStopsTheCallAndClosesItsConnection) {
  FakeEndpointServer server;
  ScriptedReply hang;
  hang.behaviour = Behaviour::hangUntilDisconnect;
  server.enqueue(hang);
  CurlChatTransport transport;
  std::chrono::steady_clock::time_point stoppedAt;
  auto call = runtime::spawn([&](std::stop_token stop) -> TransportError::Kind {
    try {
      transport.send(post(server), stop);
    } catch (const TransportError& error) {
      return error.kind();
    }
    // Reached only if send returns normally. It differs from cancelled, so a call that was not
    // stopped fails the check below.
    return TransportError::Kind::other;
  });
  // Cancelling before the request has arrived could stop the call early, and the test would no
  // longer cover one that is waiting for its answer.
  ASSERT_TRUE(server.waitForRequests(1));
  stoppedAt = std::chrono::steady_clock::now();
  call.cancel();
  EXPECT_EQ(call.get(), TransportError::Kind::cancelled);
  // The server would hang on and no short time-out is set, so a return this quick has to come from
  // the stop token.
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 50ms);
  // The server sees the socket close (it polls in short ticks).
  EXPECT_TRUE(server.waitForDisconnects(1, 1s));
  // The transport still serves new calls.
  EXPECT_EQ(transport.send(post(server)).status, 200);
}

}  // namespace
}  // namespace brevanto::remote
