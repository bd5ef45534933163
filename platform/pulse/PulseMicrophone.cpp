/*
 * Records from a PulseAudio source and passes samples and change notices to the callbacks given to
 * open(). open() works on the caller's thread under the loop's lock: it notes the default source,
 * connects the stream, subscribes to server events and then sets running_, which gates both
 * callbacks. After that the static handlers run on the loop's thread and lead to onSamples_ or
 * changed(). The destructor takes the same lock, so it cannot overlap a running handler.
 */
#include "platform/pulse/PulseMicrophone.h"

namespace brevanto::platform {
namespace {

struct DefaultSource {
  std::string name;
  pa_threaded_mainloop* loop = nullptr;
};

// Runs on the loop's thread while open() waits in await(). A missing name leaves the string empty,
// which open() reads as no default source.
void readDefault(pa_context*, const pa_server_info* info, void* data) {
  auto* found = static_cast<DefaultSource*>(data);
  if (info != nullptr && info->default_source_name != nullptr) found->name = info->default_source_name;
  pa_threaded_mainloop_signal(found->loop, 0);
}

}  // namespace

PulseMicrophone::Opened PulseMicrophone::open(const std::optional<std::string>& source, OnSamples onSamples,
                                              OnChanged onChanged) {
  Opened opened;
  std::unique_ptr<PulseConnection> connection = PulseConnection::open("Brevanto dictation");
  if (!connection) {
    opened.error = OpenError::noServer;
    return opened;
  }
  std::unique_ptr<PulseMicrophone> microphone(new PulseMicrophone());
  microphone->connection_ = std::move(connection);
  microphone->onSamples_ = std::move(onSamples);
  microphone->onChanged_ = std::move(onChanged);
  PulseConnection& pulse = *microphone->connection_;
  {
    PulseConnection::Lock lock(pulse);
    DefaultSource found;
    found.loop = pulse.loop();
    pulse.await(pa_context_get_server_info(pulse.context(), readDefault, &found));
    microphone->defaultAtStart_ = found.name;
    // With a named source the attempt goes on even without a default, as that source may still be
    // there.
    if (found.name.empty() && !source) {
      opened.error = OpenError::noInputDevice;
      return opened;
    }
    bool connected = microphone->connect(source ? source->c_str() : nullptr);
    if (!connected && source) {
      opened.sourceRefused = true;
      // A failed connect() can leave stream_ set, so it is released before the retry overwrites
      // the pointer.
      microphone->disconnectStream();
      connected = microphone->connect(nullptr);
    }
    if (!connected) {
      microphone->disconnectStream();
      opened.error = found.name.empty() ? OpenError::noInputDevice : OpenError::engineStart;
      return opened;
    }
    // The raw pointer stays valid when the unique_ptr moves into the result, because the object
    // itself does not move.
    pa_context_set_subscribe_callback(pulse.context(), onEvent, microphone.get());
    pa_operation* subscribed = pa_context_subscribe(
        pulse.context(), static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
        nullptr, nullptr);
    if (subscribed != nullptr) pa_operation_unref(subscribed);
    // Set last: until now samples are discarded and stream failures are reported through the
    // result of open(), not as changes.
    microphone->running_ = true;
  }
  opened.microphone = std::move(microphone);
  return opened;
}

// Creates the stream and waits, with the loop's lock held, until it is ready or has failed. A null
// source means the server's default. After a false return the caller has to run
// disconnectStream().
bool PulseMicrophone::connect(const char* source) {
  PulseConnection& pulse = *connection_;
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, requestedRate, 1};
  stream_ = pa_stream_new(pulse.context(), "Dictation", &spec, nullptr);
  if (stream_ == nullptr) return false;
  pa_stream_set_state_callback(stream_, onStreamState, this);
  pa_stream_set_read_callback(stream_, onRead, this);
  pa_stream_set_moved_callback(stream_, onMoved, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  // 1600 frames of 4 bytes are 6400 bytes, or 0.1 s at 16 kHz.
  attributes.fragsize = fragmentFrames * sizeof(float);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_, source, &attributes, flags) < 0) return false;
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) return false;
    pa_threaded_mainloop_wait(pulse.loop());
  }
  const pa_sample_spec* granted = pa_stream_get_sample_spec(stream_);
  // Rate and channel count may differ from the request, as they travel with each buffer in
  // format_. The sample type may not, because onRead() reads the bytes as floats.
  if (granted == nullptr || granted->rate == 0 || granted->channels == 0 || granted->format != PA_SAMPLE_FLOAT32LE) {
    return false;
  }
  format_ = PcmFormat{granted->rate, granted->channels};
  sourceIndex_ = pa_stream_get_device_index(stream_);
  if (const char* name = pa_stream_get_device_name(stream_)) sourceName_ = name;
  return true;
}

void PulseMicrophone::disconnectStream() {
  if (stream_ == nullptr) return;
  // The handlers go first, since disconnecting changes the stream's state and would otherwise call
  // back into this object.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_moved_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

// Must not run inside onSamples_ or onChanged_: resetting the connection stops the loop's thread,
// which cannot be done from that thread. The inner block ends first so that the lock is free by
// then.
PulseMicrophone::~PulseMicrophone() {
  if (!connection_) return;
  {
    PulseConnection::Lock lock(*connection_);
    running_ = false;
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    disconnectStream();
  }
  connection_.reset();
}

void PulseMicrophone::onRead(pa_stream* stream, std::size_t, void* self) {
  auto* microphone = static_cast<PulseMicrophone*>(self);
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_readable_size(stream) > 0) {
    if (pa_stream_peek(stream, &data, &bytes) < 0) return;
    // Nothing was peeked, so there is nothing to drop.
    if (bytes == 0) return;
    // A hole in the stream comes without data: skip it.
    if (data != nullptr && microphone->running_ && microphone->onSamples_) {
      microphone->onSamples_(std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float)),
                             microphone->format_);
    }
    // A hole is dropped as well; without this the next peek would return the same fragment again.
    pa_stream_drop(stream);
  }
}

void PulseMicrophone::onStreamState(pa_stream* stream, void* self) {
  auto* microphone = static_cast<PulseMicrophone*>(self);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (microphone->running_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) microphone->changed();
  // Wakes connect(), which waits for the stream to become ready or fail.
  pa_threaded_mainloop_signal(microphone->connection_->loop(), 0);
}

void PulseMicrophone::onMoved(pa_stream*, void* self) { static_cast<PulseMicrophone*>(self)->changed(); }

void PulseMicrophone::onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
  auto* microphone = static_cast<PulseMicrophone*>(self);
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
      index == microphone->sourceIndex_) {
    microphone->changed();
  } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    // The event does not say what changed, so the current default is asked for. This runs on the
    // loop's thread and cannot wait; the answer arrives in onServerInfo(). Unreferencing gives up
    // the handle, not the request.
    pa_operation* asked = pa_context_get_server_info(context, onServerInfo, self);
    if (asked != nullptr) pa_operation_unref(asked);
  }
}

void PulseMicrophone::onServerInfo(pa_context*, const pa_server_info* info, void* self) {
  auto* microphone = static_cast<PulseMicrophone*>(self);
  if (info == nullptr || info->default_source_name == nullptr) return;
  // Server events that leave the default's name as it was are ignored. The comparison also applies
  // when a named source is being recorded.
  if (microphone->defaultAtStart_ != info->default_source_name) microphone->changed();
}

// Several events can follow from one unplugged device, such as a removed source and a new default.
// reportedChange_ is not reset, so one microphone reports a single change.
void PulseMicrophone::changed() {
  if (!running_ || reportedChange_) return;
  reportedChange_ = true;
  if (onChanged_) onChanged_();
}

}  // namespace brevanto::platform
