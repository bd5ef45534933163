/*
 * Pins down the rules that decide what text around the caret may be read and how it is cleaned.
 * Snapshot assembly picks a source and a suppression reason from the app, the secure flags and two
 * text inputs, and keeps the end of the text. Other cases cut the painted preedit out of the text
 * at the caret and tell fields apart by identity and rounded frame. They are checks on plain
 * values that share nothing but constants, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/context/CaptureDenylist.h"
#include "core/context/ContextSnapshot.h"
#include "core/context/FieldSignature.h"
#include "core/context/PaintedPreedit.h"
#include "core/context/RichContext.h"
#include "core/context/RoundedFrame.h"
#include "platform/Text.h"

namespace brevanto {
namespace {

using Reason = CaptureSuppressionReason;
using Tier = ContextSourceTier;

const FieldSignature kField("com.example.editor", 42, "AXTextArea", std::nullopt,
                            RoundedFrame(10, 20, 300, 40));

// Two alternating characters make a cut that is off by one visible in the text.
std::string repeatHanzi(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i % 2 == 0) ? "字" : "词";
  return text;
}

// Reason and tier are decided apart: a suppressed snapshot still names the source it would have
// used, but its text is empty. Text from ax wins whenever it is present, even if empty, whereas an
// empty imk text counts as no source. The field identity is dropped only for a denylisted app; the
// bundle id stays in every case.
TEST(ContextSnapshotTest, AssembleDecidesReasonTextTierAndIdentity) {
  struct Case {
    const char* name;
    std::optional<std::string> bundleId;
    std::optional<std::string> ax;
    std::string imk;
    bool systemSecure;
    bool secureField;
    Reason reason;
    Tier tier;
    std::string before;
    bool keepsField;
  };
  const std::vector<Case> cases = {
      {"denylisted beats secure input", "com.apple.Terminal", "终端文字", "", true, false,
       Reason::denylisted, Tier::accessibility, "", false},
      {"secure input without an app", std::nullopt, std::nullopt, "前文", true, false,
       Reason::systemSecureInput, Tier::imkTextInput, "", true},
      {"secure field with ax text", "com.example.editor", "密码", "", false, true,
       Reason::secureField, Tier::accessibility, "", true},
      {"empty ax text is a source", "com.example.editor", "", "", false, false, Reason::none,
       Tier::accessibility, "", true},
      {"imk text only", "com.example.editor", std::nullopt, "你好", false, false, Reason::none,
       Tier::imkTextInput, "你好", true},
      {"nothing to read", "com.example.editor", std::nullopt, "", false, false,
       Reason::noSourceAvailable, Tier::sentenceOnly, "", true},
      {"ax wins over imk", "com.example.editor", "辅助", "输入法", false, false, Reason::none,
       Tier::accessibility, "辅助", true},
      {"denylist is case-sensitive", "com.apple.terminal", std::nullopt, "前文", false, false,
       Reason::none, Tier::imkTextInput, "前文", true},
  };
  for (const Case& c : cases) {
    const ContextSnapshot s =
        ContextSnapshot::assemble(c.bundleId, c.ax, c.imk, kField, c.systemSecure, c.secureField,
                                  200, CaptureDenylist::defaults());
    EXPECT_EQ(s.suppressionReason, c.reason) << c.name;
    EXPECT_EQ(s.sourceTier, c.tier) << c.name;
    EXPECT_EQ(s.before, c.before) << c.name;
    EXPECT_EQ(s.after, "") << c.name;
    EXPECT_EQ(s.appBundleId, c.bundleId) << c.name;
    EXPECT_EQ(s.fieldSignature.has_value(), c.keepsField) << c.name;
    EXPECT_EQ(s.suppressesLearning(), isPrivacySuppression(c.reason)) << c.name;
  }
}

TEST(ContextSnapshotTest, BeforeKeepsTheLastMaxCharsCharacters) {
  const std::string longText = "开头" + repeatHanzi(248);  // 250 characters
  const ContextSnapshot cut = ContextSnapshot::assemble(
      "app", std::nullopt, longText, std::nullopt, false, false, 200, CaptureDenylist::defaults());
  // 250 - 200 = 50 characters go: 开头 and the first 48 of the repeated ones, which are 144 bytes.
  EXPECT_EQ(cut.before, repeatHanzi(248).substr(48 * 3));  // three bytes per Hanzi
  EXPECT_EQ(platform::graphemeCount(cut.before), 200u);

  const std::string shortText = repeatHanzi(120);
  EXPECT_EQ(ContextSnapshot::assemble("app", shortText, "", std::nullopt, false, false, 200,
                                      CaptureDenylist::defaults())
                .before,
            shortText);

  // Characters, not scalars: a flag and an accented letter count one each.
  const std::string clusters = "a\U0001F1E8\U0001F1F3e\u0301";
  // Three characters out of five scalars. Keeping 2 gives the flag and the accented letter;
  // counting scalars would keep only the e and its accent.
  EXPECT_EQ(ContextSnapshot::assemble("app", clusters, "", std::nullopt, false, false, 2,
                                      CaptureDenylist::defaults())
                .before,
            "\U0001F1E8\U0001F1F3e\u0301");
  EXPECT_EQ(ContextSnapshot::assemble("app", clusters, "", std::nullopt, false, false, 0,
                                      CaptureDenylist::defaults())
                .before,
            "");
}

TEST(ContextSnapshotTest, EmptySnapshotAndSuppressionOrder) {
  const ContextSnapshot empty = ContextSnapshot::empty();
  EXPECT_EQ(empty, ContextSnapshot("", "", std::nullopt, std::nullopt, Tier::sentenceOnly,
                                   Reason::noSourceAvailable));
  EXPECT_FALSE(empty.suppressesLearning());

  const auto& deny = CaptureDenylist::defaults();
  // Each call drops the reason that won before, so the next in rank comes out: denylist, system
  // secure input, secure field, missing source. The third has no source either, yet the secure
  // field outranks that.
  EXPECT_EQ(ContextSnapshot::resolveSuppression("com.googlecode.iterm2", true, true, true, deny),
            Reason::denylisted);
  EXPECT_EQ(ContextSnapshot::resolveSuppression("app", true, true, true, deny),
            Reason::systemSecureInput);
  EXPECT_EQ(ContextSnapshot::resolveSuppression("app", false, true, false, deny),
            Reason::secureField);
  EXPECT_EQ(ContextSnapshot::resolveSuppression(std::nullopt, false, false, false, deny),
            Reason::noSourceAvailable);
  EXPECT_EQ(textForm(Reason::systemSecureInput), "systemSecureInput");
  EXPECT_EQ(textForm(Tier::imkTextInput), "imkTextInput");
}

// The names the Linux readers report for terminals and password managers
// (process names; "gnome-terminal-server" whole, as read past the kernel's
// cut), and names that must stay capturable.
TEST(CaptureDenylistTest, NamesTheLinuxTerminalsAndPasswordManagers) {
  const auto& deny = CaptureDenylist::defaults();
  for (const char* name : {"gnome-terminal-server", "konsole", "xterm", "xfce4-terminal", "tilix", "terminator",
                           "alacritty", "kitty", "foot", "wezterm-gui", "keepassxc", "seahorse", "bitwarden",
                           "com.apple.Terminal", "com.googlecode.iterm2"}) {
    EXPECT_TRUE(CaptureDenylist::contains(std::string_view(name), deny)) << name;
  }
  // Matching takes the whole name and its case. gnome-terminal- is the 15 characters the Linux
  // kernel keeps of a longer process name, and gtk3-im:xterm would match if a part were enough.
  for (const char* name : {"gedit", "gnome-terminal-", "Xterm", "gtk3-im:xterm", "firefox-esr"}) {
    EXPECT_FALSE(CaptureDenylist::contains(std::string_view(name), deny)) << name;
  }
  EXPECT_FALSE(CaptureDenylist::contains(std::nullopt, deny));
}

TEST(ContextSnapshotTest, RichContextReadNeedsTrustAndNoSecrecy) {
  const auto& deny = CaptureDenylist::defaults();
  EXPECT_FALSE(ContextSnapshot::allowsRichContextRead("app", false, false, false, deny));
  // An app without a name is not on the list, so it does not block the read; trust and the absence
  // of secrecy are still required.
  EXPECT_TRUE(ContextSnapshot::allowsRichContextRead(std::nullopt, false, false, true, deny));
  EXPECT_FALSE(
      ContextSnapshot::allowsRichContextRead("com.apple.Terminal", false, false, true, deny));
  EXPECT_FALSE(ContextSnapshot::allowsRichContextRead("app", true, false, true, deny));
  EXPECT_FALSE(ContextSnapshot::allowsRichContextRead("app", false, true, true, deny));
  EXPECT_FALSE(CaptureDenylist::contains(std::nullopt, deny));
  EXPECT_FALSE(ContextSnapshot::allowsRichContextRead("xterm", false, false, true, deny));
}

// The cursor counts characters and is held between 0 and the length: for nihao, 9 becomes 5 and -3
// becomes 0. In 你好 plus an accented e, 3 is already the end although there are four scalars, so
// the accent stays with its letter.
TEST(PaintedPreeditTest, SplitClampsTheCursorToTheCharacters) {
  EXPECT_EQ(PaintedPreedit::split("nihao", 9), PaintedPreedit("nihao", ""));
  EXPECT_EQ(PaintedPreedit::split("nihao", -3), PaintedPreedit("", "nihao"));
  EXPECT_EQ(PaintedPreedit::split("nihao", 2), PaintedPreedit("ni", "hao"));
  EXPECT_EQ(PaintedPreedit::split("你好e\u0301", 3), PaintedPreedit("你好e\u0301", ""));
  EXPECT_EQ(PaintedPreedit::split("", 1), PaintedPreedit::none());
}

// The preedit is stripped where it touches the caret: its first part from the end of the text
// before, its second from the start of the text after. Anywhere else the same letters may be the
// user's own, so 前ni文 stays whole.
TEST(PaintedPreeditTest, StrippingRemovesOnlyAnAnchoredOccurrence) {
  const PaintedPreedit painted("ni", "hc");
  struct Case {
    std::string text;
    std::string before;  // strippingBefore
    std::string after;   // strippingAfter
  };
  const std::vector<Case> cases = {
      {"前文ni", "前文", "前文ni"},
      {"hc后文", "hc后文", "后文"},
      {"nini", "ni", "nini"},  // only one occurrence goes
      {"hchc", "hchc", "hc"},
      {"前ni文", "前ni文", "前ni文"},  // in the middle: unchanged
      {"前文NI", "前文NI", "前文NI"},  // case counts
      {"ni", "", "ni"},
      {"i", "i", "i"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(painted.strippingBefore(c.text), c.before) << c.text;
    EXPECT_EQ(painted.strippingAfter(c.text), c.after) << c.text;
  }
  EXPECT_EQ(PaintedPreedit::none().strippingBefore("前文"), "前文");
  EXPECT_EQ(PaintedPreedit::none().strippingAfter("后文"), "后文");
}

// The cut must be measured in the text, not in the preedit: the decomposed spelling takes 6 bytes
// where the precomposed one takes 5, so removing 5 would leave a stray c after 前.
TEST(PaintedPreeditTest, StrippingComparesWholeCharactersUnderCanonicalEquivalence) {
  // Precomposed é in the preedit matches a decomposed e + acute in the text.
  EXPECT_EQ(PaintedPreedit("caf\u00e9", "").strippingBefore("前cafe\u0301"), "前");
  EXPECT_EQ(PaintedPreedit("", "e\u0301x").strippingAfter("\u00e9x后"), "后");
  // "e" is not the end of a text whose last character is "é".
  EXPECT_EQ(PaintedPreedit("e", "").strippingBefore("cafe\u0301"), "cafe\u0301");
  // Diacritics count.
  EXPECT_EQ(PaintedPreedit("e", "").strippingBefore("caf\u00e9"), "caf\u00e9");
}

TEST(RichContextTest, StrippingLeavesTheSurroundingText) {
  const RichContext rich("前文ni", "hc后文", "窗口 ni hc");
  // The third part is kept as it is, even though both halves of the preedit occur in it.
  EXPECT_EQ(rich.stripping(PaintedPreedit("ni", "hc")), RichContext("前文", "后文", "窗口 ni hc"));
  EXPECT_EQ(rich.stripping(PaintedPreedit::none()), rich);
}

TEST(RoundedFrameTest, HalvesRoundAwayFromZeroAndBadComponentsGiveNothing) {
  EXPECT_EQ(RoundedFrame::fromRect({10.5, -10.5, 2.4999, -0.5}), RoundedFrame(11, -11, 2, -1));
  EXPECT_EQ(RoundedFrame::fromRect({0.49, 1.5, -2.5, 100.0}), RoundedFrame(0, 2, -3, 100));
  const double inf = std::numeric_limits<double>::infinity();
  // One bad component voids the whole rectangle. 9.3e18 is finite but beyond 2^63, about 9.22e18,
  // so it has no std::int64_t value.
  for (const Rect& bad : {Rect{std::nan(""), 0, 0, 0}, Rect{0, inf, 0, 0}, Rect{0, 0, -inf, 0},
                          Rect{0, 0, 0, 9.3e18}, Rect{-9.3e18, 0, 0, 0}}) {
    EXPECT_EQ(RoundedFrame::fromRect(bad), std::nullopt);
  }
  // The edges of the range.
  EXPECT_EQ(RoundedFrame::fromRect({-9223372036854775808.0, 0, 0, 0}),
            RoundedFrame(std::numeric_limits<std::int64_t>::min(), 0, 0, 0));
  // The range is lopsided: -2^63 fits, while 2^63 is one past the largest value. That largest
  // value rounds up to 2^63 as a double, so a check with <= against it would let this through.
  EXPECT_EQ(RoundedFrame::fromRect({9223372036854775808.0, 0, 0, 0}), std::nullopt);
}

TEST(FieldSignatureTest, AbsentDiffersFromPresentAndRoundedFramesMatch) {
  const FieldSignature withPid("app", 7, "AXTextField", std::nullopt, std::nullopt);
  const FieldSignature withoutPid("app", std::nullopt, "AXTextField", std::nullopt, std::nullopt);
  EXPECT_NE(withPid, withoutPid);

  // The raw frames differ by up to 0.9 (10.4 and 9.5), yet both round to 10, 21, 300, 40, so small
  // shifts need not make a new field. Values on either side of a half, such as 10.4 and 10.5,
  // would still differ.
  const FieldSignature a("app", 7, "AXTextField", "AXSearchField",
                         RoundedFrame::fromRect({10.4, 20.6, 300.2, 39.5}));
  const FieldSignature b("app", 7, "AXTextField", "AXSearchField",
                         RoundedFrame::fromRect({9.5, 21.4, 299.6, 40.4}));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashValue(), b.hashValue());

  // A role moved into the subrole is another field, and hashes apart.
  const FieldSignature roleOnly("app", 7, "X", std::nullopt, std::nullopt);
  const FieldSignature subroleOnly("app", 7, std::nullopt, "X", std::nullopt);
  EXPECT_NE(roleOnly, subroleOnly);
  // Unequal fields may lawfully share a hash; asking for different ones shows that the hash
  // depends on which of the two is set.
  EXPECT_NE(roleOnly.hashValue(), subroleOnly.hashValue());

  // a and b fall together, which needs equal hashes as well as ==, so four entries make three.
  std::unordered_set<FieldSignature> set{a, b, withPid, withoutPid};
  EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace brevanto
