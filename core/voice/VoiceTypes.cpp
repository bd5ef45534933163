/*
 * Builds the values a dictation carries, doing the derived work in the constructors so that later
 * reads hand out stored results. A clip puts its samples and WAV bytes in shared constant buffers,
 * a recognition request filters its hint words, and a polish request gets its texts and token
 * limit from the prompt code.
 */
#include "core/voice/VoiceTypes.h"

#include "core/voice/VoicePolishPrompt.h"
#include "core/voice/VoiceWAV.h"
#include "platform/Text.h"

namespace brevanto {

// The WAV bytes and the length are read from `samples` before the body moves it away. `samples_`
// is initialised first, so moving there would leave both working on a moved-from vector.
VoiceClip::VoiceClip(std::vector<float> samples)
    : wav_(std::make_shared<const std::vector<std::uint8_t>>(VoiceWAV::data(samples))),
      duration_(VoiceWAV::duration(static_cast<std::int64_t>(samples.size()))) {
  samples_ = std::make_shared<const std::vector<float>>(std::move(samples));
}

VoiceClip::VoiceClip(std::vector<float> samples, std::vector<std::uint8_t> wav, std::chrono::milliseconds duration)
    : samples_(std::make_shared<const std::vector<float>>(std::move(samples))),
      wav_(std::make_shared<const std::vector<std::uint8_t>>(std::move(wav))),
      duration_(duration) {}

VoiceRequest::VoiceRequest(std::uint64_t requestIDValue, VoiceClip clipValue,
                           const std::vector<std::string>& hotwordList, std::string context)
    : requestID(requestIDValue), clip(std::move(clipValue)), precedingContext(std::move(context)) {
  for (const std::string& word : hotwordList) {
    // The limit counts kept words, so empty entries take up no place.
    if (hotwords.size() == maxHotwords) break;
    if (!word.empty()) hotwords.push_back(word);
  }
}

// The token limit counts the graphemes of the member `transcript`, which must therefore stay
// declared before `maxTokens`: members are initialised in declaration order.
VoicePolishRequest::VoicePolishRequest(std::uint64_t requestIDValue, std::string transcriptValue,
                                       const std::vector<std::string>& hotwords, std::string_view precedingContext)
    : requestID(requestIDValue),
      transcript(std::move(transcriptValue)),
      systemPrompt(VoicePolishPrompt::system(hotwords, precedingContext)),
      shots(VoicePolishPrompt::shots()),
      maxTokens(VoicePolishPrompt::maxTokens(static_cast<std::int64_t>(platform::graphemeCount(transcript)))) {}

std::string_view caseName(VoiceError::Kind kind) {
  switch (kind) {
    case VoiceError::Kind::backendFailed: return "backendFailed";
    case VoiceError::Kind::noPermission: return "noPermission";
    case VoiceError::Kind::tooShort: return "tooShort";
    case VoiceError::Kind::tooLong: return "tooLong";
    case VoiceError::Kind::offline: return "offline";
    case VoiceError::Kind::quotaExhausted: return "quotaExhausted";
    case VoiceError::Kind::cancelled: return "cancelled";
  }
  return "backendFailed";
}

VoiceError::VoiceError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {
  // Built last, from the two fields set above, because what() hands out a pointer into this
  // string.
  what_ = description();
}

std::string VoiceError::description() const {
  if (kind_ == Kind::backendFailed) return "backendFailed(" + reason_ + ")";
  return std::string(caseName(kind_));
}

}  // namespace brevanto
