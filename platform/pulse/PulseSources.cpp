/*
 * Lists the PulseAudio server's sources and its default over a short-lived connection.
 * listPulseSources() sends two requests in turn and waits for each, while the callbacks fill a
 * shared Listing on the loop's thread. The connection closes on return.
 */
#include "platform/pulse/PulseSources.h"

#include "platform/pulse/PulseConnection.h"

namespace brevanto::platform {
namespace {

struct Listing {
  PulseSourceList list;
  pa_threaded_mainloop* loop = nullptr;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
  auto* listing = static_cast<Listing*>(data);
  if (info != nullptr && info->default_source_name != nullptr) {
    listing->list.defaultSource = std::string(info->default_source_name);
  }
  pa_threaded_mainloop_signal(listing->loop, 0);
}

// Called once per source with eol 0, then once more with a nonzero eol and no source to read.
// Signalling each time is harmless, as await() checks the operation's state again.
void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* listing = static_cast<Listing*>(data);
  if (eol == 0 && info != nullptr) {
    PulseSource source;
    source.index = info->index;
    // Assigning a null pointer to a std::string is undefined, hence the fallback.
    source.name = info->name != nullptr ? info->name : "";
    source.description = info->description != nullptr ? info->description : "";
    if (const char* bus = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_BUS)) source.bus = bus;
    source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    source.channels = info->sample_spec.channels;
    listing->list.sources.push_back(std::move(source));
  }
  pa_threaded_mainloop_signal(listing->loop, 0);
}

}  // namespace

std::optional<PulseSourceList> listPulseSources() {
  std::unique_ptr<PulseConnection> connection = PulseConnection::open("Brevanto device list");
  if (!connection) return std::nullopt;
  Listing listing;
  listing.loop = connection->loop();
  // Held across both requests; await() gives it up while waiting, so the callbacks can run.
  PulseConnection::Lock lock(*connection);
  if (!connection->await(pa_context_get_server_info(connection->context(), onServerInfo, &listing))) return std::nullopt;
  if (!connection->await(pa_context_get_source_info_list(connection->context(), onSourceInfo, &listing))) {
    return std::nullopt;
  }
  return listing.list;
}

}  // namespace brevanto::platform
