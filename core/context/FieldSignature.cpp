#include "core/context/FieldSignature.h"

namespace brevanto {

namespace {

void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void combineOptional(std::size_t& seed, const std::optional<T>& value) {
  combine(seed, value.has_value() ? 1 : 0);
  if (value) combine(seed, std::hash<T>{}(*value));
}

}  // namespace

std::size_t FieldSignature::hashValue() const {
  std::size_t seed = 0;
  combine(seed, std::hash<std::string>{}(bundleId));
  combineOptional(seed, pid);
  combineOptional(seed, role);
  combineOptional(seed, subrole);
  combineOptional(seed, roundedFrame);
  return seed;
}

}  // namespace brevanto
