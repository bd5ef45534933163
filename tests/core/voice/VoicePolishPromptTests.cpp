/*
 * Pins down what a polisher is sent and how its reply is read. The prompt tests compare the built
 * messages with fixed wording, partly from a golden file, and check the token budget. The
 * completion tests feed replies to VoicePolishCompletion::decode() and tell three outcomes apart:
 * trimmed text, a VoiceError with a reason, and a JSON exception for a body of the wrong shape.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/voice/VoicePolishCompletion.h"
#include "core/voice/VoicePolishPrompt.h"
#include "core/voice/VoiceTypes.h"

namespace brevanto {
namespace {

using nlohmann::json;

std::string instructionThenLexicon() {
  return std::string(VoicePolishPrompt::instruction()) + "\n" +
         "这个用户常用的词。识别结果里读音对得上但写错的，按这些改回来：\n";
}

// The messages a polisher sends, in order: system, the six examples, the
// transcript. The golden file was written out from the product's wording by
// hand, byte for byte.
TEST(VoicePolishPrompt, MessagesMatchTheGoldenSixShotPrompt) {
  std::ifstream in(std::filesystem::path(BREVANTO_TESTS_SOURCE_DIR) / "core" / "voice" / "golden" / "polish-messages.json");
  ASSERT_TRUE(in) << "golden file missing";
  const json golden = json::parse(in);

  // The lexicon holds an empty word and the context has white space around it, so the comparison
  // also covers dropping the one and trimming the other.
  const VoicePolishRequest request(1, "转写", {"Xcode", "", "MLX"}, "  你好\n");
  json messages = json::array();
  messages.push_back({{"role", "system"}, {"content", request.systemPrompt}});
  for (const VoicePolishShot& shot : request.shots) {
    messages.push_back({{"role", "user"}, {"content", shot.user}});
    messages.push_back({{"role", "assistant"}, {"content", shot.assistant}});
  }
  // One system message and six examples of two messages each: 1 + 6 x 2 = 13.
  ASSERT_EQ(messages.size(), 13u);
  for (std::size_t i = 0; i < golden.size(); ++i) {
    EXPECT_EQ(messages[i], golden[i]) << "message " << i;
  }
  EXPECT_EQ(messages.size(), golden.size());
  // The instruction has 18 newlines; the lexicon section adds two and the context section two
  // more.
  EXPECT_EQ(std::count(request.systemPrompt.begin(), request.systemPrompt.end(), '\n'), 18 + 4);
}

TEST(VoicePolishPrompt, LexiconSectionIsAlwaysThereContextOnlyWhenNotBlank) {
  EXPECT_EQ(VoicePolishPrompt::system({"Xcode", "", "MLX"}, ""), instructionThenLexicon() + "Xcode、MLX");
  EXPECT_EQ(VoicePolishPrompt::system({}, ""), instructionThenLexicon());
  // White space alone counts as no context, so that heading is left out, while the lexicon heading
  // stays even without words.
  EXPECT_EQ(VoicePolishPrompt::system({}, " \n\t\n "), instructionThenLexicon());
  EXPECT_EQ(VoicePolishPrompt::system({}, "  你好\n"),
            instructionThenLexicon() + "\n光标前已有的文字（只用来判断上下文和用词，不要重复它）：\n你好");
}

TEST(VoicePolishPrompt, TokenBudgetIsTwicePlusHeadroom) {
  EXPECT_EQ(VoicePolishPrompt::maxTokens(0), 64);
  // Twice the length plus 64: 37 gives 74 + 64 = 138.
  EXPECT_EQ(VoicePolishPrompt::maxTokens(37), 138);
}

std::string replyWith(const json& choice) { return json{{"choices", json::array({choice})}}.dump(); }

TEST(VoicePolishCompletion, DecodesTheFirstChoiceTrimmed) {
  EXPECT_EQ(VoicePolishCompletion::decode(replyWith({{"message", {{"role", "assistant"}, {"content", " 好的。\n"}}},
                                                      {"finish_reason", "stop"}})),
            "好的。");
  // A missing finish_reason and a null one are both taken as complete.
  EXPECT_EQ(VoicePolishCompletion::decode(replyWith({{"message", {{"content", "好的"}}}})), "好的");
  EXPECT_EQ(VoicePolishCompletion::decode(replyWith({{"message", {{"content", "好的"}}}, {"finish_reason", nullptr}})),
            "好的");
}

TEST(VoicePolishCompletion, EmptyAndIncompleteRepliesFailWithTheirReason) {
  struct Case {
    const char* what;
    std::string body;
    const char* reason;
  };
  // Empty content is looked at before finish_reason, so a reply that is both blank and cut by
  // length gives emptyContent. The finish reason is compared with case: "Stop" isn't "stop".
  const std::vector<Case> cases = {
      {"no choice", R"({"choices":[]})", "emptyContent"},
      {"blank content", replyWith({{"message", {{"content", "  \n"}}}, {"finish_reason", "stop"}}), "emptyContent"},
      {"no message", replyWith({{"finish_reason", "stop"}}), "emptyContent"},
      {"null content", replyWith({{"message", {{"content", nullptr}}}}), "emptyContent"},
      {"empty before incomplete", replyWith({{"message", {{"content", ""}}}, {"finish_reason", "length"}}),
       "emptyContent"},
      {"length", replyWith({{"message", {{"content", "好的"}}}, {"finish_reason", "length"}}), "incompletePolish"},
      {"Stop", replyWith({{"message", {{"content", "好的"}}}, {"finish_reason", "Stop"}}), "incompletePolish"},
  };
  for (const Case& c : cases) {
    try {
      VoicePolishCompletion::decode(c.body);
      ADD_FAILURE() << c.what << ": decoded";
    } catch (const VoiceError& error) {
      EXPECT_TRUE(error.is(VoiceError::Kind::backendFailed)) << c.what;
      EXPECT_EQ(error.reason(), c.reason) << c.what;
    }
  }
}

TEST(VoicePolishCompletion, MalformedBodiesFailWithTheDecoderError) {
  // An empty choices list is a readable reply with nothing in it and belongs to the test above. A
  // missing list or a value of the wrong type is a broken body.
  for (const char* body : {"", "not json", R"({"id":1})", R"({"choices":{}})", R"({"choices":[{"message":"x"}]})",
                           R"({"choices":[{"message":{"content":5}}]})"}) {
    EXPECT_THROW(VoicePolishCompletion::decode(body), json::exception) << body;
  }
}

}  // namespace
}  // namespace brevanto
