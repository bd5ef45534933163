#pragma once

// `--lexicon-status`: loads each of the three data files once, from where
// LexiconOverride says, and prints where it came from, its size and how
// long reading and parsing took:
//   lexicon.bin: bundled ok 1234 B 5.6 ms                  (standard output)
//   readings.bin: override PATH ERROR <why>                (standard error)
// All three are always reported.

#include <ostream>

#include "core/engine/EngineLoader.h"

namespace brevanto {

// 0 when all three files loaded, else 1. `shipped` says where the shipped
// files lie (the override folder is the one LexiconOverride consults).
int runLexiconStatusReport(std::ostream& out, std::ostream& err,
                           EngineLoader::Options shipped = EngineLoader::Options{});

}  // namespace brevanto
