/*
 * Maps the three data file kinds to their names and back, and picks an override path or the
 * shipped resource for each. Nothing is cached.
 */
#include "app/environment/LexiconOverride.h"

#include <system_error>

#include "platform/Paths.h"

namespace brevanto::LexiconOverride {

std::string_view fileName(FileKind kind) {
  switch (kind) {
    case FileKind::lexicon: return "lexicon.bin";
    case FileKind::readings: return "readings.bin";
    case FileKind::bigram: return "bigram.bin";
  }
  return "lexicon.bin";
}

std::optional<FileKind> fileKindNamed(std::string_view name) {
  // Searches through fileName, so both directions share one list of names.
  for (const FileKind kind : kAllFileKinds) {
    if (fileName(kind) == name) return kind;
  }
  return std::nullopt;
}

Source resolveDefault(FileKind kind) {
  const std::filesystem::path candidate = platform::lexiconOverrideDirectory() / fileName(kind);
  std::error_code error;
  // The error_code form does not throw on a failed lookup: it returns false, and the shipped
  // resource is chosen.
  if (std::filesystem::exists(candidate, error)) return Source{candidate};
  return Source{};
}

std::string summarizeSources(const Source& lexicon, const Source& readings, const Source& bigram) {
  const auto piece = [](FileKind kind, const Source& source) {
    std::string text(fileName(kind));
    text += source.isBundled() ? " 内置" : " 覆盖 (" + source.overridePath->string() + ")";
    return text;
  };
  return piece(FileKind::lexicon, lexicon) + " · " + piece(FileKind::readings, readings) + " · " +
         piece(FileKind::bigram, bigram);
}

}  // namespace brevanto::LexiconOverride
