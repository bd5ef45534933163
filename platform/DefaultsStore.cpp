#include "platform/DefaultsStore.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "platform/DurableFile.h"
#include "platform/BundleIdentifier.h"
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

std::string base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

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
  if (base64Encode(out) != text) return std::nullopt;  // stray characters or bits
  return out;
}

DefaultsStore::DefaultsStore(std::filesystem::path path) : path_(std::move(path)) { load(); }

DefaultsStore::DefaultsStore() = default;

DefaultsStore& DefaultsStore::standard() {
  static DefaultsStore store(userDefaultsPath());
  return store;
}

void DefaultsStore::load() {
  std::error_code error;
  if (!std::filesystem::exists(*path_, error)) return;
  std::string text;
  try {
    text = readTextFile(*path_);
  } catch (const std::exception&) {
    defaultsLog().error("defaults file unreadable; starting empty");
    damagedOnDisk_ = true;
    return;
  }
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    defaultsLog().error("defaults file is not a JSON object; starting empty");
    damagedOnDisk_ = true;
    return;
  }
  values_ = std::move(parsed);
}

bool DefaultsStore::reload() {
  if (!path_) return false;
  std::error_code error;
  nlohmann::json fresh = nlohmann::json::object();
  if (std::filesystem::exists(*path_, error)) {
    std::string text;
    try {
      text = readTextFile(*path_);
    } catch (const std::exception&) {
      defaultsLog().error("defaults file unreadable on reload; keeping the values in force");
      return false;
    }
    fresh = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!fresh.is_object()) {
      defaultsLog().error("defaults file is not a JSON object on reload; keeping the values in force");
      std::lock_guard lock(mutex_);
      damagedOnDisk_ = true;
      return false;
    }
  }
  std::lock_guard lock(mutex_);
  if (fresh == values_) return false;
  values_ = std::move(fresh);
  return true;
}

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

std::optional<double> DefaultsStore::real(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const nlohmann::json* value = findLocked(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::string> DefaultsStore::data(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const nlohmann::json* value = findLocked(key);
  if (value == nullptr || !value->is_object() || value->size() != 1) return std::nullopt;
  const auto it = value->find(kDataKey);
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return base64Decode(it->get_ref<const std::string&>());
}

void DefaultsStore::setString(std::string_view key, std::string_view value) {
  setValue(key, nlohmann::json(std::string(value)));
}
void DefaultsStore::setBoolean(std::string_view key, bool value) { setValue(key, nlohmann::json(value)); }
void DefaultsStore::setInteger(std::string_view key, std::int64_t value) { setValue(key, nlohmann::json(value)); }
void DefaultsStore::setReal(std::string_view key, double value) { setValue(key, nlohmann::json(value)); }
void DefaultsStore::setData(std::string_view key, std::string_view bytes) {
  setValue(key, nlohmann::json{{kDataKey, base64Encode(bytes)}});
}

void DefaultsStore::setValue(std::string_view key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  values_[std::string(key)] = std::move(value);
  persistLocked();
}

void DefaultsStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  persistLocked();
}

std::uint64_t DefaultsStore::writeCount() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void DefaultsStore::persistLocked() {
  ++writes_;
  if (!path_) return;
  std::error_code error = ensureDirectory(path_->parent_path(), 0700, /*tighten=*/false);
  if (!error && damagedOnDisk_) {
    std::filesystem::path aside = *path_;
    aside += ".damaged";
    std::filesystem::rename(*path_, aside, error);
    if (!error) damagedOnDisk_ = false;
  }
  if (!error) {
    // Texts that are not UTF-8 are written with U+FFFD rather than lost.
    const std::string text =
        values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    error = writeFileDurably(*path_, text, 0600);
  }
  if (error) defaultsLog().error("defaults write failed errno%ld", static_cast<long>(error.value()));
}

}  // namespace brevanto::platform
