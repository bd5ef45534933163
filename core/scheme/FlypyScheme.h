#pragma once

// The Xiaohe (flypy) double-pinyin layout, the only scheme the system ships.

#include "core/scheme/SchemeDefinition.h"

namespace brevanto {

struct FlypyScheme {
  // The shared scheme: built on first use, from any thread, exactly once.
  static const SchemeDefinition& flypy();
  // Builds a fresh copy of the scheme.
  static SchemeDefinition make();
};

}  // namespace brevanto
