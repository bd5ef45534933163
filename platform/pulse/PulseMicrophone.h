#pragma once

// A record stream from one PulseAudio source. It asks the server for
// 16 kHz mono 32-bit float (the server converts when it can); the format it
// is granted comes with every buffer, so the caller converts what the
// server did not. Buffers and changes are reported on the connection's
// thread. A change is the default source moving elsewhere, the recorded
// source going away, or the stream being moved or failing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/pulse/PulseConnection.h"

namespace brevanto::platform {

struct PcmFormat {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
};

class PulseMicrophone {
 public:
  static constexpr std::uint32_t requestedRate = 16000;
  // About a tenth of a second per buffer.
  static constexpr std::uint32_t fragmentFrames = 1600;

  enum class OpenError { none, noServer, noInputDevice, engineStart };

  using OnSamples = std::function<void(std::span<const float> interleaved, PcmFormat format)>;
  using OnChanged = std::function<void()>;

  struct Opened {
    std::unique_ptr<PulseMicrophone> microphone;
    OpenError error = OpenError::none;
    // The named source could not be recorded from: the server's default is.
    bool sourceRefused = false;
  };

  // `source` none: the server's default source.
  static Opened open(const std::optional<std::string>& source, OnSamples onSamples, OnChanged onChanged);
  // Stops the stream; no callback runs after this returns.
  ~PulseMicrophone();
  PulseMicrophone(const PulseMicrophone&) = delete;
  PulseMicrophone& operator=(const PulseMicrophone&) = delete;

  PcmFormat format() const noexcept { return format_; }
  // The source recorded from, as the server names it.
  const std::string& sourceName() const noexcept { return sourceName_; }

 private:
  PulseMicrophone() = default;
  bool connect(const char* source);
  void disconnectStream();
  static void onRead(pa_stream* stream, std::size_t bytes, void* self);
  static void onStreamState(pa_stream* stream, void* self);
  static void onMoved(pa_stream* stream, void* self);
  static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);
  static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
  void changed();

  std::unique_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  OnSamples onSamples_;
  OnChanged onChanged_;
  PcmFormat format_;
  std::string sourceName_;
  std::uint32_t sourceIndex_ = PA_INVALID_INDEX;
  std::string defaultAtStart_;
  bool running_ = false;
  bool reportedChange_ = false;
};

}  // namespace brevanto::platform
