#pragma once

// The fake hosted service on 127.0.0.1 with a fixed code, and a page
// scratch whose defaults point the account at it.

#include <string>
#include <vector>

#include "core/llm/remote/HostedBackend.h"
#include "tests/app/settings/SettingsTestSupport.h"
#include "tools/fakeendpoint/FakeHostedService.h"

namespace brevanto::settings::testing {

inline fakeendpoint::FakeHostedOptions fixedCodeService() {
  fakeendpoint::FakeHostedOptions options;
  options.fixedCode = "123456";
  return options;
}

struct AccountScratch : PageScratch {
  fakeendpoint::FakeHostedService service{fixedCodeService()};

  AccountScratch() { defaults.setString(remote::HostedBackend::Environment::baseURLKey, service.baseURL()); }

  // "POST /v1/auth/verify", … in the order the service saw them.
  std::vector<std::string> requests() {
    std::vector<std::string> seen;
    for (const fakeendpoint::RecordedRequest& request : service.server().requests()) {
      seen.push_back(request.method + " " + request.path);
    }
    return seen;
  }
  template <class Predicate>
  bool waitFor(Predicate done) {
    return loop.runUntil(done, std::chrono::seconds(10));
  }
};

}  // namespace brevanto::settings::testing
