#include "core/context/FieldSignature.h"

#include "core/context/HashCombine.h"

namespace brevanto {

namespace {

template <class T>
void combineOptional(std::size_t& seed, const std::optional<T>& value) {
  hashCombine(seed, value.has_value() ? 1 : 0);
  if (value) hashCombine(seed, std::hash<T>{}(*value));
}

}  // namespace

std::size_t FieldSignature::hashValue() const {
  std::size_t seed = 0;
  hashCombine(seed, std::hash<std::string>{}(bundleId));
  combineOptional(seed, pid);
  combineOptional(seed, role);
  combineOptional(seed, subrole);
  combineOptional(seed, roundedFrame);
  return seed;
}

}  // namespace brevanto
