/*
 * Holds typed settings as one JSON object in memory and carries each change into a file shared
 * with other processes. Getters take the mutex, look the key up in memory and copy the value out
 * without touching the file. Setters, removal and updateData hand a small change function to
 * changeLocked, which locks, rereads the file, applies the change and writes the whole object
 * back. What another process wrote is therefore seen here only after a reload or a change made
 * here. A store without a path runs the same changes in memory alone.
 */
#include "platform/DefaultsStore.h"

#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <system_error>
#include <utility>

#include "platform/BundleIdentifier.h"
#include "platform/DurableFile.h"
#include "platform/JsonLimits.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SharedBytes.h"

namespace brevanto::platform {
namespace {

constexpr const char* kDataKey = "base64";

const Logger& defaultsLog() {
  static const Logger logger(std::string(kBundleIdentifier), "defaults");
  return logger;
}

}  // namespace

// Every started group of three bytes gives four characters, so 4 bytes need 4 * ((4 + 2) / 3) = 8.
// EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator and is not
// counted in n.
std::string base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Sizes the buffer at three bytes per four characters, then takes off the padding: "TQ==" decodes
// to 3 bytes, less 2 for the padding, leaving "M". Empty text is valid and gives empty bytes, not
// nothing.
std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  // Encoding again must give the same text. "TR==" also decodes to "M", but that encodes as
  // "TQ==", so it is refused.
  if (base64Encode(out) != text) return std::nullopt;  // stray characters or bits
  return out;
}

DefaultsStore::DefaultsStore(std::filesystem::path path) : path_(std::move(path)) { load(); }

DefaultsStore::DefaultsStore() = default;

DefaultsStore& DefaultsStore::standard() {
  static DefaultsStore store(userDefaultsPath());
  return store;
}

// Leaves `into` untouched when the file is damaged, so callers keep what they had; a missing file
// sets it to an empty object. Needs a path, as path_ is dereferenced unchecked.
DefaultsStore::FileState DefaultsStore::readFile(nlohmann::json& into) const {
  std::error_code error;
  if (!std::filesystem::exists(*path_, error)) {
    into = nlohmann::json::object();
    return FileState::missing;
  }
  std::string text;
  try {
    text = readTextFile(*path_);
  } catch (const std::exception&) {
    return FileState::damaged;
  }
  nlohmann::json parsed = parseBoundedJson<nlohmann::json>(text);
  if (!parsed.is_object()) return FileState::damaged;
  into = std::move(parsed);
  return FileState::read;
}

// Runs from the constructor, before anyone else can reach the store, so it takes no lock. After
// damage values_ is still the empty object it was initialised with.
void DefaultsStore::load() {
  if (readFile(values_) == FileState::damaged) {
    defaultsLog().error("defaults file is unreadable or not a JSON object; starting empty");
  }
}

bool DefaultsStore::reload() {
  if (!path_) return false;
  nlohmann::json fresh;
  if (readFile(fresh) == FileState::damaged) {
    defaultsLog().error("defaults file is unreadable or not a JSON object on reload; keeping the values in force");
    return false;
  }
  std::lock_guard lock(mutex_);
  if (fresh == values_) return false;
  values_ = std::move(fresh);
  return true;
}

// The caller must hold mutex_, and the pointer is good only while it does, since a change or
// reload may replace values_. That is why the getters return copies.
const nlohmann::json* DefaultsStore::findLocked(std::string_view key) const {
  const auto it = values_.find(key);
  return it == values_.end() ? nullptr : &*it;
}

bool DefaultsStore::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return findLocked(key) != nullptr;
}

std::optional<std::string> DefaultsStore::string(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const nlohmann::json* value = findLocked(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> DefaultsStore::boolean(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const nlohmann::json* value = findLocked(key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// The JSON library parses non-negative numbers as unsigned, so a 5 stored as signed comes back
// unsigned from the file and both forms must be accepted. 9223372036854775808 is one above
// INT64_MAX and reads as absent, as does 3.0, which is a floating-point value.
std::optional<std::int64_t> DefaultsStore::integer(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const nlohmann::json* value = findLocked(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// Accepts integers too, because a whole number may stand in the file without a fraction: 3 reads
// as 3.0.
std::optional<double> DefaultsStore::real(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const nlohmann::json* value = findLocked(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::string> DefaultsStore::data(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return dataOf(findLocked(key));
}

// The object must have the base64 key and no other, so an object with further members is not taken
// for data. Text that base64Decode refuses reads as absent as well.
std::optional<std::string> DefaultsStore::dataOf(const nlohmann::json* value) {
  if (value == nullptr || !value->is_object() || value->size() != 1) return std::nullopt;
  const auto it = value->find(kDataKey);
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return base64Decode(it->get_ref<const std::string&>());
}

std::error_code DefaultsStore::setString(std::string_view key, std::string_view value) {
  return setValue(key, nlohmann::json(std::string(value)));
}
std::error_code DefaultsStore::setBoolean(std::string_view key, bool value) {
  return setValue(key, nlohmann::json(value));
}
std::error_code DefaultsStore::setInteger(std::string_view key, std::int64_t value) {
  return setValue(key, nlohmann::json(value));
}
std::error_code DefaultsStore::setReal(std::string_view key, double value) {
  return setValue(key, nlohmann::json(value));
}
std::error_code DefaultsStore::setData(std::string_view key, std::string_view bytes) {
  return setValue(key, nlohmann::json{{kDataKey, base64Encode(bytes)}});
}

std::error_code DefaultsStore::setValue(std::string_view key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  return changeLocked([&](nlohmann::json& values) {
    values[std::string(key)] = value;
    return true;
  });
}

// An absent key returns false from the change, so nothing is written and the result is success.
std::error_code DefaultsStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  return changeLocked([&](nlohmann::json& values) {
    const auto it = values.find(key);
    if (it == values.end()) return false;
    values.erase(it);
    return true;
  });
}

void DefaultsStore::updateData(
    std::string_view key,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change) {
  // The mutex stays held while `change` runs, so the callback must not call back into this store;
  // std::mutex is not recursive and would deadlock.
  std::lock_guard lock(mutex_);
  changeLocked([&](nlohmann::json& values) {
    const auto it = values.find(key);
    std::optional<std::string> bytes = change(dataOf(it == values.end() ? nullptr : &*it));
    if (!bytes) return false;
    values[std::string(key)] = nlohmann::json{{kDataKey, base64Encode(*bytes)}};
    return true;
  });
}

std::uint64_t DefaultsStore::writeCount() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

namespace {

// Holds an exclusive lock on a file beside the defaults while a change is
// read, made and written, so that processes sharing the file never write
// over one another's keys.
class DefaultsFileLock {
 public:
  explicit DefaultsFileLock(const std::filesystem::path& file) {
    // The lock sits on a file of its own because each write renames a new file over the defaults.
    // A lock on the old file would not exclude a process that opens the new one.
    std::filesystem::path lockPath = file;
    lockPath += ".lock";
    // A flock belongs to the open file description, so a child program inheriting the descriptor
    // could keep the lock alive; O_CLOEXEC prevents that.
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      // A signal may interrupt the wait, which is then started again; other errors give up and
      // leave held() false.
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~DefaultsFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  DefaultsFileLock(const DefaultsFileLock&) = delete;
  DefaultsFileLock& operator=(const DefaultsFileLock&) = delete;
  bool held() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// "defaults.json.damaged-20261216T110500Z", with a count after it when that
// name is taken, so that no earlier damaged copy is replaced.
std::filesystem::path damagedCopyPath(const std::filesystem::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::filesystem::path base = file;
  base += std::string(".damaged-") + stamp;
  std::filesystem::path candidate = base;
  std::error_code error;
  // symlink_status looks at the name itself, so a link whose target is gone still counts as taken.
  // The second copy within one second ends in "-2", the third in "-3".
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, error)); ++n) {
    candidate = base;
    candidate += "-" + std::to_string(n);
  }
  return candidate;
}

}  // namespace

// The caller holds mutex_, which is thus taken before the file lock. `change` runs once on each
// path through here, also where the file cannot be written, so that the value is in force in
// memory.
std::error_code DefaultsStore::changeLocked(const std::function<bool(nlohmann::json&)>& change) {
  if (!path_) {
    if (change(values_)) ++writes_;
    return {};
  }
  // The folder must exist first, as the lock file is created inside it.
  std::error_code error = ensurePrivateDirectory(path_->parent_path());
  if (error) {
    change(values_);
    defaultsLog().error("defaults write failed errno%ld", static_cast<long>(error.value()));
    return error;
  }
  // Lives until the function returns, so rereading, changing and writing happen under one hold of
  // the lock.
  const DefaultsFileLock fileLock(*path_);
  if (!fileLock.held()) defaultsLog().error("defaults lock failed errno%ld", static_cast<long>(errno));
  // What another process stored since this one last read counts: the change
  // goes into the file as it is now.
  nlohmann::json current;
  switch (readFile(current)) {
    case FileState::read:
    case FileState::missing:
      // The file's content replaces the values in memory before the change is applied; a missing
      // file counts as empty.
      values_ = std::move(current);
      break;
    case FileState::damaged: {
      const std::filesystem::path aside = damagedCopyPath(*path_);
      // Renaming keeps the damaged bytes and frees the name. The values in memory then become the
      // base of the new file. If the rename fails, the function returns before writing, so the
      // damaged file is not overwritten.
      std::filesystem::rename(*path_, aside, error);
      if (error) {
        change(values_);
        defaultsLog().error("defaults file damaged and cannot be kept aside errno%ld",
                            static_cast<long>(error.value()));
        return error;
      }
      defaultsLog().error("defaults file damaged; kept aside");
      break;
    }
  }
  if (!change(values_)) return {};
  ++writes_;
  // Texts that are not UTF-8 are written with U+FFFD rather than lost.
  const std::string text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  error = writeFileDurably(*path_, text, 0600);
  if (error) defaultsLog().error("defaults write failed errno%ld", static_cast<long>(error.value()));
  return error;
}

}  // namespace brevanto::platform
