#include "core/engine/ConversionContext.h"

#include <algorithm>
#include <utility>

#include "platform/Text.h"

namespace brevanto {
namespace {

// The first scalar of a word as the platform decodes it (an ill-formed first
// sequence reads as U+FFFD); a scalar is at most four bytes long.
std::optional<char32_t> firstScalar(std::string_view word) {
  if (word.empty()) return std::nullopt;
  const std::vector<char32_t> scalars =
      platform::unicodeScalars(word.substr(0, std::min<std::size_t>(word.size(), 4)));
  return scalars.front();
}

}  // namespace

ConversionContext::ConversionContext(History history, std::optional<std::string> historyWord,
                                     StringMap<double> cache, double cacheMass)
    : history_(history),
      historyWord_(std::move(historyWord)),
      cache_(std::move(cache)),
      cacheMass_(cacheMass) {
  if (cache_.empty()) return;
  firstScalarFilter_.assign(filterWords, 0);
  for (const auto& entry : cache_) {
    const std::optional<char32_t> scalar = firstScalar(entry.first);
    if (!scalar) continue;
    const std::uint32_t u = static_cast<std::uint32_t>(*scalar);
    firstScalarFilter_[(u / 64) % filterWords] |= std::uint64_t{1} << (u % 64);
  }
}

const ConversionContext& ConversionContext::none() {
  static const ConversionContext value;
  return value;
}

}  // namespace brevanto
