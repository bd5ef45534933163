#pragma once

// What the front end loads once at start: the conversion engine over the
// shipped data (or the lexicon override folder) and the English casing.

#include <stdexcept>
#include <string>

#include "core/engine/ConversionEngine.h"
#include "core/engine/EngineLoader.h"
#include "core/english/CasingFormatter.h"
#include "core/lexicon/PinyinReadingIndex.h"

namespace brevanto::terminal {

struct EngineData {
  // A lexicon, readings or association file that cannot be loaded; what()
  // is the whole line the process stops with.
  class LoadFailure : public std::runtime_error {
   public:
    explicit LoadFailure(const std::string& reason)
        : std::runtime_error("Brevanto: failed to load lexicon/readings/associations — " + reason) {}
  };

  ConversionEngine engine;
  CasingFormatter englishFormatter;
  // The readings the correction validator checks written sentences with.
  PinyinReadingIndex readings;

  // Throws LoadFailure. A missing or malformed English list is not fatal:
  // English edges are off and tokens commit as typed (logged).
  static EngineData load(const EngineLoader& loader = EngineLoader());
};

}  // namespace brevanto::terminal
