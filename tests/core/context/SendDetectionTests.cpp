#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/context/FieldSignature.h"
#include "core/context/SendDetection.h"

namespace brevanto {
namespace {

using Transition = SendDetectionSession::Transition;

const FieldSignature kChat("com.example.chat", 314, "AXTextArea", std::nullopt,
                           RoundedFrame(100, 600, 480, 48));

TEST(SendDetectionTest, FollowsEditsOfTheSameField) {
  SendDetectionSession session(kChat, "你好");
  EXPECT_EQ(session.poll(kChat, "你好"), Transition::unchanged());
  EXPECT_EQ(session.poll(kChat, "你好吗"), Transition::textChanged("你好吗"));
  EXPECT_EQ(session.currentText(), "你好吗");
  EXPECT_EQ(session.poll(kChat, "你好吗"), Transition::unchanged());
  // A canonically equivalent spelling is the same text.
  session = SendDetectionSession(kChat, "caf\u00e9");
  EXPECT_EQ(session.poll(kChat, "cafe\u0301"), Transition::unchanged());
  EXPECT_EQ(session.currentText(), "caf\u00e9");
  EXPECT_FALSE(session.hasEnded());
}

TEST(SendDetectionTest, EndsForGoodAndKeepsTheLastText) {
  FieldSignature moved = kChat;
  moved.roundedFrame = RoundedFrame(100, 601, 480, 48);
  FieldSignature withoutPid = kChat;
  withoutPid.pid = std::nullopt;

  struct Case {
    const char* name;
    std::optional<FieldSignature> signature;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"emptied (sent)", kChat, ""},
      {"unreadable", kChat, std::nullopt},
      {"no focus, same text", std::nullopt, "你好吗"},
      {"frame moved", moved, "你好吗"},
      {"pid absent", withoutPid, "你好吗"},
  };
  for (const Case& c : cases) {
    SendDetectionSession session(kChat, "你好");
    ASSERT_EQ(session.poll(kChat, "你好吗"), Transition::textChanged("你好吗"));
    EXPECT_EQ(session.poll(c.signature, c.text), Transition::sessionEnded()) << c.name;
    EXPECT_TRUE(session.hasEnded()) << c.name;
    // The followed field itself with new text cannot revive it.
    EXPECT_EQ(session.poll(kChat, "新的内容"), Transition::sessionEnded()) << c.name;
    EXPECT_EQ(session.currentText(), "你好吗") << c.name;
    EXPECT_EQ(session.signature(), kChat) << c.name;
  }
}

}  // namespace
}  // namespace brevanto
