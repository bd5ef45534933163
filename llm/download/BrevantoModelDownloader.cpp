/*
 * Finds a complete model snapshot on disk, or fetches one over HTTP file by file. ensureModel asks
 * localSnapshot first, which accepts a folder only when directoryHasWeights finds it complete.
 * Otherwise it fetches the manifest, records it, and takes each file through a temporary file, a
 * size check and a digest check before renaming it into place. The stamp written last ties the
 * recorded manifest to a finished run, and later probes read both back. Probes share only the log
 * throttle, which has its own mutex.
 */
#include "llm/download/BrevantoModelDownloader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <vector>

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "llm/download/Sha256.h"
#include "llm/models/ModelCatalog.h"
#include "platform/DurableFile.h"
#include "platform/JsonLimits.h"
#include "platform/SharedBytes.h"
#include "platform/Text.h"

#include <nlohmann/json.hpp>

namespace brevanto::llm {
namespace fs = std::filesystem;

// Throttle for the "incomplete snapshot" line. The mutex guards the map only; the clock pointer is
// set once in the downloader's constructor and is not owned.
struct BrevantoModelDownloader::IncompleteLog {
  const runtime::Clock* clock;
  std::mutex mutex;
  std::map<std::string, runtime::Clock::Instant> lastLogged;

  // Availability is probed often: one line per folder per interval.
  bool shouldLog(const fs::path& folder) {
    const auto now = clock->now();
    std::lock_guard lock(mutex);
    // The first probe of a folder stores the time and logs. With an interval of 60 s, probes at 0,
    // 30 and 70 s give true, false, true: the refused probe leaves the stored time alone, so
    // frequent probing cannot silence the line for good.
    const auto [it, inserted] = lastLogged.try_emplace(folder.string(), now);
    if (inserted) return true;
    if (now - it->second < incompleteLogInterval) return false;
    it->second = now;
    return true;
  }
};

namespace {

[[noreturn]] void failAllSources(std::string detail) {
  throw DownloaderError(DownloaderError::Kind::allSourcesFailed, std::move(detail));
}

// Takes the error number as an argument, so callers pass errno before building the message can
// change it.
[[noreturn]] void throwSystemError(int error, const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Sole owner of one descriptor. A negative value means none, and reset() closes the old descriptor
// before taking the new one, so it must not be given the one it already holds.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens (creating when missing) `name` below the folder `parent`, refusing a
// symbolic link or anything else that is not a plain folder.
int openOrCreateFolder(int parent, const std::string& name, const fs::path& shownPath) {
  // An existing entry is not an error here; whether it is a real folder is settled by the open
  // below, where O_DIRECTORY and O_NOFOLLOW reject files and links.
  const bool created = ::mkdirat(parent, name.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) throwSystemError(errno, "cannot create the model folder", shownPath);
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throwSystemError(errno, "cannot open the model folder", shownPath);
  // Owner-only like every folder of ours, whatever the umask.
  if (created) ::fchmod(fd, 0700);
  // The caller owns the returned descriptor and must close it.
  return fd;
}

// Gives prefix, name, a dot and 12 random hex digits, each taken from the low four bits of one
// random value. ensureModel recognises leftovers by the prefix.
std::string temporaryName(const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix.push_back(kHex[random() & 0xF]);
  return std::string(BrevantoModelDownloader::temporaryPrefix) + name + "." + suffix;
}

// write() may accept fewer bytes than offered, so the loop drops what was taken and offers the
// rest: 10 bytes with 4 accepted leaves 6 for the next round. An interrupted call is repeated. On
// false, errno still holds the reason.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A received file that is not yet in place: removed unless renamed.
class TemporaryFile {
 public:
  // Borrows the directory descriptor, which must stay open for this object's whole life because
  // the rename and the removal both go through it.
  TemporaryFile(int directoryFd, const std::string& forName, const fs::path& folder) : directoryFd_(directoryFd) {
    // O_EXCL makes an existing name fail instead of being reused, and only that failure earns
    // another random name, up to eight in all. Any other error ends the loop at once, and its
    // errno is the one reported.
    for (int attempt = 0; attempt < 8 && fd_.get() < 0; ++attempt) {
      name_ = temporaryName(forName);
      fd_.reset(::openat(directoryFd, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (fd_.get() < 0 && errno != EEXIST) break;
    }
    if (fd_.get() < 0) throwSystemError(errno, "cannot create a temporary file", folder);
  }
  ~TemporaryFile() {
    fd_.reset();
    if (!moved_) ::unlinkat(directoryFd_, name_.c_str(), 0);  // a failed removal is ignored
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const noexcept { return fd_.get(); }
  // Flushes the bytes to disk and renames the file over `name`.
  void moveTo(const std::string& name, const fs::path& shownPath) {
    // The bytes must reach the disk before the rename. In the other order, a crash could leave the
    // final name on a file with missing content.
    if (::fsync(fd_.get()) != 0) throwSystemError(errno, "cannot flush the downloaded file", shownPath);
    fd_.reset();
    if (::renameat(directoryFd_, name_.c_str(), directoryFd_, name.c_str()) != 0) {
      throwSystemError(errno, "cannot move the downloaded file into place", shownPath);
    }
    // Set only after the rename succeeded, so every earlier throw still lets the destructor remove
    // the temporary file.
    moved_ = true;
    ::fsync(directoryFd_);
  }

 private:
  int directoryFd_;
  std::string name_;
  FileDescriptor fd_;
  bool moved_ = false;
};

// The revision named by the hub repository's refs/main: one line, a plain
// folder name (anything else is ignored).
std::optional<std::string> hubMainRevision(const fs::path& repository) {
  std::string revision;
  try {
    revision = platform::readRegularTextFile(repository / "refs" / "main", 4096);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // When there is no line feed, find() returns npos and substr() keeps the whole text. For
  // "abc\r\n" the cut leaves "abc\r", and the loop below removes the carriage return.
  revision = revision.substr(0, revision.find('\n'));
  while (!revision.empty() && (revision.back() == '\r' || revision.back() == ' ')) revision.pop_back();
  // The text becomes a path component below "snapshots", so it has to be a plain name.
  if (!ModelCatalog::isSafeFileName(revision) || revision.size() > 255) return std::nullopt;
  return revision;
}

void report(const DownloadProgress& progress, double fraction) {
  if (progress) progress(fraction);
}

}  // namespace

// A null transport selects the curl one and a null clock the shared steady clock. A clock passed
// in is kept as a bare pointer and must outlive the downloader.
BrevantoModelDownloader::BrevantoModelDownloader(fs::path hubCacheDirectory, fs::path documentsCacheDirectory,
                                                 std::shared_ptr<remote::RemoteChatTransport> transport,
                                                 const runtime::Clock* clock)
    : hubCacheDirectory_(std::move(hubCacheDirectory)),
      documentsCacheDirectory_(std::move(documentsCacheDirectory)),
      transport_(transport ? std::move(transport) : std::make_shared<remote::CurlChatTransport>()),
      incompleteLog_(std::make_shared<IncompleteLog>()) {
  incompleteLog_->clock = clock != nullptr ? clock : &runtime::SteadyClock::shared();
}

namespace {

// The shards that the folder's model.safetensors.index.json names and the
// folder lacks; nothing without an index, "model.safetensors.index.json"
// itself when it cannot be read.
std::vector<std::string> missingShards(const fs::path& folder) {
  const fs::path index = folder / "model.safetensors.index.json";
  std::error_code error;
  if (!fs::exists(index, error)) return {};
  // Returned for every kind of damaged index. Naming the index itself keeps the result non-empty,
  // so the folder counts as incomplete.
  const std::vector<std::string> unreadable = {index.filename().string()};
  std::string text;
  try {
    constexpr std::size_t maxBytes = 64u * 1024 * 1024;
    if (fs::file_size(index) > maxBytes) return unreadable;
    text = platform::readRegularTextFile(index, maxBytes);
  } catch (const std::exception&) {
    return unreadable;
  }
  const auto json = platform::parseBoundedJson<nlohmann::json>(text);
  const auto map = json.is_object() ? json.find("weight_map") : json.end();
  if (!json.is_object() || map == json.end() || !map->is_object()) return unreadable;
  // Many tensors usually live in one shard. The set reduces the map to distinct file names, so
  // three tensors in files a, a and b cost two checks and a missing shard is listed once.
  std::set<std::string> shards;
  for (const auto& [name, shard] : map->items()) {
    if (!shard.is_string() || !ModelCatalog::isSafeFileName(shard.get_ref<const std::string&>())) return unreadable;
    shards.insert(shard.get<std::string>());
  }
  std::vector<std::string> missing;
  for (const std::string& shard : shards) {
    if (!fs::is_regular_file(folder / shard, error)) missing.push_back(shard);
  }
  return missing;
}

// The files of a download's recorded manifest that are not in place with
// their declared size, or the record's own name when the run that wrote it
// has not verified every file; nothing for a folder without a record.
std::vector<std::string> unverifiedFiles(const fs::path& folder) {
  const fs::path record = folder / std::string(BrevantoModelDownloader::manifestRecordName);
  std::error_code error;
  // symlink_status does not follow links, so a dangling link under the record's name still counts
  // as a record and then fails to read, instead of passing for a folder without one.
  if (!fs::exists(fs::symlink_status(record, error))) return {};
  const std::vector<std::string> unfinished = {record.filename().string()};
  std::string text;
  std::string stamp;
  try {
    if (fs::file_size(record) > BrevantoModelDownloader::maxManifestBytes) return unfinished;
    text = platform::readRegularTextFile(record, BrevantoModelDownloader::maxManifestBytes);
    // A stamp is one digest in hex.
    stamp = platform::readRegularTextFile(folder / std::string(BrevantoModelDownloader::verifiedStampName), 4096);
  } catch (const std::exception&) {
    return unfinished;
  }
  Sha256 digest;
  digest.update(text);
  const std::optional<ModelCatalog::Manifest> manifest = ModelCatalog::Manifest::decode(text);
  // The stamp holds the digest of the manifest text it was written for. A record replaced after
  // the stamp no longer matches, and the folder counts as unfinished.
  if (!manifest || stamp != digest.finishHex()) return unfinished;
  std::vector<std::string> missing;
  for (const ModelCatalog::Manifest::File& file : manifest->files) {
    // lstat looks at the entry itself, so a link in place of a file is reported missing. Only type
    // and size are compared; contents are hashed during the download and not on each probe.
    struct stat info {};
    const fs::path path = folder / file.name;
    if (!ModelCatalog::isSafeFileName(file.name) || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size != file.size) {
      missing.push_back(file.name);
    }
  }
  return missing;
}

}  // namespace

std::chrono::milliseconds BrevantoModelDownloader::TransferLimits::deadlineFor(std::int64_t bytes) const {
  // The floor of 1 avoids a division by zero and a negative size counts as 0. For 1,000,000 bytes
  // at 100,000 per second with a 30 s window the result is 10 + 1 + 60 = 71 s, or 71,000 ms. The
  // added second covers the remainder lost in integer division.
  const std::int64_t floor = std::max<std::int64_t>(minimumBytesPerSecond, 1);
  const std::int64_t seconds = std::max<std::int64_t>(bytes, 0) / floor + 1 + 2 * window.count();
  return std::chrono::milliseconds(seconds * 1000);
}

// Checks in stages: at least one .safetensors entry, the required files, the shards of an index,
// then the recorded manifest. A later stage runs only when the earlier ones found nothing missing,
// so the log line names the gaps of one stage, not of all.
bool BrevantoModelDownloader::directoryHasWeights(const fs::path& folder) const {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // A folder that does not exist or cannot be listed simply has no weights, and nothing is logged.
  if (error) return false;
  std::vector<std::string> names;
  bool hasWeights = false;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return false;
    const fs::path& entry = it->path();
    hasWeights = hasWeights || entry.extension() == ".safetensors";
    const std::string name = entry.filename().string();
    // The downloader's own two bookkeeping files are left out, so the file count in the log covers
    // the other entries only.
    if (name != manifestRecordName && name != verifiedStampName) names.push_back(name);
  }
  if (error || !hasWeights) return false;
  std::vector<std::string> missing;
  auto has = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  for (std::string_view required : requiredFiles) {
    // A missing tokenizer.json is tolerated when this downloader accepts tokenizer sources and
    // every one of them is present.
    const bool synthesisable = required == "tokenizer.json" && acceptsTokenizerSources_ &&
                               std::all_of(tokenizerSources.begin(), tokenizerSources.end(), has);
    if (!has(required) && !synthesisable) missing.emplace_back(required);
  }
  // A sharded model needs every shard, and a download every file it listed.
  if (missing.empty()) missing = missingShards(folder);
  if (missing.empty()) missing = unverifiedFiles(folder);
  if (missing.empty()) return true;
  if (incompleteLog_->shouldLog(folder)) {
    std::string list;
    for (const std::string& name : missing) list += (list.empty() ? "" : ",") + name;
    BrevantoLog::model().notice("incomplete snapshot missing=%{public}s files=%ld", list.c_str(),
                                static_cast<long>(names.size()));
  }
  return false;
}

// The first complete folder wins, in the order app cache, hub cache, documents cache. The id is
// checked first because it becomes part of each path.
std::optional<fs::path> BrevantoModelDownloader::localSnapshot(const std::string& id,
                                                               const fs::path& cacheDirectory) const {
  if (!ModelCatalog::isSafeModelID(id)) return std::nullopt;
  if (const fs::path app = cacheDirectory / "models" / id; directoryHasWeights(app)) return app;

  std::string hubName = "models--" + id;
  // Turns "models--org/model" into "models--org--model". The check at the top ensures there is a
  // slash to find.
  hubName.replace(hubName.find('/'), 1, "--");
  // The revision the hub's tools check out (refs/main) first, then any.
  if (std::optional<std::string> main = hubMainRevision(hubCacheDirectory_ / hubName)) {
    if (const fs::path revision = hubCacheDirectory_ / hubName / "snapshots" / *main; directoryHasWeights(revision)) {
      return revision;
    }
  }
  std::error_code error;
  fs::directory_iterator revisions(hubCacheDirectory_ / hubName / "snapshots", error);
  if (!error) {
    for (; revisions != fs::directory_iterator(); revisions.increment(error)) {
      if (error) break;
      if (directoryHasWeights(revisions->path())) return revisions->path();
    }
  }
  if (const fs::path documents = documentsCacheDirectory_ / "models" / id; directoryHasWeights(documents)) {
    return documents;
  }
  return std::nullopt;
}

// A yes-or-no form of localSnapshot that swallows every exception, so a failing probe reads as
// "not here".
bool BrevantoModelDownloader::hasLocalModel(const std::string& id, const fs::path& cacheDirectory) const {
  try {
    return localSnapshot(id, cacheDirectory).has_value();
  } catch (...) {
    return false;
  }
}

std::optional<std::string> BrevantoModelDownloader::digest(const fs::path& file) {
  return Sha256::digestOfFile(file);
}

// Returns a complete local snapshot without touching the network, or downloads into the app cache.
// Rejected answers and contents throw DownloaderError, disk failures filesystem_error, and other
// transport failures pass through as TransportError.
fs::path BrevantoModelDownloader::ensureModel(const std::string& id, const std::string& modelsBaseURL,
                                              const fs::path& cacheDirectory, const DownloadProgress& progress) {
  if (!ModelCatalog::isSafeModelID(id)) failAllSources("model id is not <org>/<model>");
  if (std::optional<fs::path> local = localSnapshot(id, cacheDirectory)) {
    report(progress, 1.0);
    return *local;
  }

  // The snapshot folder, opened level by level so no link leads elsewhere.
  const fs::path snapshot = cacheDirectory / "models" / id;
  if (const std::error_code error = platform::ensurePrivateDirectory(cacheDirectory, platform::ExistingFolder::keep)) {
    throw fs::filesystem_error("cannot create the model cache", cacheDirectory, error);
  }
  const std::size_t slash = id.find('/');
  FileDescriptor root(::open(cacheDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) throwSystemError(errno, "cannot open the model cache", cacheDirectory);
  FileDescriptor models(openOrCreateFolder(root.get(), "models", cacheDirectory / "models"));
  FileDescriptor organisation(openOrCreateFolder(models.get(), id.substr(0, slash), snapshot.parent_path()));
  FileDescriptor folder(openOrCreateFolder(organisation.get(), id.substr(slash + 1), snapshot));

  // Leftovers of an interrupted run.
  for (const std::string& name : platform::entryNamesIn(folder.get())) {
    if (name.starts_with(temporaryPrefix)) ::unlinkat(folder.get(), name.c_str(), 0);
  }

  const std::optional<std::string> manifestURL = ModelCatalog::manifestURL(modelsBaseURL, id);
  if (!manifestURL) failAllSources("manifest URL cannot be formed");
  remote::HttpRequest manifestRequest;
  manifestRequest.url = *manifestURL;
  manifestRequest.method = "GET";
  std::string manifestBody;
  bool manifestTooLarge = false;
  manifestRequest.bodySink = [&](std::string_view bytes) {
    // Tested before appending, so the buffer never grows past the limit. The flag lets the catch
    // below tell this deliberate stop from a network failure.
    if (manifestBody.size() + bytes.size() > maxManifestBytes) {
      manifestTooLarge = true;
      return false;
    }
    manifestBody.append(bytes);
    return true;
  };
  remote::HttpResponse manifestResponse;
  try {
    manifestResponse = transport_->send(manifestRequest);
  } catch (const remote::TransportError&) {
    if (manifestTooLarge) failAllSources("manifest larger than 1 MiB");
    throw;
  }
  if (manifestResponse.status != 200) failAllSources("manifest status " + std::to_string(manifestResponse.status));
  std::string why;
  const std::optional<ModelCatalog::Manifest> manifest = ModelCatalog::Manifest::decode(manifestBody, &why);
  if (!manifest) failAllSources("not a manifest: " + why);
  if (manifest->repo != id) failAllSources("manifest describes another model");
  // Names are used directly below the snapshot folder, so all are checked before the first one is
  // used. This also precedes the removal of the stamp, so a rejected manifest leaves an earlier
  // record untouched.
  for (const ModelCatalog::Manifest::File& file : manifest->files) {
    if (!ModelCatalog::isSafeFileName(file.name)) failAllSources("unsafe file name in the manifest");
  }

  // The manifest is recorded before any file changes and counts as verified
  // only once every file it lists is in place, so a run that fails half way
  // never leaves a folder that passes for complete.
  ::unlinkat(folder.get(), std::string(verifiedStampName).c_str(), 0);
  if (const std::error_code failed =
          platform::writeFileDurably(folder.get(), manifestRecordName, manifestBody, 0600)) {
    throwSystemError(failed.value(), "cannot record the manifest", snapshot);
  }

  // At least 1, so a manifest whose sizes add up to 0 does not divide by zero.
  const std::int64_t total = std::max<std::int64_t>(manifest->totalBytes(), 1);
  std::int64_t done = 0;
  for (const ModelCatalog::Manifest::File& file : manifest->files) {
    // Digests are compared as text, so the manifest's letter case must not matter.
    const std::string expected = platform::asciiLowercased(file.sha256);
    const fs::path destination = snapshot / file.name;
    // A file already in place with the right digest counts towards progress and is not fetched
    // again, so a repeated run resumes file by file.
    if (Sha256::digestOfFile(folder.get(), file.name) == expected) {
      done += file.size;
      report(progress, static_cast<double>(done) / static_cast<double>(total));
      continue;
    }
    const std::optional<std::string> url = ModelCatalog::fileURL(modelsBaseURL, id, file.name);
    if (!url) failAllSources("file URL cannot be formed");

    TemporaryFile received(folder.get(), file.name, snapshot);
    Sha256 hash;
    std::int64_t written = 0;
    bool tooLarge = false;
    int writeError = 0;
    remote::HttpRequest request;
    request.url = *url;
    request.method = "GET";
    // The deadline grows with the declared size, so a large file is not cut off by a limit meant
    // for a small one.
    request.timeout = limits_.deadlineFor(file.size);
    request.stallTimeout = limits_.window;
    request.minimumBytesPerSecond = limits_.minimumBytesPerSecond;
    const std::int64_t before = done;
    request.bodySink = [&](std::string_view bytes) {
      // Compares with the room left, before anything is written: with 100 bytes declared and 90
      // written, a chunk of 20 exceeds the remaining 10 and stops the transfer.
      if (static_cast<std::int64_t>(bytes.size()) > file.size - written) {
        tooLarge = true;
        return false;
      }
      if (!writeAll(received.fd(), bytes)) {
        // Kept at once, since later calls may overwrite errno before the catch reports it.
        writeError = errno;
        return false;
      }
      hash.update(bytes);
      written += static_cast<std::int64_t>(bytes.size());
      // The fraction covers the whole model: with 300 bytes in total, 100 finished earlier and 50
      // of this file written, it reports 0.5.
      report(progress, static_cast<double>(before + written) / static_cast<double>(total));
      return true;
    };
    remote::HttpResponse response;
    try {
      response = transport_->send(request);
    } catch (const remote::TransportError&) {
      if (tooLarge) {
        BrevantoLog::model().error("size mismatch file=%{public}s", file.name.c_str());
        failAllSources("file larger than declared");
      }
      if (writeError != 0) throwSystemError(writeError, "cannot write the downloaded file", destination);
      throw;
    }
    if (response.status != 200) failAllSources("file status " + std::to_string(response.status));
    // The sink already stops a file that is too long, so this catches one that ended early.
    if (written != file.size) {
      BrevantoLog::model().error("size mismatch file=%{public}s", file.name.c_str());
      failAllSources("file size differs from the manifest");
    }
    if (hash.finishHex() != expected) {
      BrevantoLog::model().error("checksum mismatch file=%{public}s", file.name.c_str());
      failAllSources("checksum mismatch");
    }
    // Reached only after status, size and digest have passed; any throw above leaves an existing
    // file of that name as it was.
    received.moveTo(file.name, destination);
    done += file.size;
    report(progress, static_cast<double>(done) / static_cast<double>(total));
  }
  // Hashes the same bytes that were recorded, which is what unverifiedFiles recomputes. It must
  // stay after the loop, because the stamp declares every listed file in place.
  Sha256 recorded;
  recorded.update(manifestBody);
  if (const std::error_code failed =
          platform::writeFileDurably(folder.get(), verifiedStampName, recorded.finishHex(), 0600)) {
    throwSystemError(failed.value(), "cannot record the verified download", snapshot);
  }
  // A manifest can be fulfilled and still describe no usable model, for example when it lists no
  // .safetensors file, so the folder has to pass the same test as any local snapshot.
  if (!directoryHasWeights(snapshot)) failAllSources("snapshot incomplete after download");
  return snapshot;
}

}  // namespace brevanto::llm
