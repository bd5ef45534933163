/*
 * Finds each data file, opens its bytes and hands them to the reader that gives them meaning.
 * Every loader goes through locate(), which tries the override folder first and then the shipped
 * resources. The engine is assembled from the lexicon, association model and English list, while
 * the readings are loaded separately.
 */
#include "core/engine/EngineLoader.h"

#include <system_error>

#include "core/scheme/FlypyScheme.h"
#include "platform/Paths.h"
#include "platform/ResourceBundle.h"

namespace brevanto {

EngineLoader::Source EngineLoader::locate(std::string_view fileName) const {
  const std::string name(fileName);
  // The English list skips the override lookup, so english() can map the path without looking at
  // isOverride.
  if (options_.useOverrides && name != "english_words.tsv") {
    const auto candidate = platform::lexiconOverrideDirectory() / name;
    // With an error code, a lookup that fails counts as "not there" and falls through to the
    // shipped file instead of throwing.
    std::error_code ec;
    // Anything of that name counts, a folder too: reading it then fails
    // loudly instead of silently using the shipped file.
    if (std::filesystem::exists(candidate, ec)) return Source{candidate, true};
  }
  // Only the last dot splits: "lexicon.bin" gives "lexicon" and "bin", and a name without a dot
  // keeps an empty extension.
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (options_.resourceDirectory) {
    return Source{platform::ResourceBundle(*options_.resourceDirectory).require(stem, extension),
                  false};
  }
  return Source{platform::ResourceBundle::core().require(stem, extension), false};
}

platform::SharedBytes EngineLoader::bytes(std::string_view fileName) const {
  const Source source = locate(fileName);
  return source.isOverride
             ? platform::SharedBytes::readRegularFile(source.path, maxOverrideSize)
             : platform::SharedBytes::mapFile(source.path);
}

std::shared_ptr<const LexiconStore> EngineLoader::lexicon(const SchemeDefinition& scheme) const {
  return std::make_shared<const LexiconStore>(bytes("lexicon.bin"), scheme);
}

PinyinReadingIndex EngineLoader::readings() const {
  return PinyinReadingIndex(bytes("readings.bin"));
}

WordAssociationModel EngineLoader::association() const {
  return WordAssociationModel(bytes("bigram.bin"));
}

EnglishLexicon EngineLoader::english() const {
  const Source source = locate("english_words.tsv");
  return EnglishLexicon::loadCompact(MappedBytes(platform::SharedBytes::mapFile(source.path)),
                                     source.path);
}

ConversionEngine EngineLoader::engine(LatticeConfig config) const {
  const SchemeDefinition& scheme = FlypyScheme::flypy();
  // The lexicon and the engine get the same scheme object, so both work from one definition.
  return ConversionEngine(lexicon(scheme), scheme, association(), std::move(config), english());
}

}  // namespace brevanto
