#pragma once

// brevanto-endpoint: the custom endpoints and the back-end preference, in
// the same stores the front ends read (the user defaults and the secret
// store), so an endpoint can be set up without editing files by hand.
//
//   list                                  the profiles, the active one marked
//   add --base-url U --model M [--name N] a new profile; its API key is read
//                                          from standard input (empty: none);
//                                          under the back-end "auto" it is used
//                                          only after "use ID"
//   use ID                                makes the profile active and the
//                                          back-end preference "remote"
//   remove ID
//   probe [ID]                            one short chat request (the active
//                                          profile without ID)
//   backend auto|foundationModels|mlx|hosted|remote|off

#include <chrono>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "core/llm/remote/RemoteLLMProfileStore.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"

namespace brevanto::tools {

std::string endpointUsage();

// Shorter than the transport's own request time-out, so that a server that
// does not answer reads as a time-out, not as a network error.
inline constexpr std::chrono::seconds endpointProbeTimeout{10};

// `arguments` without the program name. 0, 1 when an operation failed, 2 for
// a malformed command line.
int runEndpointCommand(const std::vector<std::string>& arguments, platform::DefaultsStore& defaults,
                       platform::SecretStore& secrets, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace brevanto::tools
