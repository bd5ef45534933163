#include "core/engine/LatticeConfig.h"

#include "core/scheme/PunctuationTable.h"

namespace brevanto {

LatticeConfig::LatticeConfig() : clauseBoundary(PunctuationTable::clauseSeparators()) {}

}  // namespace brevanto
