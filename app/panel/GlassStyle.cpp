#include "app/panel/GlassStyle.h"

namespace brevanto {

bool GlassSettings::activeAppearanceEnabled() const {
  return defaults_.boolean(activeAppearanceKey).value_or(true);
}

bool GlassSettings::piecesEnabled() const { return defaults_.boolean(piecesKey).value_or(false); }

bool GlassSettings::systemPrefersClearGlass() const {
  const std::optional<platform::UserDefaults::Value> theme = defaults_.value(systemThemeKey);
  if (!theme) return false;
  if (theme->is_string()) return theme->get<std::string>().rfind("Clear", 0) == 0;
  if (theme->is_number_integer()) {
    const auto n = theme->get<long long>();
    return n >= 3 && n <= 5;
  }
  return false;
}

void GlassSettings::resetStaleChoice() {
  if (defaults_.boolean(activeAppearanceDidResetKey).value_or(false)) return;
  try {
    defaults_.remove(activeAppearanceKey);
    defaults_.set(activeAppearanceDidResetKey, true);
  } catch (const platform::DefaultsError&) {
    // A damaged defaults file is left for the user; the switch reads as on.
  }
}

void applySystemGlassStyle(GlassEffectView& view, const GlassSettings& settings) {
  const GlassEffectView::Style style = settings.systemPrefersClearGlass()
                                           ? GlassEffectView::Style::clear
                                           : GlassEffectView::Style::regular;
  if (view.style != style) view.style = style;
  if (view.tint) view.tint.reset();
  if (view.window != nullptr) view.window->claimsActiveAppearance = settings.activeAppearanceEnabled();
}

Color glassFill(GlassEffectView::Style style) {
  return style == GlassEffectView::Style::clear ? Color{1, 1, 1, 0.45} : Color{0.97, 0.97, 0.98, 0.86};
}

}  // namespace brevanto
