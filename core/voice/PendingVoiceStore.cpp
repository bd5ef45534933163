/*
 * Keeps one voice clip as a WAV file at fileURL_, which save() replaces, load() decodes and
 * clear() removes. A file that cannot be read is left in place for a later try, whereas one that
 * decodes to no samples is deleted so that it is not offered again.
 */
#include "core/voice/PendingVoiceStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/voice/PrivateFile.h"
#include "core/voice/VoiceWAV.h"
#include "platform/Paths.h"

namespace brevanto {

std::filesystem::path PendingVoiceStore::applicationSupportDefault(std::string_view bundleID) {
  return platform::applicationSupportDirectory() / std::string(bundleID) / "pending-dictation.wav";
}

void PendingVoiceStore::save(const VoiceClip& clip) const {
  // The temporary file is created beside the target, so the folder has to exist first.
  PrivateFile::createFolders(fileURL_.parent_path());
  PrivateFile::writeAtomically(fileURL_, clip.wav());
  // Already 0600 from creation; set again so the mode does not depend on how
  // the file came to be.
  if (::chmod(fileURL_.c_str(), 0600) != 0) {
    throw std::filesystem::filesystem_error("cannot set permissions", fileURL_,
                                            std::error_code(errno, std::generic_category()));
  }
}

std::optional<VoiceClip> PendingVoiceStore::load() const {
  std::optional<std::vector<std::uint8_t>> bytes;
  try {
    bytes = PrivateFile::read(fileURL_);
  } catch (const std::filesystem::filesystem_error&) {
    // read() throws for links and oversized files as well as for I/O errors.
    return std::nullopt;
  }
  if (!bytes) return std::nullopt;
  std::optional<std::vector<float>> samples = VoiceWAV::samples(*bytes);
  if (!samples || samples->empty()) {
    clear();
    return std::nullopt;
  }
  return VoiceClip(std::move(*samples));
}

void PendingVoiceStore::clear() const {
  std::error_code ignored;
  std::filesystem::remove(fileURL_, ignored);
}

}  // namespace brevanto
