#pragma once

// Where each of the engine's three data files comes from: a file of the same
// name in the lexicon override folder ($XDG_DATA_HOME/Brevanto), else the
// shipped resource. Looked up afresh on every call.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brevanto::LexiconOverride {

enum class FileKind { lexicon, readings, bigram };

inline constexpr std::array<FileKind, 3> kAllFileKinds{FileKind::lexicon, FileKind::readings, FileKind::bigram};

// "lexicon.bin", "readings.bin" or "bigram.bin".
std::string_view fileName(FileKind kind);
// The kind of one of those three names; none for any other text.
std::optional<FileKind> fileKindNamed(std::string_view name);

// An override file, or the shipped resource (no path).
struct Source {
  std::optional<std::filesystem::path> overridePath;

  bool isBundled() const { return !overridePath; }
  friend bool operator==(const Source&, const Source&) = default;
};

// Anything of that name in the override folder counts, a folder too:
// reading it then fails loudly instead of silently using the shipped file.
Source resolveDefault(FileKind kind);

// One line for the dictionary settings: "lexicon.bin 内置 · readings.bin
// 覆盖 (PATH) · bigram.bin 内置".
std::string summarizeSources(const Source& lexicon, const Source& readings, const Source& bigram);

}  // namespace brevanto::LexiconOverride
