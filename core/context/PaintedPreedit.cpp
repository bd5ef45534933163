#include "core/context/PaintedPreedit.h"

#include <algorithm>
#include <vector>

#include "platform/Text.h"

namespace brevanto {

namespace {

// Joins clusters [first, last) of `clusters` back into text.
std::string_view spanOf(const std::vector<std::string_view>& clusters, std::size_t first,
                        std::size_t last) {
  if (first >= last) return {};
  const char* begin = clusters[first].data();
  const char* end = clusters[last - 1].data() + clusters[last - 1].size();
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

// The characters compare as Swift's do: one cluster against one cluster,
// canonically equivalent forms equal.
bool sameCharacters(std::string_view a, std::string_view b) {
  return a == b || platform::nfc(a) == platform::nfc(b);
}

}  // namespace

PaintedPreedit PaintedPreedit::split(std::string_view text, std::int64_t cursor) {
  const std::vector<std::string_view> clusters = platform::graphemeClusters(text);
  const auto count = static_cast<std::int64_t>(clusters.size());
  const auto at = static_cast<std::size_t>(std::clamp<std::int64_t>(cursor, 0, count));
  return PaintedPreedit(std::string(spanOf(clusters, 0, at)),
                        std::string(spanOf(clusters, at, clusters.size())));
}

std::string PaintedPreedit::strippingBefore(std::string_view text) const {
  if (beforeCaret.empty()) return std::string(text);
  const std::vector<std::string_view> clusters = platform::graphemeClusters(text);
  const std::size_t wanted = platform::graphemeCount(beforeCaret);
  if (wanted > clusters.size()) return std::string(text);
  const std::size_t start = clusters.size() - wanted;
  if (!sameCharacters(spanOf(clusters, start, clusters.size()), beforeCaret)) {
    return std::string(text);
  }
  return std::string(spanOf(clusters, 0, start));
}

std::string PaintedPreedit::strippingAfter(std::string_view text) const {
  if (afterCaret.empty()) return std::string(text);
  const std::vector<std::string_view> clusters = platform::graphemeClusters(text);
  const std::size_t wanted = platform::graphemeCount(afterCaret);
  if (wanted > clusters.size()) return std::string(text);
  if (!sameCharacters(spanOf(clusters, 0, wanted), afterCaret)) return std::string(text);
  return std::string(spanOf(clusters, wanted, clusters.size()));
}

}  // namespace brevanto
