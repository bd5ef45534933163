/*
 * Checks whether a model's corrected sentence may replace the engine's text. Each table row
 * becomes a request and a reply, goes through evaluate, and has its whole outcome compared,
 * including the numbers or the mark that a rejection carries. The rows also fix the order of the
 * checks: emptiness, character set, key codes, length, homophone ratio, then added punctuation. A
 * reply with several faults is reported under the first of these.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/core/llm/LLMTestSupport.h"

namespace brevanto {
namespace {

using testing::keysOf;
using Kind = CorrectionRejection::Kind;

struct Case {
  const char* name;
  std::string reply;
  // Two keys per syllable. An odd count or an empty string cannot be split into syllables and is
  // rejected as malformed.
  std::string codes;
  std::string engineBest;
  CorrectionGateOutcome expected;
};

void run(const std::vector<Case>& cases, const CorrectionConfig& config) {
  const CorrectionValidator validator = testing::smallValidator();
  for (const Case& c : cases) {
    // Pinyin is left out, so the validator has to work out the syllables from the raw keys.
    const CorrectionRequest request(1, "", c.codes, c.engineBest, std::nullopt, std::nullopt, "");
    EXPECT_EQ(validator.evaluate(CorrectionResult{c.reply, LLMBackendID::mlx}, request, config),
              c.expected)
        << c.name;
  }
}

CorrectionGateOutcome rejected(CorrectionRejection r) { return CorrectionGateOutcome::rejected(r); }
// Overload for rejections without a payload, so a table row can name just the kind.
CorrectionGateOutcome rejected(Kind kind) { return rejected(CorrectionRejection::of(kind)); }
CorrectionGateOutcome accepted(std::string text) { return CorrectionGateOutcome::accepted(text); }

TEST(CorrectionValidatorTest, DefaultConfiguration) {
  const std::string tmtm = keysOf({"ta", "ming", "tian"});
  const std::string nihc = keysOf({"ni", "hao"});
  const std::string four = keysOf({"ta", "ming", "tian", "lai"});
  // By default the length may differ from the syllable count by one. The ratio divides by the
  // syllables typed, not by the reply's length: 他我我 over four syllables matches only ta, so 1 / 4
  // = 0.25 is refused, while 他明我 reaches 2 / 4 and passes. Allowed marks are counted against the
  // engine's text, so a moved comma is accepted but a second one is not. A lone 。 passes the
  // character check and fails on ratio 0.0 before added marks are looked at.
  run({
          {"only white space", " \r\n\t ", tmtm, "他明天", rejected(Kind::empty)},
          {"ASCII comma", "他,明天", tmtm, "他明天", rejected(Kind::notAllHanzi)},
          {"Latin letter before malformed codes", "他a", "abc", "他", rejected(Kind::notAllHanzi)},
          {"CR LF inside", "他\r\n明天", tmtm, "他明天", rejected(Kind::notAllHanzi)},
          {"ZWJ sequence", "他👨‍👩‍👧", tmtm, "他明天", rejected(Kind::notAllHanzi)},
          {"keycap sequence", "他1️⃣", tmtm, "他明天", rejected(Kind::notAllHanzi)},
          {"odd codes", "他明", "abc", "他明", rejected(Kind::malformedCodes)},
          {"no codes", "他明", "", "他明", rejected(Kind::malformedCodes)},
          {"two of three", "他明", tmtm, "他明天", accepted("他明")},
          {"three of three", "他明天", tmtm, "他明天", accepted("他明天")},
          {"four of three", "他明天来", tmtm, "他明天", accepted("他明天来")},
          {"five of three", "他明天来我", tmtm, "他明天",
           rejected(CorrectionRejection::lengthDelta(5, 3))},
          {"one of three", "他", tmtm, "他明天", rejected(CorrectionRejection::lengthDelta(1, 3))},
          {"half matches", "他明我", four, "他明天来", accepted("他明我")},
          {"a quarter matches", "他我我", four, "他明天来",
           rejected(CorrectionRejection::homophoneRatio(0.25))},
          {"lone mark over one syllable", "。", keysOf({"ni"}), "你",
           rejected(CorrectionRejection::homophoneRatio(0.0))},
          {"added full stop", "你好。", nihc, "你好",
           rejected(CorrectionRejection::addedNonHanzi("。"))},
          {"second comma", "你，好，", nihc, "你好，",
           rejected(CorrectionRejection::addedNonHanzi("，"))},
          {"comma elsewhere", "你，好", nihc, "你好，", accepted("你，好")},
          {"trimmed", "  你好\r\n", nihc, "你好", accepted("你好")},
          {"ill-formed bytes", "你\xFF", nihc, "你好", rejected(Kind::notAllHanzi)},
          {"homophone", "你号", nihc, "你好", accepted("你号")},
          // A compatibility ideograph reads as its unified twin.
          {"compatibility ideograph", "\xEF\xA4\x8A", keysOf({"jin"}), "金",
           accepted("\xEF\xA4\x8A")},
      },
      CorrectionConfig());
}

TEST(CorrectionValidatorTest, StrictConfiguration) {
  const std::string four = keysOf({"ta", "ming", "tian", "lai"});
  // Strict leaves no slack: one character short, or 3 of 4 syllables matched, is refused. 猫 is not
  // in the small reading table and counts as a mismatch, not as an error.
  run({
          {"exact", "他明天来", four, "他明天来", accepted("他明天来")},
          {"one short", "他明天", four, "他明天来", rejected(CorrectionRejection::lengthDelta(3, 4))},
          {"one wrong homophone", "他明天我", four, "他明天来",
           rejected(CorrectionRejection::homophoneRatio(0.75))},
          {"unknown Hanzi", "他明天猫", four, "他明天来",
           rejected(CorrectionRejection::homophoneRatio(0.75))},
      },
      CorrectionConfig::strict());
  EXPECT_EQ(CorrectionConfig::strict().allowedPunctuation, CorrectionConfig().allowedPunctuation);
  EXPECT_EQ(CorrectionConfig().allowedPunctuation.size(), 7U);
}

TEST(CorrectionRejectionTest, TextForms) {
  EXPECT_EQ(CorrectionRejection::of(Kind::empty).text(), "empty");
  EXPECT_EQ(CorrectionRejection::of(Kind::punctuationMoved).text(), "punctuationMoved");
  EXPECT_EQ(CorrectionRejection::lengthDelta(5, 3).text(), "lengthDelta(corrected: 5, syllables: 3)");
  EXPECT_EQ(CorrectionRejection::homophoneRatio(0.25).text(), "homophoneRatio(0.25)");
  EXPECT_EQ(CorrectionRejection::homophoneRatio(0.0).text(), "homophoneRatio(0.0)");
  // The ratio prints as the shortest decimal that reads back to the same double, and whole values
  // keep their .0.
  EXPECT_EQ(CorrectionRejection::homophoneRatio(2.0 / 3.0).text(),
            "homophoneRatio(0.6666666666666666)");
  EXPECT_EQ(CorrectionRejection::addedNonHanzi("。").text(), "addedNonHanzi(\"。\")");
}

}  // namespace
}  // namespace brevanto
