#pragma once

// The verdict of an endpoint's connection test, for the model page.

#include <cstdint>
#include <optional>
#include <string>

namespace brevanto::remote {

struct RemoteProbeResult {
  enum class Kind { success, failure };

  Kind kind = Kind::failure;
  std::int64_t latencyMs = 0;  // success
  std::string reply;           // success: the model's trimmed answer
  std::string message;         // failure: what is wrong, in Chinese
  // Shown beside either verdict when the key and the text travel unencrypted
  // to another machine (plain http to a host that is not loopback).
  std::optional<std::string> notice;

  static RemoteProbeResult success(std::int64_t latencyMs, std::string reply) {
    return {Kind::success, latencyMs, std::move(reply), {}, std::nullopt};
  }
  static RemoteProbeResult failure(std::string message) { return {Kind::failure, 0, {}, std::move(message), std::nullopt}; }

  bool operator==(const RemoteProbeResult&) const = default;
};

}  // namespace brevanto::remote
