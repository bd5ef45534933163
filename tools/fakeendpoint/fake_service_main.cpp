// brevanto-fake-service: a loopback stand-in for the hosted service (sign-in
// by e-mail code, account, machines, cloud dictionary, the relay's chat
// route, speech recognition and voice polish), for trying brevanto-account
// and dictation by hand. Binds to 127.0.0.1 only,
// prints its base URL and every sign-in code it "mails", and stops by itself.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/fakeendpoint/FakeHostedService.h"
#include "tools/fakeendpoint/OptionNumber.h"

namespace {

using brevanto::fakeendpoint::FakeHostedService;
using brevanto::fakeendpoint::ScriptedReply;

constexpr std::string_view kUsage =
    "usage: brevanto-fake-service [options]\n"
    "  --port N        port on 127.0.0.1 (default: a free one)\n"
    "  --requests N    stop after N requests (default 1000)\n"
    "  --seconds N     stop after N seconds (default 600)\n"
    "  --code CODE     send this sign-in code every time (default: six random digits)\n"
    "  --quota N       monthly character quota (default 200000; 0: none reported)\n"
    "  --renew         the account reply renews each credential once\n"
    "  --transcript T  what the speech recognition hears in every clip\n"
    "  --fail-voice N  the first N transcriptions fail with 503\n"
    "  --fail KIND     answer the next request with a failure, in the order given:\n"
    "                  503 (message only), 503-code (message and code), 500-text,\n"
    "                  204, bad-device, html (200 with a web page), drop (close\n"
    "                  without answering), slow (answer after 10 s)\n";

using brevanto::fakeendpoint::parseOptionNumber;

// Fills `reply` for one --fail kind and returns true. An unknown kind returns false with `reply`
// untouched, which main's option chain turns into a usage error.
bool scriptedFailure(std::string_view kind, ScriptedReply& reply) {
  if (kind == "503") {
    reply = FakeHostedService::serviceError(503, "服务维护中，稍后再试。", std::nullopt);
  } else if (kind == "503-code") {
    reply = FakeHostedService::serviceError(503, "这个账号已停用。", "account_suspended");
  } else if (kind == "500-text") {
    reply = ScriptedReply::withStatus(500, "Internal Server Error");
  } else if (kind == "204") {
    reply = ScriptedReply::withStatus(204);
  } else if (kind == "bad-device") {
    reply = FakeHostedService::accountWithBadDevice();
  } else if (kind == "html") {
    reply = FakeHostedService::htmlPage();
  } else if (kind == "drop") {
    // This kind sends nothing back, so only the behaviour is set and the rest of the reply keeps
    // its defaults.
    reply = ScriptedReply{};
    reply.behaviour = ScriptedReply::Behaviour::closeWithoutAnswer;
  } else if (kind == "slow") {
    // The delayed answer is itself a 503, so a client patient enough to wait the 10 s still sees a
    // failure.
    reply = ScriptedReply::withStatus(503);
    reply.delay = std::chrono::seconds(10);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  brevanto::fakeendpoint::FakeHostedOptions options;
  options.server.lifetime = std::chrono::seconds(600);
  std::vector<ScriptedReply> failures;
  std::mutex printing;
  // A value is checked inside its branch condition, so a bad one fails the whole branch and falls
  // through to the final else: "--port 70000" is over 65535 and ends as a usage error with status
  // 2. Branches that use a value step `i` past it.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    long long number = 0;
    ScriptedReply failure;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--port" && hasValue && parseOptionNumber(argv[i + 1], 65535, number)) {
      // The 65535 limit in the condition makes this narrowing cast lossless.
      options.server.port = static_cast<std::uint16_t>(number);
      ++i;
    } else if (arg == "--requests" && hasValue && parseOptionNumber(argv[i + 1], 1000000, number)) {
      options.server.maxRequests = static_cast<std::size_t>(number);
      ++i;
    } else if (arg == "--seconds" && hasValue && parseOptionNumber(argv[i + 1], 86400, number)) {
      options.server.lifetime = std::chrono::seconds(number);
      ++i;
    } else if (arg == "--code" && hasValue) {
      // Any text is accepted here, even an option's name: "--code --renew" makes "--renew" the
      // code and does not switch renewal on.
      options.fixedCode = argv[++i];
    } else if (arg == "--quota" && hasValue && parseOptionNumber(argv[i + 1], 1LL << 40, number)) {
      // Zero becomes an empty optional rather than a quota of 0 characters.
      options.quotaChars = number > 0 ? std::optional<std::int64_t>(number) : std::nullopt;
      ++i;
    } else if (arg == "--transcript" && hasValue) {
      options.transcript = argv[++i];
    } else if (arg == "--fail-voice" && hasValue && parseOptionNumber(argv[i + 1], 1000, number)) {
      options.failedTranscriptions = static_cast<int>(number);
      ++i;
    } else if (arg == "--renew") {
      options.renewCredentials = true;
    } else if (arg == "--fail" && hasValue && scriptedFailure(argv[i + 1], failure)) {
      // Repeated --fail options keep their order: "--fail drop --fail 503" closes the first
      // request unanswered and answers the second with 503.
      failures.push_back(failure);
      ++i;
    } else {
      std::cerr << "brevanto-fake-service: unknown or incomplete option " << arg << "\n" << kUsage;
      return 2;
    }
  }
  // Runs on a connection's thread, hence the lock around std::cout. It borrows `printing`, which
  // is declared before the service and so outlives it.
  options.onCodeSent = [&printing](const std::string& email, const std::string& code) {
    std::lock_guard lock(printing);
    std::cout << "code " << email << " " << code << std::endl;
  };
  try {
    FakeHostedService service(options);
    // Queued before the URL is printed, so a client that waits for the URL meets the scripted
    // failures first.
    for (ScriptedReply& failure : failures) service.server().enqueue(std::move(failure));
    {
      // The scope releases the lock before the loop below; held any longer, it would block every
      // thread that has a code to print.
      std::lock_guard lock(printing);
      std::cout << service.baseURL() << std::endl;
    }
    std::size_t printed = 0;
    while (service.server().isRunning()) {
      // Waits for one request more than were printed, but at most 200 ms, so the loop regularly
      // looks again whether the server has stopped.
      service.server().waitForRequests(printed + 1, std::chrono::milliseconds(200));
      const auto requests = service.server().requests();
      // `printed` is an index into the list of requests so far; after 3 lines the next pass starts
      // at entry 3. The log goes to stderr, leaving stdout to the URL and the codes.
      for (; printed < requests.size(); ++printed) {
        std::cerr << requests[printed].method << " " << requests[printed].path << "\n";
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "brevanto-fake-service: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
