/*
 * Checks that bracket depth is measured on the raw text, and that the bounded parser turns text
 * which is too deep or malformed into a discarded value.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/JsonLimits.h"

namespace brevanto::platform {
namespace {

// nested(3) is "[[[]]]", valid JSON exactly three levels deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonLimits, CountsArraysAndObjectsOutsideStrings) {
  // The limit is inclusive. {"a":{"b":[1]}} opens two objects and an array, depth 3, and passes at
  // 3; an object in place of the 1 makes it 4 and fails.
  const struct {
    std::string text;
    std::size_t limit;
    bool within;
  } cases[] = {
      {nested(3), 3, true},
      {nested(4), 3, false},
      {R"({"a":{"b":[1]}})", 3, true},
      {R"({"a":{"b":[{}]}})", 3, false},
      {R"(["[[[[", "{{{{"])", 1, true},
      {R"(["\"[[[["])", 1, true},    // an escaped quote does not end the string
      {R"(["\\", [[]]])", 1, false},  // an escaped backslash does
      {"]]]][[", 2, true},             // stray closers do not lend depth
      {std::string(40'000, '['), kMaxJsonNesting, false},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonNestingWithin(c.text, c.limit), c.within) << c.text;
}

TEST(JsonLimits, ADocumentTooDeepParsesAsDiscarded) {
  // The outermost array holds one inner array, hence size 1.
  EXPECT_EQ(parseBoundedJson<nlohmann::json>(nested(kMaxJsonNesting)).size(), 1u);
  EXPECT_TRUE(parseBoundedJson<nlohmann::json>(nested(kMaxJsonNesting + 1)).is_discarded());
  EXPECT_TRUE(parseBoundedJson<nlohmann::ordered_json>(std::string(4 << 20, '[')).is_discarded());
  EXPECT_TRUE(parseBoundedJson<nlohmann::json>("{").is_discarded());
}

}  // namespace
}  // namespace brevanto::platform
