// brevanto-fake-endpoint: a loopback OpenAI-compatible endpoint for trying
// the endpoint client by hand. Binds to 127.0.0.1 only and stops by itself.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "tools/fakeendpoint/FakeEndpointServer.h"
#include "tools/fakeendpoint/OptionNumber.h"

namespace {

constexpr std::string_view kUsage =
    "usage: brevanto-fake-endpoint [options]\n"
    "  --port N                  port on 127.0.0.1 (default: a free one)\n"
    "  --requests N              stop after N requests (default 1000)\n"
    "  --seconds N               stop after N seconds (default 600)\n"
    "  --echo                    answer \"OK\" to everything instead of the toy model\n"
    "  --delay-ms N              answer each model request after N milliseconds\n"
    "  --bearer TOKEN            require \"Authorization: Bearer TOKEN\" (else 401)\n"
    "  --reject-reasoning-effort answer 400 while the body has \"reasoning_effort\"\n"
    "  --not-found               answer 404 to everything\n";

using brevanto::fakeendpoint::parseOptionNumber;

}  // namespace

int main(int argc, char** argv) {
  using brevanto::fakeendpoint::FakeEndpointOptions;
  FakeEndpointOptions options;
  // The toy model is on unless --echo turns it off; this and the 600 s lifetime are set before
  // parsing so that options can override them.
  options.toyModel = true;
  options.lifetime = std::chrono::seconds(600);
  for (int i = 1; i < argc; ++i) {
    // Each numeric branch tests its value in the condition and then skips it with ++i. A missing,
    // malformed or out-of-range value matches no branch and reaches the final else.
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    long long number = 0;
    if (arg == "--help" || arg == "-h") {
      // Help ends the run at once with status 0, but only if no earlier argument was rejected.
      std::cout << kUsage;
      return 0;
    } else if (arg == "--port" && hasValue && parseOptionNumber(argv[i + 1], 65535, number)) {
      // Cannot truncate, as the condition allows at most 65535.
      options.port = static_cast<std::uint16_t>(number);
      ++i;
    } else if (arg == "--requests" && hasValue && parseOptionNumber(argv[i + 1], 1000000, number)) {
      options.maxRequests = static_cast<std::size_t>(number);
      ++i;
    } else if (arg == "--seconds" && hasValue && parseOptionNumber(argv[i + 1], 86400, number)) {
      options.lifetime = std::chrono::seconds(number);
      ++i;
    } else if (arg == "--delay-ms" && hasValue && parseOptionNumber(argv[i + 1], 60000, number)) {
      // The limit of 60000 caps the delay at one minute per answer.
      options.answerDelay = std::chrono::milliseconds(number);
      ++i;
    } else if (arg == "--bearer" && hasValue) {
      // Takes the next argument as it stands, even when it looks like an option.
      options.requiredBearer = argv[++i];
    } else if (arg == "--echo") {
      options.toyModel = false;
    } else if (arg == "--reject-reasoning-effort") {
      options.rejectReasoningEffort = true;
    } else if (arg == "--not-found") {
      options.notFoundMode = true;
    } else {
      std::cerr << "brevanto-fake-endpoint: unknown or incomplete option " << arg << "\n" << kUsage;
      return 2;
    }
  }
  try {
    brevanto::fakeendpoint::FakeEndpointServer server(options);
    // std::endl flushes, so a script reading this output through a pipe gets the URL while the
    // server is still running.
    std::cout << server.baseURL() << std::endl;
    std::size_t printed = 0;
    while (server.isRunning()) {
      // The 200 ms limit matters when no request comes: without it the loop could not notice that
      // the lifetime has run out.
      server.waitForRequests(printed + 1, std::chrono::milliseconds(200));
      // A local copy, so the loop below works on a fixed list while further requests may arrive;
      // those are picked up on the next pass.
      const auto requests = server.requests();
      for (; printed < requests.size(); ++printed) {
        // Logged to stderr, so stdout carries nothing but the URL.
        std::cerr << requests[printed].method << " " << requests[printed].path << " (" << requests[printed].body.size()
                  << " bytes)\n";
      }
    }
  } catch (const std::exception& error) {
    // An exception ends with status 1, which a calling script can tell from the 2 of a usage
    // error.
    std::cerr << "brevanto-fake-endpoint: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
