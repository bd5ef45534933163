/*
 * Draws rounded boxes and text into an in-memory ARGB image and measures text with the same Pango
 * setup. Measuring and drawing both go through layout(), which applies the font from
 * description(), so sizes reported earlier match what is painted later. Sizes come in and go out
 * as doubles and are converted to Pango's integer units at the calls. Drawing methods bracket
 * their Cairo state with save and restore, so a colour or clip does not leak into the next call.
 * The finished image is read back by pixel() or writePng().
 */
#include "app/panel/CairoPainter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace brevanto {
namespace {

constexpr const char* kFamily = "Noto Sans CJK SC";

struct FontDescriptionDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using FontDescription = std::unique_ptr<PangoFontDescription, FontDescriptionDeleter>;

// Takes void* because g_object_unref does, so it fits other GObject types as well as PangoLayout.
struct GObjectDeleter {
  void operator()(void* object) const { g_object_unref(object); }
};
using Layout = std::unique_ptr<PangoLayout, GObjectDeleter>;

// Maps a role to size and weight; the values set before the switch stand for a role that no case
// matches.
FontDescription description(FontRole font) {
  FontDescription d(pango_font_description_new());
  pango_font_description_set_family(d.get(), kFamily);
  double size = 16;
  PangoWeight weight = PANGO_WEIGHT_NORMAL;
  switch (font) {
    case FontRole::candidate: size = 16; break;
    case FontRole::label: size = 11; weight = PANGO_WEIGHT_SEMIBOLD; break;
    case FontRole::page: size = 11; break;
    case FontRole::badge: size = 15; weight = PANGO_WEIGHT_SEMIBOLD; break;
    case FontRole::body: size = 16; break;
  }
  // An absolute size is in device units, so the screen resolution does not scale it: 16 becomes 16
  // * 1024 = 16384 Pango units.
  pango_font_description_set_absolute_size(d.get(), size * PANGO_SCALE);
  pango_font_description_set_weight(d.get(), weight);
  return d;
}

// Labels and page numbers get equal-width digits, so their width does not shift when one digit
// replaces another.
bool monospacedDigits(FontRole font) { return font == FontRole::label || font == FontRole::page; }

// Uses the logical rectangle, not the ink one, so spaces and the full line height count even where
// nothing is painted.
TextSize logicalSize(PangoLayout* layout) {
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  return {static_cast<double>(logical.width) / PANGO_SCALE,
          static_cast<double>(logical.height) / PANGO_SCALE};
}

// Rounds to the nearest unit instead of cutting off: 1.5 gives 1536.
int pangoUnits(double points) { return static_cast<int>(std::lround(points * PANGO_SCALE)); }

}  // namespace

CairoPainter::CairoPainter(int width, int height)
    : width_(std::max(width, 1)), height_(std::max(height, 1)) {
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  // Cairo reports failure through the surface's status, not a null pointer. The surface is
  // destroyed here because the destructor does not run when a constructor throws.
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface_);
    throw Failure("cannot make an image of " + std::to_string(width_) + "×" + std::to_string(height_));
  }
  cairo_ = cairo_create(surface_);
}

CairoPainter::~CairoPainter() {
  cairo_destroy(cairo_);
  cairo_surface_destroy(surface_);
}

// Returns a new reference that the caller must release; the callers here wrap it in Layout at
// once. The byte length is passed along, so the text needs no terminating zero.
PangoLayout* CairoPainter::layout(std::string_view text, FontRole font) const {
  PangoLayout* made = pango_cairo_create_layout(cairo_);
  const FontDescription d = description(font);
  pango_layout_set_font_description(made, d.get());
  pango_layout_set_text(made, text.data(), static_cast<int>(text.size()));
  if (monospacedDigits(font)) {
    PangoAttrList* attributes = pango_attr_list_new();
    // The list takes over the inserted attribute, and the layout keeps its own reference to the
    // list, so only the local list reference is released below.
    pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum"));
    pango_layout_set_attributes(made, attributes);
    pango_attr_list_unref(attributes);
  }
  return made;
}

TextSize CairoPainter::lineSize(std::string_view text, FontRole font) const {
  const Layout l(layout(text, font));
  return logicalSize(l.get());
}

TextSize CairoPainter::wrappedSize(std::string_view text, FontRole font, double width,
                                   double lineSpacing) const {
  const Layout l(layout(text, font));
  // The floor of 1 keeps the width positive, since Pango reads -1 as no wrapping at all. WORD_CHAR
  // lets a word too long for the line break inside.
  pango_layout_set_width(l.get(), pangoUnits(std::max(width, 1.0)));
  pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_spacing(l.get(), pangoUnits(lineSpacing));
  return logicalSize(l.get());
}

FontMetrics CairoPainter::metrics(FontRole font) const {
  PangoContext* context = pango_cairo_create_context(cairo_);
  const FontDescription d = description(font);
  PangoFontMetrics* m = pango_context_get_metrics(context, d.get(), nullptr);
  FontMetrics out;
  out.ascender = static_cast<double>(pango_font_metrics_get_ascent(m)) / PANGO_SCALE;
  out.descender = -static_cast<double>(pango_font_metrics_get_descent(m)) / PANGO_SCALE;
  // Pango's line height includes the font's line gap, which is its leading.
  const double height = static_cast<double>(pango_font_metrics_get_height(m)) / PANGO_SCALE;
  // The descender is already negative, so adding it subtracts the descent: height 24, ascent 18
  // and descent 5 give 24 - 18 - 5 = 1. A smaller height gives 0, not a negative leading.
  out.leading = std::max(height - out.ascender + out.descender, 0.0);
  pango_font_metrics_unref(m);
  g_object_unref(context);
  return out;
}

void CairoPainter::clear(const Rect& rect) {
  // The clear colour over what is there: nothing changes, as on the platform
  // when the view fills its dirty area with the clear colour (source-over).
  cairo_save(cairo_);
  cairo_set_operator(cairo_, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cairo_, 0, 0, 0, 0);
  cairo_rectangle(cairo_, rect.x, rect.y, rect.width, rect.height);
  cairo_fill(cairo_);
  cairo_restore(cairo_);
}

void CairoPainter::fillRoundedRect(const Rect& rect, double radius, const Color& color) {
  // At most half the shorter side, or opposite corners would overlap: a 40 × 20 box asked for
  // radius 15 gets 10.
  const double r = std::clamp(radius, 0.0, std::min(rect.width, rect.height) / 2);
  const double x = rect.x;
  const double y = rect.y;
  const double w = rect.width;
  const double h = rect.height;
  cairo_save(cairo_);
  // Starts without a current point, so no stray line leads into the first arc. The arcs run
  // clockwise from the top right corner, and Cairo joins them with the straight sides; changing
  // their order would cross the outline.
  cairo_new_sub_path(cairo_);
  cairo_arc(cairo_, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cairo_, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cairo_, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cairo_, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cairo_);
  cairo_set_source_rgba(cairo_, color.red, color.green, color.blue, color.alpha);
  cairo_fill(cairo_);
  cairo_restore(cairo_);
}

// The point is the layout's top left corner, not the baseline. No width is set, so a long line is
// neither wrapped nor shortened.
void CairoPainter::drawLine(std::string_view text, FontRole font, const Color& color, double x,
                            double y) {
  const Layout l(layout(text, font));
  cairo_save(cairo_);
  cairo_set_source_rgba(cairo_, color.red, color.green, color.blue, color.alpha);
  cairo_move_to(cairo_, x, y);
  pango_cairo_show_layout(cairo_, l.get());
  cairo_restore(cairo_);
}

void CairoPainter::drawText(std::string_view text, const TextStyle& style, const Rect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return;
  const Layout l(layout(text, style.font));
  pango_layout_set_width(l.get(), pangoUnits(rect.width));
  pango_layout_set_ellipsize(l.get(), PANGO_ELLIPSIZE_END);
  pango_layout_set_spacing(l.get(), pangoUnits(style.lineSpacing));
  pango_layout_set_alignment(l.get(), style.alignment == TextAlignment::centred ? PANGO_ALIGN_CENTER
                                                                                : PANGO_ALIGN_LEFT);
  if (style.lineBreak == LineBreak::byWordWrapping) {
    pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
    // A positive height keeps the lines that fit and ellipsizes the last.
    pango_layout_set_height(l.get(), pangoUnits(rect.height));
  } else {
    // Line breaks in the text no longer start new lines, so the text stays on one line, ellipsized
    // at the end.
    pango_layout_set_single_paragraph_mode(l.get(), TRUE);
  }
  cairo_save(cairo_);
  // The clip cuts glyphs that reach outside the rectangle, such as a first line taller than it;
  // the restore below lifts it again.
  cairo_rectangle(cairo_, rect.x, rect.y, rect.width, rect.height);
  cairo_clip(cairo_);
  cairo_set_source_rgba(cairo_, style.color.red, style.color.green, style.color.blue,
                        style.color.alpha);
  cairo_move_to(cairo_, rect.x, rect.y);
  pango_cairo_show_layout(cairo_, l.get());
  cairo_restore(cairo_);
}

Color CairoPainter::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return Color{0, 0, 0, 0};
  // Pending drawing must reach the memory before it is read directly.
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  std::uint32_t value = 0;
  // Rows are stride bytes apart, which may exceed width * 4. The four bytes are copied into an
  // integer because the format is a native-endian 32-bit value with alpha on top, so the shifts
  // below hold on either byte order.
  std::copy_n(data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4, 4,
              reinterpret_cast<unsigned char*>(&value));
  const double alpha = static_cast<double>((value >> 24) & 0xff) / 255.0;
  if (alpha == 0) return Color{0, 0, 0, 0};
  // Stored colours are multiplied by alpha, so this divides it out: alpha 128 with red 128 gives
  // red 1.0. The cap absorbs rounding, and alpha 0 has returned before the division.
  auto channel = [&](int shift) {
    return std::min(static_cast<double>((value >> shift) & 0xff) / 255.0 / alpha, 1.0);
  };
  return Color{channel(16), channel(8), channel(0), alpha};
}

void CairoPainter::writePng(const std::filesystem::path& path) const {
  cairo_surface_flush(surface_);
  const cairo_status_t status = cairo_surface_write_to_png(surface_, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    throw Failure("cannot write " + path.string() + ": " + cairo_status_to_string(status));
  }
}

}  // namespace brevanto
