#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/SharedBytes.h"

namespace brevanto::tools {

// The four shipped data files.
enum class DataFileKind { lexicon, readings, bigram, english };

std::string_view fileName(DataFileKind kind);  // "lexicon.bin", …

// Where one data file comes from: a file of the same name in the lexicon
// override folder (the three binary files only), else the shipped resource.
struct DataSource {
  DataFileKind kind;
  std::optional<std::filesystem::path> overridePath;

  bool isOverride() const { return overridePath.has_value(); }
  // "bundled", or "override " and the path.
  std::string label() const;
};

DataSource resolveDataSource(DataFileKind kind);

// The bytes of a source: an override is read whole into memory (a user may
// rewrite it underneath us); a shipped file is mapped. Throws
// platform::ResourceNotFound or platform::FileError.
platform::SharedBytes readSource(const DataSource& source);

// Which format a file holds, by its magic (or, for the text list, its name).
std::optional<DataFileKind> detectKind(const std::filesystem::path& path,
                                       const platform::SharedBytes& bytes);

}  // namespace brevanto::tools
