/*
 * Translates stored defaults into the look of a glass view and its panel. Nothing is cached, so a
 * changed setting shows the next time applySystemGlassStyle runs on a view.
 */
#include "app/panel/GlassStyle.h"

#include <cstdint>
#include <optional>
#include <string>

namespace brevanto {

bool GlassSettings::activeAppearanceEnabled() const {
  return defaults_.boolean(activeAppearanceKey).value_or(true);
}

bool GlassSettings::piecesEnabled() const { return defaults_.boolean(piecesKey).value_or(false); }

bool GlassSettings::systemPrefersClearGlass() const {
  // A stored text decides alone: one that does not begin with "Clear" answers false and the number
  // is not tried.
  if (const std::optional<std::string> name = defaults_.string(systemThemeKey)) {
    return name->rfind("Clear", 0) == 0;
  }
  if (const std::optional<std::int64_t> n = defaults_.integer(systemThemeKey)) return *n >= 3 && *n <= 5;
  return false;
}

void GlassSettings::resetStaleChoice() {
  if (defaults_.boolean(activeAppearanceDidResetKey).value_or(false)) return;
  // A write that fails is logged by the store and stays in force for this
  // process; a damaged file is kept aside, never overwritten.
  defaults_.remove(activeAppearanceKey);
  // Set after the removal, so a start interrupted between the two repeats the removal next time.
  defaults_.setBoolean(activeAppearanceDidResetKey, true);
}

void applySystemGlassStyle(GlassEffectView& view, const GlassSettings& settings) {
  const GlassEffectView::Style style = settings.systemPrefersClearGlass()
                                           ? GlassEffectView::Style::clear
                                           : GlassEffectView::Style::regular;
  if (view.style != style) view.style = style;
  if (view.tint) view.tint.reset();
  // The claim belongs to the panel, so views sharing a panel write the same flag; a view without
  // one only gets its style.
  if (view.window != nullptr) view.window->claimsActiveAppearance = settings.activeAppearanceEnabled();
}

Color glassFill(GlassEffectView::Style style) {
  return style == GlassEffectView::Style::clear ? Color{1, 1, 1, 0.45} : Color{0.97, 0.97, 0.98, 0.86};
}

}  // namespace brevanto
