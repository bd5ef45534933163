#pragma once

// The hosted service's refusal codes that reach the user as they are: the
// voice clients pass them on lower-cased, the voice error texts key on them,
// and the loopback fake of the service sends them.

#include <array>
#include <string_view>

namespace brevanto::HostedVoiceRefusals {

// The request carried no usable credential.
inline constexpr std::string_view missingCredential = "missing_credential";
// The service does not know the credential.
inline constexpr std::string_view unknownCredential = "unauthorized";
inline constexpr std::string_view deviceRevoked = "device_revoked";
inline constexpr std::string_view accountBlocked = "account_blocked";

inline constexpr std::array<std::string_view, 4> all{missingCredential, unknownCredential, deviceRevoked,
                                                      accountBlocked};

inline bool contains(std::string_view code) {
  for (std::string_view refusal : all) {
    if (refusal == code) return true;
  }
  return false;
}

}  // namespace brevanto::HostedVoiceRefusals
