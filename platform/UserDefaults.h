#pragma once

// User defaults: a JSON object of settings by key. JsonFileDefaults keeps
// them in userDefaultsPath() and reads the file afresh on every read, so a
// change made by another process shows at once. A file that is not a JSON
// object reads as empty and is never overwritten: a write then fails with
// DefaultsError, so a damaged file keeps what it holds for the user to mend.

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brevanto::platform {

class DefaultsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UserDefaults {
 public:
  using Value = nlohmann::json;

  virtual ~UserDefaults() = default;

  // Absent when the key has no value.
  virtual std::optional<Value> value(std::string_view key) const = 0;
  // Throw DefaultsError when the store cannot be written.
  virtual void set(std::string_view key, const Value& value) = 0;
  virtual void remove(std::string_view key) = 0;

  // The value when it is a Boolean; absent for any other kind.
  std::optional<bool> boolean(std::string_view key) const;

 protected:
  UserDefaults() = default;
  UserDefaults(const UserDefaults&) = default;
  UserDefaults& operator=(const UserDefaults&) = default;
};

class InMemoryDefaults final : public UserDefaults {
 public:
  std::optional<Value> value(std::string_view key) const override;
  void set(std::string_view key, const Value& value) override;
  void remove(std::string_view key) override;

 private:
  std::map<std::string, Value, std::less<>> values_;
};

class JsonFileDefaults final : public UserDefaults {
 public:
  explicit JsonFileDefaults(std::filesystem::path path = std::filesystem::path());

  std::optional<Value> value(std::string_view key) const override;
  void set(std::string_view key, const Value& value) override;
  void remove(std::string_view key) override;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  // The stored object; absent when the file exists but is not one.
  std::optional<Value> load() const;
  void store(const Value& object);

  std::filesystem::path path_;
};

}  // namespace brevanto::platform
