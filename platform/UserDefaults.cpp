/*
 * Settings are read through value() and changed through set() and remove(), either in a map in
 * memory or in one JSON file. The file-backed class holds no copy of the settings: a read parses
 * the whole file, and a change loads it, edits the object and has store() replace the file. The
 * path is its one piece of state.
 */
#include "platform/UserDefaults.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/Paths.h"

namespace brevanto::platform {

// Goes through the virtual value(), so it serves both stores. The number 1 or the string "true" is
// not converted and gives no value.
std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  const std::optional<Value> v = value(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<UserDefaults::Value> InMemoryDefaults::value(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void InMemoryDefaults::set(std::string_view key, const Value& value) {
  values_.insert_or_assign(std::string(key), value);
}

void InMemoryDefaults::remove(std::string_view key) {
  const auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
}

// An empty path, which is also the default argument, selects userDefaultsPath(). The test is
// evaluated before the move.
JsonFileDefaults::JsonFileDefaults(std::filesystem::path path)
    : path_(path.empty() ? userDefaultsPath() : std::move(path)) {}

std::optional<UserDefaults::Value> JsonFileDefaults::load() const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return Value::object();  // no file yet: no settings
  std::ostringstream text;
  text << in.rdbuf();
  // The false turns off exceptions: bad JSON, an empty file included, comes back as a discarded
  // value.
  Value parsed = Value::parse(text.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<UserDefaults::Value> JsonFileDefaults::value(std::string_view key) const {
  const std::optional<Value> object = load();
  if (!object) return std::nullopt;
  const auto it = object->find(std::string(key));
  if (it == object->end()) return std::nullopt;
  return *it;
}

void JsonFileDefaults::store(const Value& object) {
  std::error_code error;
  // The error is not checked here: if the directory is still missing, opening the temporary file
  // fails and the flush test throws.
  std::filesystem::create_directories(path_.parent_path(), error);
  // Written beside the target so that the rename stays within one directory, and named by process
  // id so that two processes do not share a temporary file.
  const std::filesystem::path temporary =
      path_.string() + ".tmp" + std::to_string(static_cast<long>(::getpid()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << object.dump(2) << '\n';
    if (!out.flush()) throw DefaultsError("cannot write " + temporary.string());
  }
  // Readers see either the old file or the complete new one. The block above has already closed
  // the stream.
  std::filesystem::rename(temporary, path_, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    throw DefaultsError("cannot replace " + path_.string());
  }
}

void JsonFileDefaults::set(std::string_view key, const Value& value) {
  std::optional<Value> object = load();
  if (!object) throw DefaultsError("not a JSON object, left as it is: " + path_.string());
  (*object)[std::string(key)] = value;
  store(*object);
}

void JsonFileDefaults::remove(std::string_view key) {
  std::optional<Value> object = load();
  if (!object) throw DefaultsError("not a JSON object, left as it is: " + path_.string());
  // A key that is not there causes no write, so removing it does not create the file.
  if (object->erase(std::string(key)) == 0) return;
  store(*object);
}

}  // namespace brevanto::platform
