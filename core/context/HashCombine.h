#pragma once

#include <cstddef>

namespace brevanto {

// Folds one more hash into a running seed (the Boost mix), so that equal
// parts in another order give another value.
inline void hashCombine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace brevanto
