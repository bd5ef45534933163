#pragma once

// A Painter that draws into an image with Cairo and sets text with Pango, in
// the CJK system font (Noto Sans CJK SC; points are pixels at scale 1). Its
// measurements are those of the drawing, so a layout made with one
// CairoPainter fits what another draws. Main thread only.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/panel/Painter.h"

namespace brevanto {

class CairoPainter final : public Painter {
 public:
  // A drawing, measuring or writing failure.
  class Failure : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // A transparent image of the given size (at least 1 × 1). Throws Failure.
  CairoPainter(int width, int height);
  ~CairoPainter() override;
  CairoPainter(const CairoPainter&) = delete;
  CairoPainter& operator=(const CairoPainter&) = delete;

  TextSize lineSize(std::string_view text, FontRole font) const override;
  TextSize wrappedSize(std::string_view text, FontRole font, double width,
                       double lineSpacing) const override;
  FontMetrics metrics(FontRole font) const override;

  void clear(const Rect& rect) override;
  void fillRoundedRect(const Rect& rect, double radius, const Color& color) override;
  void drawLine(std::string_view text, FontRole font, const Color& color, double x,
                double y) override;
  void drawText(std::string_view text, const TextStyle& style, const Rect& rect) override;

  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }
  // The colour of one pixel, not premultiplied; transparent outside.
  Color pixel(int x, int y) const;
  // Throws Failure when the file cannot be written.
  void writePng(const std::filesystem::path& path) const;

 private:
  PangoLayout* layout(std::string_view text, FontRole font) const;

  int width_;
  int height_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cairo_ = nullptr;
};

}  // namespace brevanto
