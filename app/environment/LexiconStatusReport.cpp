/*
 * Loads the three data files one after another the way their sources say, and reports each as a
 * line of text. reportOne turns an exception into an error line and false, so one bad file does
 * not keep the others from being tried.
 */
#include "app/environment/LexiconStatusReport.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "app/environment/LexiconOverride.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/PinyinReadingIndex.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/scheme/FlypyScheme.h"
#include "platform/SharedBytes.h"

namespace brevanto {
namespace {

// Parses the bytes with the file's own reader; the result is dropped.
void parse(LexiconOverride::FileKind kind, const platform::SharedBytes& bytes) {
  switch (kind) {
    // The reader is built only for its checks: bytes it refuses surface as an exception, which
    // reportOne catches.
    case LexiconOverride::FileKind::lexicon: LexiconStore(bytes, FlypyScheme::flypy()); return;
    case LexiconOverride::FileKind::readings: PinyinReadingIndex{bytes}; return;
    case LexiconOverride::FileKind::bigram: WordAssociationModel{bytes}; return;
  }
}

bool reportOne(LexiconOverride::FileKind kind, const EngineLoader::Options& shipped, std::ostream& out,
               std::ostream& err) {
  const std::string_view name = LexiconOverride::fileName(kind);
  const LexiconOverride::Source source = LexiconOverride::resolveDefault(kind);
  const std::string label = source.isBundled() ? "bundled" : "override " + source.overridePath->string();
  // Started before the read, so the time covers both reading and parsing.
  const auto start = std::chrono::steady_clock::now();
  try {
    platform::SharedBytes bytes;
    if (source.isBundled()) {
      EngineLoader::Options bundledOnly = shipped;
      // Overrides are switched off in a copy of the options, so the bytes match the "bundled"
      // label already chosen.
      bundledOnly.useOverrides = false;
      bytes = EngineLoader(bundledOnly).bytes(name);
    } else {
      bytes = platform::SharedBytes::readRegularFile(*source.overridePath, EngineLoader::maxOverrideSize);
    }
    parse(kind, bytes);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    char milliseconds[32];
    // One decimal is kept: 5.64 prints as "5.6".
    std::snprintf(milliseconds, sizeof milliseconds, "%.1f", elapsed.count());
    out << name << ": " << label << " ok " << bytes.size() << " B " << milliseconds << " ms\n";
    return true;
  } catch (const std::exception& error) {
    err << name << ": " << label << " ERROR " << error.what() << '\n';
    return false;
  }
}

}  // namespace

int runLexiconStatusReport(std::ostream& out, std::ostream& err, EngineLoader::Options shipped) {
  bool allLoaded = true;
  for (const LexiconOverride::FileKind kind : LexiconOverride::kAllFileKinds) {
    // No early exit; a single failure is enough to make the exit code 1.
    if (!reportOne(kind, shipped, out, err)) allLoaded = false;
  }
  return allLoaded ? 0 : 1;
}

}  // namespace brevanto
