#pragma once

// How the candidate bar and the badge measure text: the fonts they use by
// role, and the sizes of texts set in them. The Cairo painter measures with
// Pango; layout tests use a fixed-advance measurer. Sizes are in points and
// are not rounded here; the callers round as their rules say.

#include <string_view>

namespace brevanto {

enum class FontRole {
  candidate,  // sentence rows and words: the system font, 16 pt
  label,      // digit labels: 11 pt semibold, monospaced digits
  page,       // the page text: 11 pt regular, monospaced digits
  badge,      // short badge texts: 15 pt semibold
  body,       // badge messages: 16 pt regular
};

struct TextSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const TextSize&, const TextSize&) = default;
};

struct FontMetrics {
  double ascender = 0;
  double descender = 0;  // below the baseline: zero or negative
  double leading = 0;
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;

  // The text on one line.
  virtual TextSize lineSize(std::string_view text, FontRole font) const = 0;
  // The bounding size of the text wrapped by words in `width`, with
  // `lineSpacing` points between lines and no height limit.
  virtual TextSize wrappedSize(std::string_view text, FontRole font, double width,
                               double lineSpacing = 0) const = 0;
  virtual FontMetrics metrics(FontRole font) const = 0;

 protected:
  TextMeasurer() = default;
  TextMeasurer(const TextMeasurer&) = default;
  TextMeasurer& operator=(const TextMeasurer&) = default;
};

}  // namespace brevanto
