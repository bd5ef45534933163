#pragma once

// One IBus input context as the client adapter uses it: what the engine may
// write into the client (marked text, commits) and what it learns from it
// (the caret rectangle, the text around the caret). The live engine
// implements it over its IBusEngine object; tests use a fake. Main thread
// only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context/Rect.h"

namespace brevanto {

// The client name IBus gives the contexts of XIM clients.
inline constexpr const char* kIBusBridgedClientName = "xim";

class IBusClientContext {
 public:
  // A stretch of the marked text with IBus's single underline.
  struct Underline {
    std::int64_t start = 0;  // in characters (Unicode scalars), as IBus counts
    std::int64_t end = 0;
    friend bool operator==(const Underline&, const Underline&) = default;
  };

  // The client's text around the caret, as the client last reported it.
  // Positions count characters (Unicode scalars); the anchor is the other
  // end of the selection (equal to the cursor when nothing is selected).
  struct SurroundingText {
    std::string text;
    std::int64_t cursor = 0;
    std::int64_t anchor = 0;
    friend bool operator==(const SurroundingText&, const SurroundingText&) = default;
  };

  virtual ~IBusClientContext() = default;

  // The client's identity: the input context's object path on the bus,
  // followed by the window where one context serves several (the
  // compositor's, for every native Wayland window).
  virtual std::string objectPath() = 0;
  // The client application as IBus names it ("gtk3-im:gedit"); absent when
  // the daemon gave none.
  virtual std::optional<std::string> clientName() = 0;
  // Whether IBus bridges the client (an XIM client through ibus-x11), whose
  // name above is then the program of its window.
  virtual bool isBridged() = 0;

  virtual void commitText(std::string_view text) = 0;
  // Shows `text` as marked text with the caret after `cursor` characters;
  // an empty text with `visible` false hides it.
  virtual void updatePreeditText(std::string_view text, const Underline& underline,
                                 std::int64_t cursor, bool visible) = 0;
  // The caret rectangle the client last set, in the screen coordinates IBus
  // uses (origin at the top left); zero when it set none.
  virtual Rect cursorLocation() = 0;
  // Absent when the client does not offer its surrounding text.
  virtual std::optional<SurroundingText> surroundingText() = 0;
  // Deletes `count` characters starting `offset` characters from the
  // caret (negative: before it), in the order of what is committed.
  virtual void deleteSurroundingText(std::int64_t offset, std::int64_t count) = 0;

 protected:
  IBusClientContext() = default;
  IBusClientContext(const IBusClientContext&) = default;
  IBusClientContext& operator=(const IBusClientContext&) = default;
};

}  // namespace brevanto
