#include "tools/data/DataFiles.h"

#include <system_error>

#include "platform/Paths.h"
#include "platform/ResourceBundle.h"

namespace brevanto::tools {

std::string_view fileName(DataFileKind kind) {
  switch (kind) {
    case DataFileKind::lexicon: return "lexicon.bin";
    case DataFileKind::readings: return "readings.bin";
    case DataFileKind::bigram: return "bigram.bin";
    case DataFileKind::english: return "english_words.tsv";
  }
  return "";
}

std::string DataSource::label() const {
  return overridePath ? "override " + overridePath->string() : std::string("bundled");
}

DataSource resolveDataSource(DataFileKind kind) {
  DataSource source{kind, std::nullopt};
  if (kind == DataFileKind::english) return source;
  const auto candidate = platform::lexiconOverrideDirectory() / std::string(fileName(kind));
  std::error_code ec;
  // Anything of that name counts, a folder too: reading it then fails loudly
  // instead of silently using the shipped file.
  if (std::filesystem::exists(candidate, ec)) source.overridePath = candidate;
  return source;
}

platform::SharedBytes readSource(const DataSource& source) {
  if (source.overridePath) return platform::SharedBytes::readFile(*source.overridePath);
  const std::string name(fileName(source.kind));
  const auto dot = name.rfind('.');
  const auto path = platform::ResourceBundle::core().require(name.substr(0, dot), name.substr(dot + 1));
  return platform::SharedBytes::mapFile(path);
}

std::optional<DataFileKind> detectKind(const std::filesystem::path& path, const platform::SharedBytes& bytes) {
  const std::string_view head = bytes.view().substr(0, 4);
  if (head == "BVX1") return DataFileKind::lexicon;
  if (head == "BVXR") return DataFileKind::readings;
  if (head == "BVXP") return DataFileKind::bigram;
  if (path.extension() == ".tsv") return DataFileKind::english;
  return std::nullopt;
}

}  // namespace brevanto::tools
