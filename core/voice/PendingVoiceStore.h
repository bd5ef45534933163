#pragma once

// The one clip whose dictation failed in a way that may be retried, kept on
// disk so that the retry survives a restart.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/voice/VoiceTypes.h"

namespace brevanto {

class PendingVoiceStore {
 public:
  explicit PendingVoiceStore(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}

  // <Application Support>/<bundleID>/pending-dictation.wav; creates nothing.
  static std::filesystem::path applicationSupportDefault(std::string_view bundleID);

  const std::filesystem::path& fileURL() const noexcept { return fileURL_; }

  // Replaces the kept clip with this one's WAV bytes, owner-only. Throws
  // std::filesystem::filesystem_error; the file is then absent or a complete
  // earlier clip.
  void save(const VoiceClip& clip) const;
  // The kept clip; nothing when there is none or it cannot be read. A file
  // that is no valid clip, or holds no samples, is deleted.
  std::optional<VoiceClip> load() const;
  // Removes the kept clip; failures are ignored.
  void clear() const;

 private:
  std::filesystem::path fileURL_;
};

}  // namespace brevanto
