/*
 * Maps a provider's availability to a lifecycle and names each lifecycle for the log.
 */
#include "core/llm/LLMModelLifecycle.h"

namespace brevanto {

LLMModelLifecycle::LLMModelLifecycle(LLMBackendID backend,
                                     const LLMProviderAvailability& availability) {
  using A = LLMProviderAvailability::Kind;
  // Tested first because NullProvider reports ready, which would otherwise become Kind::ready
  // below.
  if (backend == LLMBackendID::null) {
    kind = Kind::unavailable;
    return;
  }
  // Only a failure carries its reason over; the download size is dropped. Downloading and
  // loadingWeights never result from this mapping.
  switch (availability.kind) {
    case A::needsDownload: kind = Kind::notDownloaded; return;
    case A::unavailable:
      kind = Kind::failed;
      reason = availability.reason;
      return;
    case A::ready: kind = Kind::ready; return;
    case A::availableOnDemand: kind = Kind::notLoaded; return;
  }
}

std::string_view LLMModelLifecycle::logToken() const {
  switch (kind) {
    case Kind::downloading: return "downloading";
    case Kind::failed: return "failed";
    case Kind::unavailable: return "unavailable";
    case Kind::notDownloaded: return "notDownloaded";
    case Kind::notLoaded: return "notLoaded";
    case Kind::loadingWeights: return "loadingWeights";
    case Kind::ready: return "ready";
  }
  // Reached only if kind holds a value outside the enumeration.
  return "unavailable";
}

}  // namespace brevanto
