/*
 * Journals dictations in one folder, each as a JSON record, a WAV recording and a recognition lock
 * file. Changes run under withLock(), whose body reads the record, checks it and writes it back
 * whole; canRecord(), matchesOrigin() and entries() read without that lock. The usual path is
 * registerDictation(), saveCapture(), beginAttempt(), prepareAttempt(), saveChunk() for each
 * piece, saveFinal() and claim(). beginAttempt() stamps a new generation into the record, and
 * saves that carry another one are turned away. Deleting leaves a tombstone record, so late
 * results cannot bring a dictation back.
 */
#include "core/voice/VoiceHistoryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "core/voice/PrivateFile.h"
#include "core/voice/VoiceWAV.h"
#include "platform/JsonLimits.h"
#include "platform/Text.h"

namespace brevanto {

// 2001-01-01 00:00:00 UTC in Unix time.
constexpr double kReferenceDateUnix = 978'307'200.0;

// Counts seconds from the 2001 reference date, so Unix time 978,307,260 gives 60. Times before
// that date are negative.
VoiceHistoryTime voiceHistoryNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count() - kReferenceDateUnix;
}

// These strings are what encodeRecord() stores. Changing one makes records that hold the old text
// fail to decode.
std::string_view rawValue(VoiceHistoryFailure failure) {
  switch (failure) {
    case VoiceHistoryFailure::signIn: return "signIn";
    case VoiceHistoryFailure::accountBlocked: return "accountBlocked";
    case VoiceHistoryFailure::quota: return "quota";
    case VoiceHistoryFailure::network: return "network";
    case VoiceHistoryFailure::timeout: return "timeout";
    case VoiceHistoryFailure::service: return "service";
    case VoiceHistoryFailure::noText: return "noText";
    case VoiceHistoryFailure::partial: return "partial";
    case VoiceHistoryFailure::silence: return "silence";
    case VoiceHistoryFailure::interrupted: return "interrupted";
    case VoiceHistoryFailure::tooShort: return "tooShort";
    case VoiceHistoryFailure::tooLong: return "tooLong";
    case VoiceHistoryFailure::storage: return "storage";
  }
  return "service";
}

std::optional<VoiceHistoryFailure> voiceHistoryFailureFromRawValue(std::string_view text) {
  // The scan relies on storage being the last enumerator and on values running from 0 without
  // gaps. An enumerator added after storage would be written but not read back.
  for (int i = 0; i <= static_cast<int>(VoiceHistoryFailure::storage); ++i) {
    const auto failure = static_cast<VoiceHistoryFailure>(i);
    if (rawValue(failure) == text) return failure;
  }
  return std::nullopt;
}

// Reasons are matched exactly, and one that is not listed counts as service: "http504" gives
// timeout, "http500" gives service. A missing error is service too.
VoiceHistoryFailure voiceHistoryFailure(const std::optional<VoiceError>& error) {
  if (!error) return VoiceHistoryFailure::service;
  switch (error->kind()) {
    case VoiceError::Kind::backendFailed: {
      const std::string& reason = error->reason();
      if (reason == "device_revoked" || reason == "http401") return VoiceHistoryFailure::signIn;
      if (reason == "account_blocked") return VoiceHistoryFailure::accountBlocked;
      if (reason == "timeout" || reason == "http504") return VoiceHistoryFailure::timeout;
      if (reason == "emptyRecognitionChunk") return VoiceHistoryFailure::partial;
      return VoiceHistoryFailure::service;
    }
    case VoiceError::Kind::noPermission: return VoiceHistoryFailure::service;
    case VoiceError::Kind::tooShort: return VoiceHistoryFailure::tooShort;
    case VoiceError::Kind::tooLong: return VoiceHistoryFailure::tooLong;
    case VoiceError::Kind::offline: return VoiceHistoryFailure::network;
    case VoiceError::Kind::quotaExhausted: return VoiceHistoryFailure::quota;
    case VoiceError::Kind::cancelled: return VoiceHistoryFailure::interrupted;
  }
  return VoiceHistoryFailure::service;
}

bool VoiceHistoryEntry::canRetry() const {
  if (!hasRecording || final) return false;
  // These three describe the audio itself, which a retry would send again unchanged. A recording
  // with no failure noted can be retried.
  return !(failure == VoiceHistoryFailure::silence || failure == VoiceHistoryFailure::tooShort ||
           failure == VoiceHistoryFailure::tooLong);
}

const char* VoiceHistoryStore::StoreError::what() const noexcept {
  switch (kind_) {
    case Kind::originConflict: return "originConflict";
    case Kind::missingOriginal: return "missingOriginal";
    case Kind::invalidRecording: return "invalidRecording";
  }
  return "invalidRecording";
}

// --- The record ---

struct ChunkLayout {
  // prepareAttempt() reuses saved chunks only when both version and count are equal, so a new way
  // of cutting that yields the same count needs a new version.
  std::int64_t version = 1;
  std::int64_t count = 0;
  bool operator==(const ChunkLayout&) const = default;
};

// Present once a recording was saved or an attempt begun. generation names the latest attempt and
// is absent before the first; failure belongs to that attempt; layout is carried from one attempt
// to the next.
struct Capture {
  std::optional<DictationUUID> generation;
  std::optional<VoiceHistoryFailure> failure;
  std::optional<ChunkLayout> layout;
};

// One dictation as the journal stores it. A default record stands for a dictation with nothing
// stored yet, which is why several operations start from value_or(Record{}); createdAt is then the
// moment of that call.
struct VoiceHistoryStore::Record {
  VoiceHistoryTime createdAt = voiceHistoryNow();
  std::optional<DictationUUID> document;
  // Integer keys keep chunk 10 after chunk 2, which the text keys of the JSON form would not.
  std::map<std::int64_t, std::string> chunks;
  std::optional<std::string> final;
  // Set by claim() before the text is handed out and not cleared again, so a dictation is claimed
  // at most once.
  bool deliveryAttempted = false;
  // Set by suppressDelivery() or a manual retry; the text then stays in the history and claim()
  // refuses it.
  bool deliverySuppressed = false;
  bool deleted = false;
  std::optional<Capture> capture;
  // Joined texts that prepareAttempt() set aside when it had to start the chunks afresh.
  std::optional<std::vector<std::string>> priorOriginals;

  // The chunk texts in index order, joined, white space trimmed at both ends.
  std::string original() const {
    std::string joined;
    // Nothing is put between chunks, so any space at a seam has to come from the chunk texts.
    for (const auto& [index, text] : chunks) joined += text;
    return std::string(platform::trimWhitespace(joined));
  }

  bool canDeliver(const DictationUUID& to) const {
    // An absent document equals no identifier, so a record that was never registered cannot be
    // delivered.
    return !deleted && !deliverySuppressed && !deliveryAttempted && document == to;
  }

  std::optional<DictationUUID> generation() const { return capture ? capture->generation : std::nullopt; }

  std::optional<VoiceHistoryEntry> entry(const DictationUUID& id, bool hasRecordingFile) const {
    if (deleted) return std::nullopt;
    const std::string text = original();
    // A dictation that was only registered has nothing to show and is left out of the list.
    if (!hasRecordingFile && !capture && text.empty()) return std::nullopt;
    VoiceHistoryEntry e;
    e.id = id;
    e.createdAt = createdAt;
    e.original = text;
    e.final = final;
    e.deliveryAttempted = deliveryAttempted;
    // Once the final text exists the recording counts as gone, even if its file still waits for
    // cleanup.
    e.hasRecording = hasRecordingFile && !final;
    e.priorOriginals = priorOriginals.value_or(std::vector<std::string>{});
    e.failure = capture ? capture->failure : std::nullopt;
    return e;
  }
};

namespace {

using nlohmann::json;
using Record = VoiceHistoryStore::Record;
using DecodingError = VoiceHistoryStore::DecodingError;

const json& required(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) throw DecodingError(std::string("record lacks \"") + key + "\"");
  return *it;
}

bool requiredBool(const json& object, const char* key) {
  const json& value = required(object, key);
  if (!value.is_boolean()) throw DecodingError(std::string("\"") + key + "\" is not a boolean");
  return value.get<bool>();
}

std::int64_t requiredInteger(const json& object, const char* key) {
  const json& value = required(object, key);
  // The JSON type decides, not the value: 3 passes, while 3.0 is a floating-point number and is
  // refused.
  if (!value.is_number_integer()) throw DecodingError(std::string("\"") + key + "\" is not an integer");
  return value.get<std::int64_t>();
}

DictationUUID uuidValue(const json& value, const char* key) {
  if (!value.is_string()) throw DecodingError(std::string("\"") + key + "\" is not a string");
  const std::optional<DictationUUID> id = DictationUUID::parse(value.get<std::string>());
  if (!id) throw DecodingError(std::string("\"") + key + "\" is not a UUID");
  return *id;
}

// Takes a whole decimal number and nothing else: "7" and "-1" pass, while "", "7a" and a number
// beyond 64 bits throw.
std::int64_t chunkIndex(const std::string& name) {
  std::string_view digits = name;
  // from_chars() accepts a minus sign but no plus sign.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t index = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw DecodingError("chunk name \"" + name + "\" is not an integer");
  }
  return index;
}

// Optional fields may be absent or null, required ones must be present with the right type, and
// unknown keys are ignored. Malformed text leaves as the JSON library's own parse error, not as a
// DecodingError.
Record decodeRecord(const std::vector<std::uint8_t>& bytes) {
  const std::string_view document(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Checked before parsing, so that no tree is built for a deeply nested document.
  if (!platform::jsonNestingWithin(document)) throw DecodingError("record nests too deeply");
  const json object = json::parse(document);
  if (!object.is_object()) throw DecodingError("record is not an object");
  Record record;
  const json& createdAt = required(object, "createdAt");
  if (!createdAt.is_number()) throw DecodingError("\"createdAt\" is not a number");
  record.createdAt = createdAt.get<double>();
  if (const auto it = object.find("document"); it != object.end() && !it->is_null()) {
    record.document = uuidValue(*it, "document");
  }
  const json& chunks = required(object, "chunks");
  if (!chunks.is_object()) throw DecodingError("\"chunks\" is not an object");
  for (const auto& [name, text] : chunks.items()) {
    if (!text.is_string()) throw DecodingError("a chunk text is not a string");
    record.chunks[chunkIndex(name)] = text.get<std::string>();
  }
  if (const auto it = object.find("final"); it != object.end() && !it->is_null()) {
    if (!it->is_string()) throw DecodingError("\"final\" is not a string");
    record.final = it->get<std::string>();
  }
  record.deliveryAttempted = requiredBool(object, "deliveryAttempted");
  record.deliverySuppressed = requiredBool(object, "deliverySuppressed");
  record.deleted = requiredBool(object, "deleted");
  if (const auto it = object.find("capture"); it != object.end() && !it->is_null()) {
    if (!it->is_object()) throw DecodingError("\"capture\" is not an object");
    Capture capture;
    if (const auto g = it->find("generation"); g != it->end() && !g->is_null()) {
      capture.generation = uuidValue(*g, "generation");
    }
    if (const auto f = it->find("failure"); f != it->end() && !f->is_null()) {
      if (!f->is_string()) throw DecodingError("\"failure\" is not a string");
      capture.failure = voiceHistoryFailureFromRawValue(f->get<std::string>());
      // An unknown name rejects the whole record; dropping it would lose the failure at the next
      // write.
      if (!capture.failure) throw DecodingError("unknown failure \"" + f->get<std::string>() + "\"");
    }
    if (const auto l = it->find("layout"); l != it->end() && !l->is_null()) {
      if (!l->is_object()) throw DecodingError("\"layout\" is not an object");
      capture.layout = ChunkLayout{requiredInteger(*l, "version"), requiredInteger(*l, "count")};
    }
    record.capture = capture;
  }
  if (const auto it = object.find("priorOriginals"); it != object.end() && !it->is_null()) {
    if (!it->is_array()) throw DecodingError("\"priorOriginals\" is not an array");
    std::vector<std::string> texts;
    for (const json& text : *it) {
      if (!text.is_string()) throw DecodingError("a prior original is not a string");
      texts.push_back(text.get<std::string>());
    }
    record.priorOriginals = std::move(texts);
  }
  return record;
}

// The counterpart of decodeRecord(), and the two must change together. Absent optionals are left
// out, which decoding reads as absent.
std::string encodeRecord(const Record& record) {
  json object = json::object();
  object["createdAt"] = record.createdAt;
  if (record.document) object["document"] = record.document->text();
  json chunks = json::object();
  // JSON object keys are strings, so the index is stored as decimal text and read back by
  // chunkIndex().
  for (const auto& [index, text] : record.chunks) chunks[std::to_string(index)] = text;
  object["chunks"] = std::move(chunks);
  if (record.final) object["final"] = *record.final;
  object["deliveryAttempted"] = record.deliveryAttempted;
  object["deliverySuppressed"] = record.deliverySuppressed;
  object["deleted"] = record.deleted;
  if (record.capture) {
    json capture = json::object();
    if (record.capture->generation) capture["generation"] = record.capture->generation->text();
    if (record.capture->failure) capture["failure"] = std::string(rawValue(*record.capture->failure));
    if (record.capture->layout) {
      capture["layout"] = {{"version", record.capture->layout->version}, {"count", record.capture->layout->count}};
    }
    object["capture"] = std::move(capture);
  }
  if (record.priorOriginals) object["priorOriginals"] = *record.priorOriginals;
  // dump() throws when a text is not valid UTF-8. write() calls this before it touches the file,
  // so the stored record then stays as it was.
  return object.dump();
}

[[noreturn]] void throwPosix(int error) {
  // An error number that is no POSIX code reads as EIO.
  if (error <= 0) error = EIO;
  throw std::system_error(error, std::generic_category());
}

// open(2) read-write, created 0600, close-on-exec.
int openLock(const std::filesystem::path& path) {
  // The file only carries the flock. It is left in place afterwards, because if it were unlinked
  // two processes could hold locks on different files of the same name.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throwPosix(errno);
  return fd;
}

// Marks the folder as excluded from backups through the freedesktop
// attribute; a file system without user attributes has nothing to mark.
void excludeFromBackup(const std::filesystem::path& folder) {
  static constexpr char kName[] = "user.xdg.robots.backup";
  char value[8] = {};
  const ssize_t length = ::getxattr(folder.c_str(), kName, value, sizeof value - 1);
  // Already marked, so the folder is not written to again on each locked operation.
  if (length == 5 && std::string_view(value, 5) == "false") return;
  if (length < 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) throwPosix(errno);
  if (length < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) return;
  // Reached when the attribute is missing or holds another short value; "true", for instance, is
  // overwritten.
  if (::setxattr(folder.c_str(), kName, "false", 5, 0) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP) {
    throwPosix(errno);
  }
}

bool fileExists(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code form does not throw, so a path that cannot be checked counts as absent.
  return std::filesystem::exists(path, ec);
}

// The file's birth time, when the file system keeps one.
std::optional<VoiceHistoryTime> creationDate(const std::filesystem::path& path) {
  struct statx info {};
  // statx() can succeed without a birth time, so the returned mask has to be tested as well.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME)) {
    return std::nullopt;
  }
  return static_cast<double>(info.stx_btime.tv_sec) + static_cast<double>(info.stx_btime.tv_nsec) / 1e9 -
         kReferenceDateUnix;
}

std::optional<DictationUUID> stemID(const std::filesystem::path& file) {
  // The record and the recording of one dictation share a stem and so give the same identifier.
  // Names such as ".lock" give nothing.
  return DictationUUID::parse(file.stem().string());
}

// Generations match when both are absent or both present and equal.
bool generationsMatch(const std::optional<DictationUUID>& stored, const std::optional<DictationUUID>& given) {
  return stored == given;
}

bool isBlank(const std::string& text) { return platform::trimWhitespace(text).empty(); }

}  // namespace

// --- Attempt ---

VoiceHistoryStore::Attempt::Attempt(DictationUUID id, DictationUUID generation, std::vector<std::uint8_t> audio,
                                    int descriptor)
    : id_(id), generation_(generation), audio_(std::move(audio)), descriptor_(descriptor) {}

// Closing the descriptor releases the recognition lock, so the lifetime of this object is what
// keeps a second attempt on the same dictation out.
VoiceHistoryStore::Attempt::~Attempt() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

VoiceClip VoiceHistoryStore::Attempt::clip() const {
  // Decodes the bytes read when the attempt began, so it still works after the recording file is
  // removed.
  std::optional<std::vector<float>> samples = VoiceWAV::samples(audio_);
  if (!samples) throw StoreError(StoreError::Kind::invalidRecording);
  const auto frames = static_cast<std::int64_t>(samples->size());
  return VoiceClip(std::move(*samples), audio_, VoiceWAV::duration(frames));
}

// --- Files ---

std::filesystem::path VoiceHistoryStore::recordPath(const DictationUUID& id) const {
  return directory_ / (id.text() + ".json");
}

std::filesystem::path VoiceHistoryStore::audioPath(const DictationUUID& id) const {
  return directory_ / (id.text() + ".wav");
}

// Nothing means that no record file exists. A damaged or unreadable one throws, which keeps
// callers that use value_or(Record{}) from overwriting it with an empty record.
std::optional<Record> VoiceHistoryStore::read(const DictationUUID& id) const {
  const std::optional<std::vector<std::uint8_t>> bytes = PrivateFile::read(recordPath(id));
  if (!bytes) return std::nullopt;
  return decodeRecord(*bytes);
}

// Replaces the whole record. The read it is based on has to happen under the same withLock() call,
// or a change made in between would be lost.
void VoiceHistoryStore::write(const DictationUUID& id, const Record& record) const {
  const std::string text = encodeRecord(record);
  PrivateFile::writeAtomically(recordPath(id), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void VoiceHistoryStore::removeAudio(const DictationUUID& id) const {
  const std::filesystem::path path = audioPath(id);
  // A recording that is already gone is no error, so removal can be repeated.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw std::filesystem::filesystem_error("cannot remove recording", path,
                                            std::error_code(errno, std::generic_category()));
  }
}

std::vector<std::filesystem::path> VoiceHistoryStore::historyFiles() const {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(directory_, ec);
  if (ec) {
    // Before the first locked operation the folder may not exist, which means an empty journal.
    if (ec == std::errc::no_such_file_or_directory) return files;
    throw std::filesystem::filesystem_error("cannot list the journal", directory_, ec);
  }
  for (const std::filesystem::directory_entry& entry : it) files.push_back(entry.path());
  return files;
}

// Holds the folder's lock while body runs and returns its result. It must not be nested: a second
// call opens its own descriptor, whose flock conflicts with the first even within one process, and
// it would fail after the 80 ms.
template <class Body>
auto VoiceHistoryStore::withLock(Body&& body) const {
  // The folder has to exist before it can be marked or hold the lock file.
  PrivateFile::createFolders(directory_);
  excludeFromBackup(directory_);
  const int fd = openLock(directory_ / ".lock");
  // A try every 4 ms for at most 80 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(80);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int error = errno;
    // EWOULDBLOCK means that another descriptor holds the lock. Past the deadline that same error
    // is thrown, so callers see a busy journal as a std::system_error.
    if ((error == EWOULDBLOCK || error == EINTR) && std::chrono::steady_clock::now() < deadline) {
      ::usleep(4'000);
      continue;
    }
    ::close(fd);
    throwPosix(error);
  }
  // Its destructor runs when body returns or throws, after the result has been made.
  struct Unlock {
    int fd;
    ~Unlock() {
      ::flock(fd, LOCK_UN);
      ::close(fd);
    }
  } unlock{fd};
  return body();
}

// --- Operations ---

bool VoiceHistoryStore::canRecord(const DictationUUID& id) const {
  const std::optional<Record> record = read(id);
  const bool recorded = fileExists(audioPath(id));
  if (!record) return !recorded;
  // A dictation that was only registered still qualifies; any recording, chunk, capture,
  // suppression or deletion rules it out.
  return !record->deleted && !record->deliverySuppressed && record->chunks.empty() && !record->capture && !recorded;
}

void VoiceHistoryStore::registerDictation(const DictationUUID& id, const DictationUUID& document) const {
  withLock([&] {
    std::optional<Record> record = read(id);
    if (!record) {
      Record created;
      created.document = document;
      write(id, created);
      return;
    }
    // Registering again for the same document does nothing. A record that has no document, as
    // saveCapture() creates for an unknown identifier, conflicts too, so registration has to come
    // first.
    if (record->document == document && !record->deleted) return;
    throw StoreError(StoreError::Kind::originConflict);
  });
}

bool VoiceHistoryStore::saveCapture(const DictationUUID& id, std::span<const std::uint8_t> wav) const {
  return withLock([&] {
    Record record = read(id).value_or(Record{});
    if (record.deleted || record.final) return false;
    // The first recording stays; a repeated call does not replace it. Audio goes to disk before
    // the record, so a crash in between leaves a WAV without a record, which entries() still
    // lists.
    if (!fileExists(audioPath(id))) PrivateFile::writeAtomically(audioPath(id), wav);
    if (!record.capture) {
      record.capture = Capture{};
      write(id, record);
    }
    return true;
  });
}

// Returns null when the dictation is deleted or finished, has no recording, or is being recognised
// by another attempt. Otherwise the caller gets the audio, a fresh generation and the recognition
// lock.
std::shared_ptr<VoiceHistoryStore::Attempt> VoiceHistoryStore::beginAttempt(const DictationUUID& id,
                                                                             bool manualRetry) const {
  return withLock([&]() -> std::shared_ptr<Attempt> {
    Record record = read(id).value_or(Record{});
    if (record.deleted || record.final) return nullptr;
    if (!fileExists(audioPath(id))) return nullptr;
    // A lock separate from the folder's, because it has to outlast this call and last as long as
    // the Attempt.
    const int fd = openLock(directory_ / (id.text() + ".recognition-lock"));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return nullptr;
      throwPosix(error);
    }
    // Until the Attempt exists nothing else owns fd, so a throw in this block has to close it,
    // which also drops the lock.
    try {
      std::optional<std::vector<std::uint8_t>> audio = PrivateFile::read(audioPath(id));
      if (!audio) throwPosix(ENOENT);
      const DictationUUID generation = DictationUUID::random();
      Capture capture;
      capture.generation = generation;
      // The new capture drops the old failure but keeps the layout, so that prepareAttempt() can
      // recognise chunks that are still usable.
      if (record.capture) capture.layout = record.capture->layout;
      record.capture = capture;
      if (manualRetry) record.deliverySuppressed = true;
      write(id, record);
      return std::make_shared<Attempt>(id, generation, std::move(*audio), fd);
    } catch (...) {
      ::close(fd);
      throw;
    }
  });
}

// Returns the chunks already recognised, or an empty map to start over, or nothing when the
// attempt is no longer current. With chunks 0 and 1 saved under a count of 3, asking for 3 returns
// both, while asking for 4 moves their joined text to priorOriginals and returns an empty map.
std::optional<std::map<std::int64_t, std::string>> VoiceHistoryStore::prepareAttempt(const Attempt& attempt,
                                                                                     std::int64_t chunkCount) const {
  if (chunkCount < 1) throw StoreError(StoreError::Kind::invalidRecording);
  return withLock([&]() -> std::optional<std::map<std::int64_t, std::string>> {
    std::optional<Record> record = read(attempt.id());
    if (!record || record->deleted || record->final) return std::nullopt;
    if (record->generation() != attempt.generation()) return std::nullopt;
    const bool indicesFit = std::all_of(record->chunks.begin(), record->chunks.end(), [&](const auto& entry) {
      return entry.first >= 0 && entry.first < chunkCount;
    });
    // The capture is present here, since the record's generation equalled the attempt's. The index
    // test also refuses chunks that were stored without a layout check.
    if (indicesFit && record->capture->layout == ChunkLayout{1, chunkCount}) return record->chunks;
    const std::string original = record->original();
    if (!original.empty()) {
      if (!record->priorOriginals) record->priorOriginals.emplace();
      record->priorOriginals->push_back(original);
    }
    record->chunks.clear();
    record->capture->layout = ChunkLayout{1, chunkCount};
    write(attempt.id(), *record);
    return std::map<std::int64_t, std::string>{};
  });
}

bool VoiceHistoryStore::saveChunk(const DictationUUID& id, std::int64_t index, const std::string& text,
                                  const std::optional<DictationUUID>& generation) const {
  // Blank text is reported as saved without being stored, and before the record is looked at.
  if (isBlank(text)) return true;
  return withLock([&] {
    Record record = read(id).value_or(Record{});
    if (record.deleted) return false;
    if (!generationsMatch(record.generation(), generation)) return false;
    // A matching generation implies a capture. Its layout must already be set by prepareAttempt(),
    // and with a count of 3 only indices 0 to 2 are accepted.
    if (generation) {
      const std::optional<ChunkLayout> layout = record.capture->layout;
      if (!layout || index < 0 || index >= layout->count) throw StoreError(StoreError::Kind::invalidRecording);
    }
    if (record.final) return true;
    // The first text for an index stays, so true means that nothing is left to save, not that this
    // text was written.
    if (record.chunks.contains(index)) return true;
    record.chunks[index] = text;
    write(id, record);
    return true;
  });
}

bool VoiceHistoryStore::saveFailure(const DictationUUID& id, const DictationUUID& generation,
                                    VoiceHistoryFailure reason) const {
  return withLock([&] {
    std::optional<Record> record = read(id);
    if (!record || record->deleted || record->final) return false;
    // A superseded attempt cannot put its failure on top of a newer one.
    if (record->generation() != generation) return false;
    record->capture->failure = reason;
    write(id, *record);
    return true;
  });
}

bool VoiceHistoryStore::saveFinal(const DictationUUID& id, const std::string& text,
                                  const std::optional<DictationUUID>& generation) const {
  return withLock([&] {
    std::optional<Record> record = read(id);
    if (!record) throw StoreError(StoreError::Kind::missingOriginal);
    if (record->deleted) return false;
    if (!generationsMatch(record->generation(), generation)) return false;
    // A repeated call succeeds but keeps the first final text.
    if (record->final) return true;
    // A final text needs a recognised original behind it, so at least one chunk must have been
    // saved.
    if (record->chunks.empty()) throw StoreError(StoreError::Kind::missingOriginal);
    record->final = text;
    if (record->capture) record->capture->failure.reset();
    write(id, *record);
    // The record is on disk before the audio goes; the other way round, a crash could lose both. A
    // failed removal does not undo the saved text.
    try {
      removeAudio(id);
    } catch (const std::exception&) {
      // Left for cleanupResolvedRecordings().
    }
    return true;
  });
}

bool VoiceHistoryStore::matchesOrigin(const DictationUUID& id, const DictationUUID& document) const {
  const std::optional<Record> record = read(id);
  // Does not ask for a final text and reserves nothing; claim() repeats the test under the lock
  // and decides.
  return record && record->canDeliver(document);
}

std::optional<std::string> VoiceHistoryStore::claim(const DictationUUID& id, const DictationUUID& document,
                                                    bool visible) const {
  // Returns before the record is touched, so a later call with a visible target can still claim
  // the text.
  if (!visible) return std::nullopt;
  return withLock([&]() -> std::optional<std::string> {
    std::optional<Record> record = read(id);
    if (!record || !record->canDeliver(document) || !record->final) return std::nullopt;
    // Stored before the text is returned: a crash afterwards leaves it undelivered but never hands
    // it out twice.
    record->deliveryAttempted = true;
    write(id, *record);
    return record->final;
  });
}

void VoiceHistoryStore::suppressDelivery(const DictationUUID& id) const {
  withLock([&] {
    // An unknown identifier gets a record as well, so a suppression that arrives before the
    // recording still holds.
    Record record = read(id).value_or(Record{});
    if (record.deleted || record.deliverySuppressed) return;
    record.deliverySuppressed = true;
    write(id, record);
  });
}

std::vector<VoiceHistoryEntry> VoiceHistoryStore::entries() const {
  std::vector<DictationUUID> ids;
  std::set<DictationUUID> seen;
  for (const std::filesystem::path& file : historyFiles()) {
    const std::string extension = file.extension().string();
    if (extension != ".json" && extension != ".wav") continue;
    const std::optional<DictationUUID> id = stemID(file);
    // A dictation with both a record and a recording turns up twice in the folder but is listed
    // once.
    if (id && seen.insert(*id).second) ids.push_back(*id);
  }
  std::vector<VoiceHistoryEntry> list;
  for (const DictationUUID& id : ids) {
    const bool recorded = fileExists(audioPath(id));
    std::optional<Record> record = read(id);
    // A recording without a record is dated by its file's birth time, or by the present when the
    // file system keeps none.
    if (!record) {
      record.emplace();
      record->createdAt = creationDate(audioPath(id)).value_or(voiceHistoryNow());
    }
    if (std::optional<VoiceHistoryEntry> entry = record->entry(id, recorded)) list.push_back(std::move(*entry));
  }
  // Newest first; entries with equal times keep the order in which the folder listed them.
  std::stable_sort(list.begin(), list.end(),
                   [](const VoiceHistoryEntry& a, const VoiceHistoryEntry& b) { return a.createdAt > b.createdAt; });
  return list;
}

void VoiceHistoryStore::cleanupResolvedRecordings() const {
  withLock([&] {
    for (const std::filesystem::path& file : historyFiles()) {
      if (file.extension() != ".wav") continue;
      const std::optional<DictationUUID> id = stemID(file);
      if (!id) continue;
      const std::optional<Record> record = read(*id);
      // Removes recordings that saveFinal() or deleteDictation() left behind. One without a
      // record, or with neither a final text nor a deletion, is kept because it may still be
      // needed for a retry.
      if (record && (record->deleted || record->final)) removeAudio(*id);
    }
  });
}

void VoiceHistoryStore::deleteDictation(const DictationUUID& id) const {
  withLock([&] {
    // A fresh record drops all texts and the document. It is written before the audio is removed,
    // so after a crash in between the dictation already counts as deleted and
    // cleanupResolvedRecordings() can finish the job.
    Record tombstone;
    tombstone.deleted = true;
    write(id, tombstone);
    removeAudio(id);
  });
}

}  // namespace brevanto
