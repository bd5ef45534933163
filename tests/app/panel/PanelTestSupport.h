/*
 * Turns text measuring and drawing into plain arithmetic and strings, so panel layout and painting
 * can be checked without fonts or a screen. Line size and wrapped size both come from the grapheme
 * count and the same two per-font tables, so changing an entry there moves the expected numbers of
 * the tests built on it. The drawing methods append a readable line to one shared list in call
 * order, using the static helpers to format rectangles, fonts and colours.
 */
#pragma once

// A text measurer with a fixed advance per character and a fixed line
// height per font, so layout numbers can be worked out by hand, a painter
// over it that records what it draws, and word candidates for models.

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "app/panel/Painter.h"
#include "core/engine/CandidateTypes.h"
#include "platform/Text.h"

namespace brevanto::testing {

// Word candidates with these texts.
inline std::vector<Candidate> candidates(const std::vector<std::string>& words) {
  std::vector<Candidate> out;
  for (const std::string& word : words) {
    Candidate candidate;
    candidate.word = word;
    out.push_back(candidate);
  }
  return out;
}

class FixedAdvanceMeasurer : public Painter {
 public:
  // Advance and line height of each font.
  static double advance(FontRole font) {
    switch (font) {
      case FontRole::candidate: return 16;
      case FontRole::label: return 7;
      case FontRole::page: return 7;
      case FontRole::badge: return 15;
      case FontRole::body: return 16;
    }
    return 16;
  }
  static double lineHeight(FontRole font) {
    switch (font) {
      case FontRole::candidate: return 20;
      case FontRole::label: return 13;
      case FontRole::page: return 13;
      case FontRole::badge: return 18;
      case FontRole::body: return 19;
    }
    return 20;
  }

  TextSize lineSize(std::string_view text, FontRole font) const override {
    return {static_cast<double>(platform::graphemeCount(text)) * advance(font), lineHeight(font)};
  }
  // Breaks between any two characters.
  TextSize wrappedSize(std::string_view text, FontRole font, double width,
                       double lineSpacing) const override {
    const double count = static_cast<double>(platform::graphemeCount(text));
    // Empty text still takes up one line. Without this return the line count would be 0 and the
    // height would come out as minus one line spacing.
    if (count == 0) return {0, lineHeight(font)};
    // A width narrower than one character still gets one per line, which also keeps the division
    // below from dividing by zero. In the body font a width of 420 gives floor(420 / 16) = 26
    // characters, so 208 characters make 8 lines, 416 wide.
    const double perLine = std::max(std::floor(width / advance(font)), 1.0);
    const double lines = std::ceil(count / perLine);
    return {std::min(count, perLine) * advance(font),
            lines * lineHeight(font) + (lines - 1) * lineSpacing};
  }
  FontMetrics metrics(FontRole font) const override {
    // The two parts add up to the line height, the lower one being negative: for the body font
    // 15.2 and -3.8 make 19.
    return {lineHeight(font) * 0.8, -lineHeight(font) * 0.2, 0};
  }

  void clear(const Rect& rect) override { calls.push_back("clear " + describe(rect)); }
  void fillRoundedRect(const Rect& rect, double radius, const Color& color) override {
    calls.push_back("fill " + describe(rect) + " radius=" + number(radius) +
                    " alpha=" + number(color.alpha));
  }
  void drawLine(std::string_view text, FontRole font, const Color& color, double x,
                double y) override {
    calls.push_back("line " + std::string(text) + " font=" + name(font) + " " + tone(color) + " at=(" +
                    number(x) + "," + number(y) + ")");
  }
  void drawText(std::string_view text, const TextStyle& style, const Rect& rect) override {
    calls.push_back("text " + std::string(text) + " " + tone(style.color) + " in=" + describe(rect) +
                    (style.lineBreak == LineBreak::truncatingTail ? " truncate" : " wrap"));
  }

  static std::string number(double v) {
    // std::to_string writes six decimals, so 15.2 starts as "15.200000" and is cut to "15.2",
    // while 16 is cut to "16." and then loses its point.
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  static std::string describe(const Rect& r) {
    return "(" + number(r.x) + "," + number(r.y) + "," + number(r.width) + "," + number(r.height) + ")";
  }
  static std::string name(FontRole font) {
    switch (font) {
      case FontRole::candidate: return "candidate";
      case FontRole::label: return "label";
      case FontRole::page: return "page";
      case FontRole::badge: return "badge";
      case FontRole::body: return "body";
    }
    return "?";
  }
  static std::string tone(const Color& color) {
    // Compares with a default-built Palette, so a colour that differs from both of its label
    // colours is reported as "other".
    return color == Palette().label ? "label" : color == Palette().secondaryLabel ? "secondary" : "other";
  }

  // Grows with every recorded call; clear() adds an entry of its own and does not empty the list.
  std::vector<std::string> calls;
};

}  // namespace brevanto::testing
