#pragma once

// What the candidate bar and the badge draw with: a measurer that can also
// fill shapes and set text. The Cairo painter draws into an image; tests may
// record the calls instead. Coordinates are flipped (origin at the top left).

#include <string_view>

#include "app/panel/TextMeasurer.h"
#include "core/context/Rect.h"

namespace brevanto {

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  Color withAlpha(double a) const { return {red, green, blue, a}; }
  friend bool operator==(const Color&, const Color&) = default;
};

// The system colours the bar uses, in the light appearance.
struct Palette {
  Color label{0, 0, 0, 0.85};
  Color secondaryLabel{0, 0, 0, 0.5};
  Color accent{0, 122.0 / 255.0, 1, 1};
  friend bool operator==(const Palette&, const Palette&) = default;
};

enum class LineBreak { truncatingTail, byWordWrapping };
enum class TextAlignment { natural, centred };

struct TextStyle {
  FontRole font = FontRole::candidate;
  Color color;
  LineBreak lineBreak = LineBreak::byWordWrapping;
  TextAlignment alignment = TextAlignment::natural;
  double lineSpacing = 0;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

class Painter : public TextMeasurer {
 public:
  // Fills the area with the clear colour, source-over: what lies beneath
  // (nothing on a fresh image, the glass in a panel) shows through.
  virtual void clear(const Rect& rect) = 0;
  virtual void fillRoundedRect(const Rect& rect, double radius, const Color& color) = 0;
  // One line whose top left corner is at (x, y).
  virtual void drawLine(std::string_view text, FontRole font, const Color& color, double x,
                        double y) = 0;
  // Text laid out in the rectangle from its top left; lines that do not fit
  // its height are left out and the last visible line ends in an ellipsis.
  virtual void drawText(std::string_view text, const TextStyle& style, const Rect& rect) = 0;
};

}  // namespace brevanto
