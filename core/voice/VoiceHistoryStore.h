#pragma once

// The dictation journal: one folder of dictations, each named by a UUID the
// caller chooses, with a small JSON record, the recording as WAV and a lock
// file for its recognition. It carries a dictation from its recording
// through recognition attempts (each with a fresh generation) to a finished
// text, hands that text out once to the document it was registered for,
// lists the history and cleans up. Every operation is synchronous and reads
// what it needs from the folder; every operation that changes the folder runs
// under one file lock, so threads and processes may share a folder.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/voice/DictationUUID.h"
#include "core/voice/VoiceTypes.h"

namespace brevanto {

// Seconds, with fraction, since 2001-01-01 00:00:00 UTC.
using VoiceHistoryTime = double;
VoiceHistoryTime voiceHistoryNow();

enum class VoiceHistoryFailure {
  signIn,
  accountBlocked,
  quota,
  network,
  timeout,
  service,
  noText,
  partial,
  silence,
  interrupted,
  tooShort,
  tooLong,
  storage,
};

// The case name ("signIn", ...).
std::string_view rawValue(VoiceHistoryFailure failure);
std::optional<VoiceHistoryFailure> voiceHistoryFailureFromRawValue(std::string_view text);
// What a voice error means for the history; no error at all is `service`.
VoiceHistoryFailure voiceHistoryFailure(const std::optional<VoiceError>& error);

struct VoiceHistoryEntry {
  DictationUUID id;
  VoiceHistoryTime createdAt = 0;
  std::string original;
  std::optional<std::string> final;
  bool deliveryAttempted = false;
  bool hasRecording = false;
  std::vector<std::string> priorOriginals;
  std::optional<VoiceHistoryFailure> failure;

  // A recording is left, no text is final, and the failure is not one a
  // second try cannot mend.
  bool canRetry() const;
  bool operator==(const VoiceHistoryEntry&) const = default;
};

class VoiceHistoryStore {
 public:
  class StoreError : public std::exception {
   public:
    enum class Kind { originConflict, missingOriginal, invalidRecording };
    explicit StoreError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;
    bool operator==(const StoreError& other) const noexcept { return kind_ == other.kind_; }

   private:
    Kind kind_;
  };

  // A record that cannot be read as one.
  class DecodingError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // One running recognition attempt. It holds the dictation's recognition
  // lock until the last reference goes.
  class Attempt {
   public:
    Attempt(DictationUUID id, DictationUUID generation, std::vector<std::uint8_t> audio, int descriptor);
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    const DictationUUID& id() const noexcept { return id_; }
    const DictationUUID& generation() const noexcept { return generation_; }
    // The recording as a clip; throws StoreError(invalidRecording) for bytes
    // that are no valid recording.
    VoiceClip clip() const;

   private:
    DictationUUID id_;
    DictationUUID generation_;
    std::vector<std::uint8_t> audio_;
    int descriptor_;
  };

  explicit VoiceHistoryStore(std::filesystem::path directory) : directory_(std::move(directory)) {}
  const std::filesystem::path& directory() const noexcept { return directory_; }

  bool canRecord(const DictationUUID& id) const;
  void registerDictation(const DictationUUID& id, const DictationUUID& document) const;
  bool saveCapture(const DictationUUID& id, std::span<const std::uint8_t> wav) const;
  std::shared_ptr<Attempt> beginAttempt(const DictationUUID& id, bool manualRetry) const;
  std::optional<std::map<std::int64_t, std::string>> prepareAttempt(const Attempt& attempt,
                                                                    std::int64_t chunkCount) const;
  bool saveChunk(const DictationUUID& id, std::int64_t index, const std::string& text,
                 const std::optional<DictationUUID>& generation) const;
  bool saveFailure(const DictationUUID& id, const DictationUUID& generation, VoiceHistoryFailure reason) const;
  bool saveFinal(const DictationUUID& id, const std::string& text,
                 const std::optional<DictationUUID>& generation) const;
  bool matchesOrigin(const DictationUUID& id, const DictationUUID& document) const;
  std::optional<std::string> claim(const DictationUUID& id, const DictationUUID& document, bool visible) const;
  void suppressDelivery(const DictationUUID& id) const;
  std::vector<VoiceHistoryEntry> entries() const;
  void cleanupResolvedRecordings() const;
  void deleteDictation(const DictationUUID& id) const;

  struct Record;

 private:
  std::filesystem::path recordPath(const DictationUUID& id) const;
  std::filesystem::path audioPath(const DictationUUID& id) const;
  std::optional<Record> read(const DictationUUID& id) const;
  void write(const DictationUUID& id, const Record& record) const;
  void removeAudio(const DictationUUID& id) const;
  std::vector<std::filesystem::path> historyFiles() const;
  template <class Body>
  auto withLock(Body&& body) const;

  std::filesystem::path directory_;
};

}  // namespace brevanto
