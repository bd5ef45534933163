#include "core/english/CasingFormatter.h"

#include <algorithm>

#include "platform/Text.h"

namespace brevanto {

CasingFormatter CasingFormatter::inert() {
  static const CasingFormatter instance(EnglishLexicon::empty());
  return instance;
}

std::vector<CasingFormatter::Run> CasingFormatter::runs(std::string_view text) {
  std::vector<Run> out;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i == text.size() || platform::isAsciiDigit(static_cast<unsigned char>(text[i])) !=
                                platform::isAsciiDigit(static_cast<unsigned char>(text[start]))) {
      out.push_back({text.substr(start, i - start),
                     platform::isAsciiDigit(static_cast<unsigned char>(text[start]))});
      start = i;
    }
  }
  return out;
}

std::optional<std::vector<std::string_view>> CasingFormatter::decompose(
    std::string_view run) const {
  if (run.empty()) return std::nullopt;
  std::string lower = platform::asciiLowercased(run);
  if (lexicon_.contains(lower)) return std::vector<std::string_view>{run};

  const std::string_view lowerView = lower;
  std::vector<std::string_view> pieces;
  const std::size_t n = run.size();
  std::size_t i = 0;
  while (i < n) {
    if (n - i < 2) return std::nullopt;
    std::size_t j = n;
    while (j >= i + 2 && !lexicon_.contains(lowerView.substr(i, j - i))) --j;
    if (j < i + 2) return std::nullopt;
    pieces.push_back(run.substr(i, j - i));
    i = j;
  }
  return pieces;
}

std::string CasingFormatter::format(std::string_view token) const {
  if (token.empty()) return std::string(token);
  const bool plain = std::all_of(token.begin(), token.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return platform::isAsciiLetter(u) || platform::isAsciiDigit(u);
  });
  if (!plain) return std::string(token);

  std::vector<std::string> output;
  bool changed = false;
  for (const Run& run : runs(token)) {
    if (run.isDigits) {
      output.emplace_back(run.text);
      continue;
    }
    const auto pieces = decompose(run.text);
    if (!pieces) return std::string(token);
    for (const std::string_view piece : *pieces) {
      const auto display = lexicon_.canonical(platform::asciiLowercased(piece));
      if (display && platform::lowercased(*display) != *display) {
        output.emplace_back(*display);
        if (!changed) changed = *display != piece;
      } else {
        output.emplace_back(piece);
      }
    }
  }
  if (!changed) return std::string(token);

  std::string joined;
  for (std::size_t k = 0; k < output.size(); ++k) {
    if (k > 0) joined += ' ';
    joined += output[k];
  }
  return joined;
}

}  // namespace brevanto
