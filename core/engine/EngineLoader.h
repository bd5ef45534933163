#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/ConversionEngine.h"
#include "core/engine/LatticeConfig.h"
#include "core/english/EnglishLexicon.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/PinyinReadingIndex.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/scheme/SchemeDefinition.h"
#include "platform/SharedBytes.h"

namespace brevanto {

// Loads the data the engine converts with, as the application does at start:
// "lexicon.bin", "readings.bin" and "bigram.bin" from the lexicon override
// folder when a file of that name is there (read whole into memory, since a
// user may rewrite it underneath us), else from the shipped resources
// (mapped). The English list is always the shipped one. The lexicon and the
// readings are parsed into tables; the association model and the English
// list are used in place over their bytes.
class EngineLoader {
 public:
  struct Options {
    // The shipped resources folder; absent: ResourceBundle::core().
    std::optional<std::filesystem::path> resourceDirectory;
    // Whether the override folder is consulted.
    bool useOverrides = true;
  };

  // Where one file came from: its path and whether it was an override.
  struct Source {
    std::filesystem::path path;
    bool isOverride = false;
  };

  // Largest override file read (the shipped files are a few tens of MiB);
  // larger ones, and anything but a regular file, fail as platform::FileError.
  static constexpr std::size_t maxOverrideSize = std::size_t{256} << 20;

  EngineLoader() = default;
  explicit EngineLoader(Options options) : options_(std::move(options)) {}

  // Each throws platform::ResourceNotFound when the shipped file is missing,
  // platform::FileError when it cannot be read, or the reader's ParseError /
  // LoadError for a malformed file.
  std::shared_ptr<const LexiconStore> lexicon(const SchemeDefinition& scheme) const;
  PinyinReadingIndex readings() const;
  WordAssociationModel association() const;
  EnglishLexicon english() const;

  // An engine over the lexicon, association model and English list, with
  // the Xiaohe scheme.
  ConversionEngine engine(LatticeConfig config = LatticeConfig()) const;

  // Where a data file ("lexicon.bin", …) is taken from.
  Source locate(std::string_view fileName) const;
  // Its bytes: an override read whole, a shipped file mapped.
  platform::SharedBytes bytes(std::string_view fileName) const;

 private:
  Options options_;
};

}  // namespace brevanto
