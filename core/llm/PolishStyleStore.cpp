/*
 * Loads the style list once in the constructor, then keeps it in memory and rewrites the whole
 * document after each change. Loading drops retired styles, repairs bands, adds the presets the
 * user has not removed, and only then settles the selection, because each step depends on the list
 * the previous one left. The changing methods look a style up by id, edit the list, the selection
 * or the removed ids, and end in save(), which writes all three together. A call that finds
 * nothing to change returns before save() and leaves the file alone.
 */
#include "core/llm/PolishStyleStore.h"

#include "platform/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "core/diagnostics/BrevantoLog.h"
#include "platform/JsonLimits.h"
#include "platform/Paths.h"

namespace brevanto {
namespace {

constexpr std::int64_t kVersion = 3;

struct Document {
  std::int64_t version = 0;
  std::string selected;
  std::vector<PolishStyle> styles;
  std::optional<std::vector<std::string>> removedPresets;
};

// A document needs "version", "selected" and "styles" of their kinds, and
// every style complete; "removedPresets" may be absent or null.
std::optional<Document> decodeDocument(const std::string& bytes) {
  const nlohmann::json value = platform::parseBoundedJson<nlohmann::json>(bytes);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto version = value.find("version");
  const auto selected = value.find("selected");
  const auto styles = value.find("styles");
  if (version == value.end() || !version->is_number_integer()) return std::nullopt;
  if (selected == value.end() || !selected->is_string()) return std::nullopt;
  if (styles == value.end() || !styles->is_array()) return std::nullopt;
  Document document;
  // An unsigned value above INT64_MAX would turn negative in the conversion, and the constructor
  // would then take it for version 2 or older and rewrite the file.
  document.version = version->is_number_unsigned() && version->get<std::uint64_t>() > INT64_MAX
                         ? INT64_MAX
                         : version->get<std::int64_t>();
  document.selected = selected->get<std::string>();
  try {
    for (const nlohmann::json& style : *styles) document.styles.push_back(polishStyleFromJson(style));
  } catch (const PolishStyleDecodeError&) {
    // One bad style rejects the whole document, so no partly read list can later be saved over the
    // full one.
    return std::nullopt;
  }
  const auto removed = value.find("removedPresets");
  if (removed != value.end() && !removed->is_null()) {
    if (!removed->is_array()) return std::nullopt;
    std::vector<std::string> ids;
    for (const nlohmann::json& id : *removed) {
      // An id of another kind also rejects the document, styles included; absent and null merely
      // leave the list unset.
      if (!id.is_string()) return std::nullopt;
      ids.push_back(id.get<std::string>());
    }
    document.removedPresets = std::move(ids);
  }
  return document;
}

// A random UUID in its canonical upper-case form.
std::string newUUID() {
  // Seeded once per thread; later calls continue the same sequence.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::uint64_t high = random();
  std::uint64_t low = random();
  // Replaces only the top four bits of the third group, so ABCD becomes 4BCD.
  high = (high & ~0xF000ULL) | 0x4000ULL;                // version 4
  // Forces the two highest bits to 10, so a leading byte FF becomes BF.
  low = (low & ~(0xC0ULL << 56)) | (0x80ULL << 56);      // RFC 4122 variant
  // 36 characters and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text, "%08llX-%04llX-%04llX-%04llX-%012llX",
                static_cast<unsigned long long>(high >> 32),
                static_cast<unsigned long long>((high >> 16) & 0xFFFF),
                static_cast<unsigned long long>(high & 0xFFFF),
                static_cast<unsigned long long>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return text;
}

// The errno name ("EACCES"), never a path.
std::string errnoToken(int error) {
  const char* name = strerrorname_np(error);
  // The lookup gives null for a number it does not know, which is then shown as "E" and the
  // number.
  return name != nullptr ? name : "E" + std::to_string(error);
}

// Writes `bytes` to `target` through a synced temporary file beside it, in a
// folder made 0700 when it is new. Returns 0 or the errno of the step that
// failed.
int writeAtomically(const std::filesystem::path& target, const std::string& bytes) {
  if (const std::error_code ec = platform::ensurePrivateDirectory(target.parent_path())) return ec.value();
  return platform::writeFileDurably(target, bytes, 0600).value();
}

}  // namespace

const std::set<std::string, std::less<>>& PolishStyleStore::retiredPresetIDs() {
  static const std::set<std::string, std::less<>> ids = {"catgirl"};
  return ids;
}

std::filesystem::path PolishStyleStore::applicationSupportDefault(std::string_view bundleID) {
  return platform::applicationSupportDirectory() / std::string(bundleID) / "styles.json";
}

PolishStyleStore::PolishStyleStore(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {
  std::optional<Document> document;
  std::error_code ec;
  if (std::filesystem::exists(fileURL_, ec)) {
    std::ifstream in(fileURL_, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.good() || in.eof()) document = decodeDocument(bytes.str());
    // Set when the file exists but gave no document; save() must then move it away before writing.
    keepUnreadableAside_ = !document;
  }
  styles_ = document ? document->styles : std::vector<PolishStyle>{};
  // Runs before the selection is settled, so a selected style that is retired falls back like any
  // unknown id.
  const auto retired = std::erase_if(styles_, [](const PolishStyle& s) {
    return retiredPresetIDs().contains(s.id);
  });
  for (PolishStyle& style : styles_) {
    if (style.hasValidBand()) continue;
    BrevantoLog::polish().error("style id=%{public}s band out of range — repaired to the built-in band",
                                style.id.c_str());
    // Changes memory only; the repaired band reaches the file with the next save.
    style = style.withValidBand();
  }
  if (document && document->removedPresets) {
    removedPresets_.insert(document->removedPresets->begin(), document->removedPresets->end());
  }
  for (const PolishStyle& preset : PolishStyle::presets()) {
    // A stored style wins over the preset with its id, which keeps the user's edits. Presets new
    // to the file go to the end of the list, and removed ones stay away.
    if (!find(preset.id) && !removedPresets_.contains(preset.id)) styles_.push_back(preset);
  }
  const std::string wanted = document ? document->selected : std::string(PolishStyle::professionalID);
  if (find(wanted)) {
    selectedID_ = wanted;
  } else {
    // The list can be empty here, when the file holds no styles and names every preset as removed.
    selectedID_ = styles_.empty() ? std::string(PolishStyle::professionalID) : styles_.front().id;
  }
  // A first start or an unreadable file writes nothing here; the file is touched at the first
  // change.
  if (retired > 0 || (document && document->version <= 2)) save();
}

// The pointer leads into styles_ and dies when an element is added or erased. With duplicate ids
// the first one is found.
PolishStyle* PolishStyleStore::find(std::string_view id) {
  auto it = std::find_if(styles_.begin(), styles_.end(), [&](const PolishStyle& s) { return s.id == id; });
  return it == styles_.end() ? nullptr : &*it;
}

PolishStyle PolishStyleStore::selected() const {
  for (const PolishStyle& style : styles_) {
    if (style.id == selectedID_) return style;
  }
  // With an empty list the built-in style still gives callers something to work with.
  return styles_.empty() ? PolishStyle::professional() : styles_.front();
}

// Gives the built-in text in preset order, not the user's edited copy. A removed id that matches
// no preset is not listed, yet stays in the set and is written back.
std::vector<PolishStyle> PolishStyleStore::deletedPresets() const {
  std::vector<PolishStyle> out;
  for (const PolishStyle& preset : PolishStyle::presets()) {
    if (removedPresets_.contains(preset.id)) out.push_back(preset);
  }
  return out;
}

void PolishStyleStore::select(std::string_view id) {
  if (!find(id)) return;
  selectedID_ = std::string(id);
  save();
}

// The whole style is replaced, band and preset flag included, so pass a complete copy carrying the
// same id.
void PolishStyleStore::update(const PolishStyle& style) {
  PolishStyle* existing = find(style.id);
  if (!existing) return;
  *existing = style;
  save();
}

// Overwrites in place, so list position and selection stay. A preset that was removed is not
// listed and yields nothing; restorePreset brings it back.
std::optional<PolishStyle> PolishStyleStore::resetToDefault(std::string_view id) {
  auto preset = PolishStyle::preset(id);
  PolishStyle* existing = find(id);
  if (!preset || !existing) return std::nullopt;
  *existing = *preset;
  save();
  return preset;
}

PolishStyle PolishStyleStore::addCustom(std::string name) {
  // Prompt and examples are copied from the selected style, but the band is not: custom() derives
  // it from the examples.
  const PolishStyle base = selected();
  PolishStyle style = PolishStyle::custom(newUUID(), std::move(name), base.systemPrompt, base.shots);
  styles_.push_back(style);
  selectedID_ = style.id;
  save();
  return style;
}

bool PolishStyleStore::remove(std::string_view id) {
  auto it = std::find_if(styles_.begin(), styles_.end(), [&](const PolishStyle& s) { return s.id == id; });
  if (it == styles_.end() || styles_.size() == 1) return false;
  // Without this record the next load would add the preset again.
  if (it->isPreset) removedPresets_.insert(it->id);
  // Must be read before the erase, which invalidates the iterator. With A, B, C and B selected,
  // removing B selects A.
  const bool wasSelected = it->id == selectedID_;
  styles_.erase(it);
  if (wasSelected) selectedID_ = styles_.empty() ? std::string(PolishStyle::professionalID) : styles_.front().id;
  save();
  return true;
}

std::optional<PolishStyle> PolishStyleStore::restorePreset(std::string_view id) {
  auto preset = PolishStyle::preset(id);
  if (!preset || find(id)) return std::nullopt;
  // Otherwise deletedPresets() would go on listing a style that is back in use.
  removedPresets_.erase(preset->id);
  styles_.push_back(*preset);
  save();
  return preset;
}

// Equal state gives equal bytes: styles keep their list order and removed ids come sorted from the
// set. Throws nlohmann's type_error when a text is not UTF-8, which save() catches and other
// callers must expect.
std::string PolishStyleStore::encoded() const {
  // nlohmann's objects keep their keys sorted and leave "/" unescaped.
  nlohmann::json styles = nlohmann::json::array();
  for (const PolishStyle& style : styles_) styles.push_back(toJson(style));
  const nlohmann::json document{
      {"version", kVersion},
      {"selected", selectedID_},
      {"styles", std::move(styles)},
      {"removedPresets", std::vector<std::string>(removedPresets_.begin(), removedPresets_.end())}};
  return document.dump(2) + "\n";
}

void PolishStyleStore::save() {
  if (keepUnreadableAside_) {
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::filesystem::path aside = fileURL_;
    aside += ".bad-" + std::to_string(stamp);
    // Comes before the write, which would otherwise replace the unreadable bytes. If the rename
    // fails, nothing is written and the flag stays set, so the next save tries again.
    if (::rename(fileURL_.c_str(), aside.c_str()) != 0) {
      BrevantoLog::polish().error("styles save failed error=%{public}s", errnoToken(errno).c_str());
      return;
    }
    BrevantoLog::polish().error("styles file unreadable — kept aside before it is replaced");
    keepUnreadableAside_ = false;
  }
  std::string bytes;
  try {
    bytes = encoded();
  } catch (const nlohmann::json::type_error&) {
    // Text that is not UTF-8 cannot be written as JSON; it stays in memory.
    BrevantoLog::polish().error("styles save failed error=%{public}s", errnoToken(EILSEQ).c_str());
    return;
  }
  const int error = writeAtomically(fileURL_, bytes);
  if (error != 0) {
    // Nothing is rolled back; since each save writes the full state, the next successful one
    // includes this change.
    BrevantoLog::polish().error("styles save failed error=%{public}s", errnoToken(error).c_str());
  }
}

}  // namespace brevanto
