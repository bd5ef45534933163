#pragma once

// The frame in which every back-end sends a sentence to rewrite, and in
// which the polish styles keep their examples' source sentences.

#include <string>
#include <string_view>

namespace brevanto {

struct PolishPrompt {
  static constexpr std::string_view sourceLabel = "原句:";
  static constexpr std::string_view rewriteLabel = "改写:";

  // sourceLabel, the text unchanged, a line feed, rewriteLabel.
  static std::string wrap(std::string_view text) {
    std::string out(sourceLabel);
    out += text;
    out += '\n';
    out += rewriteLabel;
    return out;
  }
};

}  // namespace brevanto
