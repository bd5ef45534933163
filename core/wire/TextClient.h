#pragma once

// The client text field as the typing session sees it; the host implements
// it. Called on the main thread only. The session holds its client weakly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context/Rect.h"

namespace brevanto {

class TextClient {
 public:
  virtual ~TextClient() = default;

  // Inserts the text at the caret, replacing the marked text.
  virtual void commit(std::string_view text) = 0;
  // Shows the text as marked (composing) text with the caret after `cursor`
  // characters of it; the host clamps the count to the text.
  virtual void setPreedit(std::string_view text, std::int64_t cursor) = 0;
  // Removes the marked text without inserting anything.
  virtual void clearPreedit() = 0;
  // The caret's rectangle in screen coordinates; all zero when unknown.
  virtual Rect caretRectInScreen() = 0;
  // The client application.
  virtual std::optional<std::string> bundleIdentifier() = 0;
  virtual std::int32_t processIdentifier() = 0;
  // Identity of the client, issued once per client by the host and stable
  // while it lives; the session cache keys sessions by it.
  virtual std::int64_t addressToken() = 0;

 protected:
  TextClient() = default;
  TextClient(const TextClient&) = default;
  TextClient& operator=(const TextClient&) = default;
};

}  // namespace brevanto
