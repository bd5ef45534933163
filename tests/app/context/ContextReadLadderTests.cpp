/*
 * Drives ClientContextReader alone and then ContextReadLadder on top of it, using a fake client
 * that counts how often its text is asked for. Each gate is checked twice: the text comes back
 * empty, and the counter stays at zero, so a ladder that read first and blanked the result
 * afterwards would fail. The snapshot's source tier and suppression reason must agree with what
 * was read. The last case builds a ladder with no accessibility part and expects an empty rich
 * context.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/context/ClientContextReader.h"
#include "app/context/ClientTextReading.h"
#include "app/context/ContextReadLadder.h"
#include "tests/support/HostFakes.h"

namespace brevanto {
namespace {

// A client with its own text around the caret.
class ReadableClient final : public testing::FakeTextClient, public ClientTextReading {
 public:
  std::string readPrecedingText(std::int64_t maxChars) override {
    ++reads;
    return last(before, maxChars);
  }
  std::string readFollowingText(std::int64_t maxChars) override {
    ++reads;
    // A negative limit is raised to zero first; cast as it stands it would become a huge count and
    // return the whole text.
    return after.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(maxChars, 0)));
  }
  // Takes the last n bytes. With the 33 bytes of before and n = 3 it returns substr(30), "xyz"; a
  // negative n counts as zero and gives substr(33), which is empty and does not throw.
  static std::string last(const std::string& text, std::int64_t n) {
    const auto size = static_cast<std::int64_t>(text.size());
    return n >= size ? text : text.substr(static_cast<std::size_t>(size - std::max<std::int64_t>(n, 0)));
  }

  std::string before = std::string(30, 'a') + "xyz";
  std::string after = "tail";
  int reads = 0;
};

TEST(ClientContextReader, ReadsOnlyTheClientsOwnTextAndSnapshotsTwentyCharacters) {
  ClientContextReader reader;
  ReadableClient client;
  testing::FakeTextClient other;
  EXPECT_EQ(reader.precedingContext(&client, 3), "xyz");
  EXPECT_EQ(reader.followingContext(&client, 2), "ta");
  EXPECT_EQ(reader.precedingContext(&other, 3), "");
  EXPECT_EQ(reader.precedingContext(nullptr, 3), "");
  EXPECT_FALSE(reader.isSecureContext());
  const ContextSnapshot snapshot = reader.captureSnapshot(&client);
  // The snapshot keeps 20 of the 33 characters: 17 of the leading letters and the three at the
  // end.
  EXPECT_EQ(snapshot.before, std::string(17, 'a') + "xyz");
  EXPECT_EQ(snapshot.appBundleId, "com.example.editor");
  EXPECT_EQ(snapshot.fieldSignature, std::nullopt);
  EXPECT_EQ(snapshot.sourceTier, ContextSourceTier::imkTextInput);
  EXPECT_EQ(snapshot.suppressionReason, CaptureSuppressionReason::none);
}

TEST(ContextReadLadder, ReadsTheClientRungWithinTheGates) {
  bool secure = false;
  ContextReadLadder ladder(ClientContextReader(), SecureInputMonitor([&] { return secure; }));
  ReadableClient client;

  EXPECT_EQ(ladder.precedingContext(&client, 200), client.before);
  EXPECT_EQ(ladder.followingContext(&client, 200), "tail");
  ContextSnapshot snapshot = ladder.captureSnapshot(&client);
  // Through the ladder all 33 characters are kept, where the reader alone stops at twenty.
  EXPECT_EQ(snapshot.before, client.before);
  EXPECT_EQ(snapshot.sourceTier, ContextSourceTier::imkTextInput);
  EXPECT_EQ(snapshot.suppressionReason, CaptureSuppressionReason::none);

  // A client with no text of its own: nothing to capture.
  testing::FakeTextClient plain;
  snapshot = ladder.captureSnapshot(&plain);
  EXPECT_EQ(snapshot.sourceTier, ContextSourceTier::sentenceOnly);
  EXPECT_EQ(snapshot.suppressionReason, CaptureSuppressionReason::noSourceAvailable);

  // A password field: nothing is read at all.
  secure = true;
  // The reads made while the gate was open have raised the counter, so it starts again from zero
  // here.
  client.reads = 0;
  EXPECT_TRUE(ladder.isSecureContext());
  EXPECT_EQ(ladder.precedingContext(&client, 200), "");
  EXPECT_EQ(ladder.followingContext(&client, 200), "");
  snapshot = ladder.captureSnapshot(&client);
  EXPECT_EQ(snapshot.before, "");
  EXPECT_EQ(snapshot.suppressionReason, CaptureSuppressionReason::systemSecureInput);
  EXPECT_EQ(client.reads, 0);
}

TEST(ContextReadLadder, ADenylistedApplicationIsNeverRead) {
  ContextReadLadder ladder(ClientContextReader(), SecureInputMonitor(), {"gnome-terminal"});
  ReadableClient client;
  client.bundleId = "gnome-terminal";
  EXPECT_EQ(ladder.precedingContext(&client, 200), "");
  EXPECT_EQ(ladder.followingContext(&client, 200), "");
  const ContextSnapshot snapshot = ladder.captureSnapshot(&client);
  EXPECT_EQ(snapshot.before, "");
  EXPECT_EQ(snapshot.fieldSignature, std::nullopt);
  EXPECT_EQ(snapshot.suppressionReason, CaptureSuppressionReason::denylisted);
  EXPECT_EQ(client.reads, 0);
}

TEST(ContextReadLadder, HasNoRichContextWithoutTheAccessibilityRung) {
  ContextReadLadder ladder{ClientContextReader()};
  bool answered = false;
  ladder.richContext(200, 80, [&](std::optional<RichContext> rich) {
    answered = true;
    EXPECT_EQ(rich, std::nullopt);
  });
  // No loop is run in between, so the callback has to be called before richContext returns.
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace brevanto
