/*
 * Pins the JSON records exchanged with a chat endpoint and a ranking endpoint. Requests are
 * compared as exact text, because key order and number format are part of what encode promises
 * here. Responses follow one pattern: unknown keys are ignored and absent optional values are
 * tolerated, while malformed JSON gives an empty optional. Error bodies are read more leniently
 * than replies, so that a usable message can be saved from an odd one.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/llm/remote/ChatCompletionRecords.h"

namespace brevanto::remote {
namespace {

TEST(ChatCompletionRequest, EncodesTheSixKeysAndLeavesOutAnAbsentEffort) {
  ChatCompletionRequest request{"qwen", {{"system", "规则"}, {"user", "问"}}, 0, 1032, false, "none"};
  const std::string json = *request.encode();
  // Keys come out in alphabetical order, not in the order of the struct's fields. Temperature is a
  // floating-point value, so 0 is written as 0.0.
  EXPECT_EQ(json,
            R"({"max_tokens":1032,"messages":[{"content":"规则","role":"system"},{"content":"问","role":"user"}],)"
            R"("model":"qwen","reasoning_effort":"none","stream":false,"temperature":0.0})");
  EXPECT_EQ(ChatCompletionRequest::decode(json), request);
  request.reasoningEffort.reset();
  EXPECT_EQ(request.encode()->find("reasoning_effort"), std::string::npos);
  EXPECT_EQ(ChatCompletionRequest::decode(*request.encode()), request);
  // The byte 0xFF cannot occur in UTF-8, so there is no valid JSON for this model name and encode
  // reports that with nullopt instead of throwing.
  request.model = std::string("\xff", 1);
  EXPECT_EQ(request.encode(), std::nullopt);
}

TEST(ChatCompletionResponse, DecodingAndTheFirstChoice) {
  // Two failures are kept apart: a body that does not decode, and one that decodes but offers no
  // text.
  struct Case {
    std::string_view body;
    bool decodes;
    std::optional<std::string_view> content;
  };
  // Missing or null values and an empty list still decode, whereas a value of the wrong type
  // spoils the whole body. Only the first choice is used, its text is trimmed, and text made of
  // white space alone counts as none.
  const Case cases[] = {
      {R"({"choices":[{"message":{"role":"assistant","content":"  他明天来我家吃饭\n"}}]})", true, "他明天来我家吃饭"},
      {R"({"choices":[{"message":{"content":"1"}},{"message":{"content":"2"}}]})", true, "1"},
      {R"({})", true, std::nullopt},
      {R"({"choices":[]})", true, std::nullopt},
      {R"({"choices":null})", true, std::nullopt},
      {R"({"choices":[{}]})", true, std::nullopt},
      {R"({"choices":[{"message":{"content":null}}]})", true, std::nullopt},
      {R"({"choices":[{"message":{"content":" \n\t "}}]})", true, std::nullopt},
      {R"({"choices":[{"message":{"content":"x"}}],"usage":{"total_tokens":3},"id":7})", true, "x"},
      {R"({"choices":[{"message":{"content":[{"type":"text","text":"x"}]}}]})", false, std::nullopt},
      {R"({"choices":{"message":{"content":"x"}}})", false, std::nullopt},
      {R"({"choices":[{"message":"x"}]})", false, std::nullopt},
      {R"([1])", false, std::nullopt},
      {"not json", false, std::nullopt},
      {"{\"choices\":[{\"message\":{\"content\":\"\xff\"}}]}", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto response = ChatCompletionResponse::decode(c.body);
    // Checked first and fatally, so content is compared only where the decode result was the
    // expected one.
    ASSERT_EQ(response.has_value(), c.decodes) << c.body;
    if (response) {
      EXPECT_EQ(response->content(), c.content) << c.body;
    }
  }
}

TEST(ChatCompletionResponse, AReplyNestedPastTheLimitIsRefusedUnparsed) {
  const std::string good = R"({"choices":[{"message":{"content":"hi"}}],"extra":)";
  // The prefix leaves its object open, so each tail has to add the closing brace. Two nested
  // arrays are well within the limit.
  EXPECT_TRUE(ChatCompletionResponse::decode(good + "[[1]]}"));
  // Valid JSON, but nested far deeper than any reply: not built in memory.
  EXPECT_FALSE(ChatCompletionResponse::decode(good + std::string(100, '[') + std::string(100, ']') + "}"));
  // Over four million open brackets. They never close, so the text is invalid anyway; what matters
  // is that decode returns an empty result for such depth.
  EXPECT_FALSE(ChatCompletionResponse::decode(std::string(4 << 20, '[')));
  EXPECT_FALSE(ChatCompletionErrorBody::decode(std::string(200'000, '{')));
}

TEST(ChatCompletionErrorBody, DecodingRulesAndDerivedValues) {
  EXPECT_EQ(ChatCompletionErrorBody::decode("[]"), std::nullopt);
  EXPECT_EQ(ChatCompletionErrorBody::decode("<html>"), std::nullopt);
  EXPECT_EQ(ChatCompletionErrorBody::decode("{}"), ChatCompletionErrorBody{});
  // An error value of an unusable type is dropped and the body still decodes, unlike a top level
  // that is not an object, which gives nullopt. A plain string becomes the message.
  EXPECT_EQ(ChatCompletionErrorBody::decode(R"({"error":3})"), ChatCompletionErrorBody{});
  EXPECT_EQ(ChatCompletionErrorBody::decode(R"({"error":"quota exceeded"})"),
            (ChatCompletionErrorBody{"quota exceeded", std::nullopt, std::nullopt}));
  const auto numeric = ChatCompletionErrorBody::decode(R"({"error":{"message":"m","type":"t","code":429}})");
  // A numeric code is left out, while the message and type beside it are kept.
  EXPECT_EQ(numeric, (ChatCompletionErrorBody{"m", "t", std::nullopt}));

  const std::string longMessage(250, 'x');
  const auto body = ChatCompletionErrorBody::decode(R"({"error":{"message":"  )" + longMessage + R"(  "}})");
  // Trimming comes before the cut. If the two leading spaces counted, only 198 of the 250 letters
  // would remain ahead of the ellipsis.
  EXPECT_EQ(body->displayMessage(), std::string(200, 'x') + "…");
  EXPECT_EQ((ChatCompletionErrorBody{" \n", std::nullopt, std::nullopt}.displayMessage()), std::nullopt);
  // The marker may stand in either type or code, as servers differ in where they put it.
  EXPECT_TRUE(ChatCompletionErrorBody::decode(R"({"error":{"type":"model_not_found"}})")->isModelNotFound());
  EXPECT_TRUE(ChatCompletionErrorBody::decode(R"({"error":{"code":"model_not_found"}})")->isModelNotFound());
  EXPECT_FALSE(numeric->isModelNotFound());
}

TEST(RuvoRankRecords, RequestKeysAndResponseDecoding) {
  const RuvoRankRequest request{"前文", "", "ta men", {"他们", "她们"}};
  EXPECT_EQ(*request.encode(), R"({"candidates":["他们","她们"],"following":"","pinyin":"ta men","preceding":"前文"})");
  EXPECT_EQ(RuvoRankResponse::decode(R"({"index":1,"probabilities":[0.2,0.8],"confidence":0.7})"),
            (RuvoRankResponse{1, std::vector<double>{0.2, 0.8}, 0.7}));
  // A null list is the same as a missing one, and only the index is required.
  EXPECT_EQ(RuvoRankResponse::decode(R"({"index":0,"probabilities":null})"), (RuvoRankResponse{0, std::nullopt, std::nullopt}));
  // The index has to be a whole number that fits: text, a fraction and a value beyond 64 bits are
  // all refused. An optional field of the wrong type also rejects the record, so it is not quietly
  // dropped.
  for (const std::string_view bad : {R"({})", R"({"index":"1"})", R"({"index":1.5})", R"({"index":99999999999999999999})",
                                     R"({"index":1,"probabilities":["a"]})", R"({"index":1,"confidence":"high"})"}) {
    EXPECT_EQ(RuvoRankResponse::decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace brevanto::remote
