#include "tools/data/DataFiles.h"

#include "core/engine/EngineLoader.h"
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

// The engine's own loader decides where each file comes from, so the status
// reports exactly what the application would load.
DataSource resolveDataSource(DataFileKind kind) {
  try {
    const EngineLoader::Source source = EngineLoader().locate(fileName(kind));
    if (source.isOverride) return DataSource{kind, source.path};
  } catch (const platform::ResourceNotFound&) {
    // A missing shipped file is reported when it is read.
  }
  return DataSource{kind, std::nullopt};
}

platform::SharedBytes readSource(const DataSource& source) { return EngineLoader().bytes(fileName(source.kind)); }

std::optional<DataFileKind> detectKind(const std::filesystem::path& path, const platform::SharedBytes& bytes) {
  const std::string_view head = bytes.view().substr(0, 4);
  if (head == "BVX1") return DataFileKind::lexicon;
  if (head == "BVXR") return DataFileKind::readings;
  if (head == "BVXP") return DataFileKind::bigram;
  if (path.extension() == ".tsv") return DataFileKind::english;
  return std::nullopt;
}

}  // namespace brevanto::tools
