#pragma once

// The user defaults: one domain of typed values under text keys, kept in
// $XDG_CONFIG_HOME/<bundle id>/defaults.json (mode 0600, its folder 0700).
//
// Reads are typed: a key that holds a value of another kind reads as absent
// (a text under a key read as a flag is no flag). Every change is written
// through at once by an atomic replacement of the file; a failed write is
// logged and the value stays in force for this process. Several processes
// share the file: a change takes a lock beside it ("defaults.json.lock"),
// reads the file again and changes only its own key, so no process writes
// back a stale copy over another's keys.
//
// The file is a JSON object. Texts, flags and numbers are stored as JSON
// values; a data value (bytes) is stored as the object {"base64": "<bytes in
// standard base64>"}, so that it survives any content and stays apart from
// texts. A file that is not such an object (or nests deeper than any value
// we store) is kept aside as "defaults.json.damaged-<UTC time>" at the
// first write rather than overwritten; earlier damaged copies stay.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace brevanto::platform {

class DefaultsStore {
 public:
  // The domain kept in `path`, read once now.
  explicit DefaultsStore(std::filesystem::path path);
  // A domain that lives only in memory (tests, tools).
  DefaultsStore();
  DefaultsStore(const DefaultsStore&) = delete;
  DefaultsStore& operator=(const DefaultsStore&) = delete;

  // The standard domain at userDefaultsPath().
  static DefaultsStore& standard();

  bool contains(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<double> real(std::string_view key) const;
  std::optional<std::string> data(std::string_view key) const;

  // Each change is in force at once; the error says the file could not be
  // written (logged too), for callers that must tell the user.
  std::error_code setString(std::string_view key, std::string_view value);
  std::error_code setBoolean(std::string_view key, bool value);
  std::error_code setInteger(std::string_view key, std::int64_t value);
  std::error_code setReal(std::string_view key, double value);
  std::error_code setData(std::string_view key, std::string_view bytes);
  std::error_code remove(std::string_view key);
  // Read-modify-write of one data value: `change` gets the value as the
  // file holds it now (nothing when absent or not data) and returns the
  // value to store, or nothing to leave it. Runs under the file lock, so a
  // change another process made to the same key in the meantime is not lost.
  void updateData(std::string_view key,
                  const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change);

  // Reads the file again, so that changes another process wrote count from
  // now on. A missing file empties the domain; a damaged one keeps the
  // values in force. False when nothing changed.
  bool reload();

  // How many times the file was written; lets tests see that an operation
  // changed nothing.
  std::uint64_t writeCount() const;
  const std::optional<std::filesystem::path>& path() const noexcept { return path_; }

 private:
  enum class FileState { read, missing, damaged };
  FileState readFile(nlohmann::json& into) const;
  void load();
  std::error_code setValue(std::string_view key, nlohmann::json value);
  // Applies `change` (false: nothing changed) to the file's current values
  // under the file lock and writes them; the write's error.
  std::error_code changeLocked(const std::function<bool(nlohmann::json&)>& change);
  const nlohmann::json* findLocked(std::string_view key) const;
  static std::optional<std::string> dataOf(const nlohmann::json* value);

  std::optional<std::filesystem::path> path_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  std::uint64_t writes_ = 0;
};

// Standard base64 with padding (RFC 4648).
std::string base64Encode(std::string_view bytes);
// Nothing for text that is not canonical padded base64.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace brevanto::platform
