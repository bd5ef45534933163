/*
 * Packs polish styles into GVariant tuples and unpacks them, with the shots as a nested array. The
 * encoders return floating values, and the list functions reuse the single-style ones, so the
 * field order is handled in one pair of functions. The decoders expect a value of the matching
 * type and copy the texts out.
 */
#include "app/engineexports/InputInterface.h"

#include <string>

namespace brevanto::inputbus {

GVariant* encodeStyle(const PolishStyle& style) {
  GVariantBuilder shots;
  g_variant_builder_init(&shots, G_VARIANT_TYPE("a(ss)"));
  for (const auto& shot : style.shots) {
    g_variant_builder_add(&shots, "(ss)", shot.user.c_str(), shot.assistant.c_str());
  }
  // Passing the builder for "a(ss)" also ends it, so there is no g_variant_builder_end; a style
  // without shots gives an empty array.
  return g_variant_new("(sssa(ss)dxb)", style.id.c_str(), style.name.c_str(),
                       style.systemPrompt.c_str(), &shots, style.lengthMaxFactor,
                       static_cast<gint64>(style.lengthSlack),
                       static_cast<gboolean>(style.isPreset));
}

PolishStyle decodeStyle(GVariant* value) {
  PolishStyle style;
  const gchar* id = nullptr;
  const gchar* name = nullptr;
  const gchar* prompt = nullptr;
  GVariantIter* shots = nullptr;
  gdouble factor = 0;
  gint64 slack = 0;
  gboolean preset = FALSE;
  // This allocates the iterator over the shots, which must be freed after the loop; the "&s" texts
  // stay borrowed from the value.
  g_variant_get(value, "(&s&s&sa(ss)dxb)", &id, &name, &prompt, &shots, &factor, &slack, &preset);
  style.id = id;
  style.name = name;
  style.systemPrompt = prompt;
  const gchar* user = nullptr;
  const gchar* assistant = nullptr;
  while (g_variant_iter_next(shots, "(&s&s)", &user, &assistant))
    style.shots.push_back({user, assistant});
  g_variant_iter_free(shots);
  style.lengthMaxFactor = factor;
  style.lengthSlack = slack;
  style.isPreset = preset != FALSE;
  return style;
}

GVariant* encodeStyles(const std::vector<PolishStyle>& styles) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sssa(ss)dxb)"));
  for (const auto& style : styles) g_variant_builder_add_value(&builder, encodeStyle(style));
  return g_variant_builder_end(&builder);
}

std::vector<PolishStyle> decodeStyles(GVariant* value) {
  std::vector<PolishStyle> styles;
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    styles.push_back(decodeStyle(child));
    g_variant_unref(child);
  }
  return styles;
}

}  // namespace brevanto::inputbus
