/*
 * Copies the text, cursor and anchor libibus holds for an engine into a value independent of the
 * IBus object.
 */
#include "app/ibus/IBusSurroundingText.h"

#include <string_view>

#include "platform/Text.h"

namespace brevanto {

std::optional<IBusClientContext::SurroundingText> readSurroundingText(IBusEngine* engine) {
  IBusText* text = nullptr;
  guint cursor = 0;
  guint anchor = 0;
  ibus_engine_get_surrounding_text(engine, &text, &cursor, &anchor);
  if (text == nullptr) return std::nullopt;
  IBusClientContext::SurroundingText out{{}, static_cast<std::int64_t>(cursor), static_cast<std::int64_t>(anchor)};
  if (const gchar* utf8 = ibus_text_get_text(text)) out.text = platform::decodeUtf8Lossy(std::string_view(utf8));
  // Releases the reference the read handed over, after the text has been decoded.
  g_object_unref(text);
  return out;
}

}  // namespace brevanto
