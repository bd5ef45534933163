#pragma once

// The TextClient through which a session writes into an IBus client and
// reads its caret and surrounding text. Holds its input context weakly:
// once the context is gone, writes do nothing and reads give the empty
// result. Every value it reports about the client is fixed at creation.
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/context/ClientTextReading.h"
#include "app/ibus/IBusClientContext.h"
#include "core/wire/TextClient.h"

namespace brevanto {

class IBusTextClientAdapter final : public TextClient, public ClientTextReading {
 public:
  explicit IBusTextClientAdapter(const std::shared_ptr<IBusClientContext>& context);

  // The address token of a context: a number issued once per object path in
  // this process, never reused, so two contexts never share a session.
  static std::int64_t addressToken(IBusClientContext& context);

  // An empty text does nothing.
  void commit(std::string_view text) override;
  // Underlined as a whole, the caret at `cursor` characters (clamped).
  void setPreedit(std::string_view text, std::int64_t cursor) override;
  void clearPreedit() override;
  Rect caretRectInScreen() override;
  std::optional<std::string> bundleIdentifier() override { return bundleIdentifier_; }
  // IBus does not tell the client's process: always 0.
  std::int32_t processIdentifier() override { return 0; }
  std::int64_t addressToken() override { return addressToken_; }

  // The surrounding text before the selection's start and after its end,
  // in characters; the marked text is never part of what the client reports.
  std::string readPrecedingText(std::int64_t maxChars) override;
  std::string readFollowingText(std::int64_t maxChars) override;

  // The caret position in the client's units (Unicode scalars) of a cursor
  // counted in characters (grapheme clusters) of `text`, clamped to it.
  static std::int64_t selection(std::int64_t cursor, std::string_view text);

 private:
  std::weak_ptr<IBusClientContext> context_;
  std::int64_t addressToken_;
  std::optional<std::string> bundleIdentifier_;
};

}  // namespace brevanto
