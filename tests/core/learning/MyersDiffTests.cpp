/*
 * Checks the character diff against worked examples, a plain reference version and a memory bound.
 * literalDiff searches forward, saving the reach array before each pass, then walks back from the
 * end through those copies to recover single edits and groups them into runs. The random test
 * demands the very same runs from MyersDiff::diff, not just an equally short script, so the way
 * ties are broken is fixed here too.
 */
#include "core/learning/MyersDiff.h"

#include <gtest/gtest.h>

#include <random>

namespace brevanto {
namespace {

using Kind = MyersDiff::Operation::Kind;

// Splits the text as the diff does, so eq("学生") is one run holding two characters.
MyersDiff::Operation run(Kind kind, std::string_view text) {
  return MyersDiff::Operation{kind, MyersDiff::characters(text)};
}
MyersDiff::Operation eq(std::string_view text) { return run(Kind::equal, text); }
MyersDiff::Operation ins(std::string_view text) { return run(Kind::insert, text); }
MyersDiff::Operation del(std::string_view text) { return run(Kind::delete_, text); }

using Runs = std::vector<MyersDiff::Operation>;

// The greedy algorithm as written down, with a whole copy of the reach
// array per pass: the reference the bounded trace must match exactly.
Runs literalDiff(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  std::vector<std::pair<Kind, std::string>> atoms;
  if (n == 0) {
    for (const auto& c : b) atoms.emplace_back(Kind::insert, c);
  } else if (m == 0) {
    for (const auto& c : a) atoms.emplace_back(Kind::delete_, c);
  } else {
    const int max = n + m;
    // Each slot holds the furthest x on a diagonal k = x - y, from -max to max, shifted by max.
    // The zeros matter: pass 0 reads the slot for k = 1 and so starts at x = 0.
    std::vector<int> v(static_cast<std::size_t>(2 * max + 1), 0);
    auto at = [&](std::vector<int>& vec, int k) -> int& { return vec[static_cast<std::size_t>(k + max)]; };
    std::vector<std::vector<int>> trace;
    bool done = false;
    for (int d = 0; d <= max && !done; ++d) {
      // Saved before the pass, so trace[d] holds the reach after d - 1 edits, which the walk back
      // needs to find where edit d began.
      trace.push_back(v);
      for (int k = -d; k <= d; k += 2) {
        // Coming from k + 1 is an insert and keeps x; coming from k - 1 is a delete and adds one.
        // Equal reaches take the delete. The walk back must use this same test, or it would leave
        // the path found here.
        int x = (k == -d || (k != d && at(v, k - 1) < at(v, k + 1))) ? at(v, k + 1) : at(v, k - 1) + 1;
        int y = x - k;
        // A step can put x or y past the end of its text, so the bounds are tested before the
        // characters.
        while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
          ++x;
          ++y;
        }
        at(v, k) = x;
        if (x >= n && y >= m) {
          done = true;
          break;
        }
      }
    }
    int x = n;
    int y = m;
    // The last pass has the number of edits as its index, and each turn of the loop undoes one of
    // them.
    for (int d = static_cast<int>(trace.size()) - 1; d >= 1; --d) {
      auto& copy = trace[static_cast<std::size_t>(d)];
      const int k = x - y;
      const int prevK = (k == -d || (k != d && at(copy, k - 1) < at(copy, k + 1))) ? k + 1 : k - 1;
      const int prevX = at(copy, prevK);
      const int prevY = prevX - prevK;
      // In the forward pass the matches came after the edit, so going backwards they are undone
      // first.
      while (x > prevX && y > prevY) {
        atoms.emplace_back(Kind::equal, a[static_cast<std::size_t>(x - 1)]);
        --x;
        --y;
      }
      if (x == prevX) {
        atoms.emplace_back(Kind::insert, b[static_cast<std::size_t>(y - 1)]);
      } else {
        atoms.emplace_back(Kind::delete_, a[static_cast<std::size_t>(x - 1)]);
      }
      x = prevX;
      y = prevY;
    }
    // What is left belongs to pass 0, the common start of both texts, where x equals y.
    while (x > 0 && y > 0) {
      atoms.emplace_back(Kind::equal, a[static_cast<std::size_t>(x - 1)]);
      --x;
      --y;
    }
    std::reverse(atoms.begin(), atoms.end());
  }
  Runs runs;
  for (auto& [kind, character] : atoms) {
    if (runs.empty() || runs.back().kind != kind) runs.push_back({kind, {}});
    runs.back().characters.push_back(character);
  }
  return runs;
}

TEST(MyersDiffTest, WorkedExamplesComeOutExactly) {
  struct Case {
    const char* old;
    const char* now;
    Runs runs;
  };
  // For ab to ba, pass 1 deletes a and matches b, reaching (2, 1); pass 2 inserts a and reaches
  // (2, 2).
  const Case cases[] = {
      {"我是学生", "我事学生", {eq("我"), del("是"), ins("事"), eq("学生")}},
      {"今天天气好", "今天天气很好", {eq("今天天气"), ins("很"), eq("好")}},
      {"他在家", "她在家里", {del("他"), ins("她"), eq("在家"), ins("里")}},
      {"abcd", "acbd", {eq("a"), del("b"), eq("c"), ins("b"), eq("d")}},
      {"ab", "ba", {del("a"), eq("b"), ins("a")}},
      {"", "", {}},
      {"", "新的", {ins("新的")}},
      {"旧的", "", {del("旧的")}},
      {"一样", "一样", {eq("一样")}},
  };
  for (const Case& c : cases) EXPECT_EQ(MyersDiff::diff(c.old, c.now), c.runs) << c.old << " → " << c.now;
}

TEST(MyersDiffTest, CharactersAreGraphemeClustersComparedCanonically) {
  // A thumbs-up with a skin tone is one character; é precomposed equals e + U+0301.
  const auto runs = MyersDiff::diff("a\U0001F44D\U0001F3FDb", "a\U0001F44Db");
  EXPECT_EQ(runs, (Runs{eq("a"), del("\U0001F44D\U0001F3FD"), ins("\U0001F44D"), eq("b")}));
  const auto accents = MyersDiff::diff("caf\u00E9", "cafe\u0301");
  ASSERT_EQ(accents.size(), 1u);
  EXPECT_EQ(accents[0].kind, Kind::equal);
  EXPECT_EQ(accents[0].text(), "caf\u00E9");  // equal runs hold the old text
  // Ill-formed UTF-8 reads as U+FFFD, never as a crash.
  EXPECT_EQ(MyersDiff::diff("a\xED\xA0", "a"), (Runs{eq("a"), del("\uFFFD\uFFFD")}));
}

TEST(MyersDiffTest, BoundedTraceMatchesTheLiteralAlgorithmOnRandomPairs) {
  std::mt19937 random(20240613);
  const std::vector<std::string> alphabet = {"a", "b", "c", "是", "事", "x"};
  for (int round = 0; round < 3000; ++round) {
    const int letters = 1 + static_cast<int>(random() % alphabet.size());
    // Mostly short texts, some long enough for many checkpoint blocks.
    const unsigned longest = round % 15 == 0 ? 300 : 40;
    auto text = [&] {
      std::vector<std::string> out(random() % longest);
      for (auto& c : out) c = alphabet[random() % static_cast<unsigned>(letters)];
      return out;
    };
    std::vector<std::string> a = text();
    std::vector<std::string> b;
    if (round % 3 == 0) {
      b = a;  // a light edit of a, the common case
      // At most three replacements; the empty check keeps the modulo from dividing by zero.
      for (int edits = static_cast<int>(random() % 4); edits > 0 && !b.empty(); --edits) {
        b[random() % b.size()] = alphabet[random() % alphabet.size()];
      }
    } else {
      b = text();
    }
    const Runs got = MyersDiff::diff(a, b);
    ASSERT_EQ(got, literalDiff(a, b)) << "round " << round;
    for (std::size_t i = 1; i < got.size(); ++i) ASSERT_NE(got[i].kind, got[i - 1].kind);
  }
}

TEST(MyersDiffTest, TraceMemoryStaysFarBelowTheWholeTrace) {
  std::string longText;
  std::string shortText;
  for (int i = 0; i < 4000; ++i) longText += static_cast<char>('a' + i % 7);
  for (int i = 0; i < 40; ++i) shortText += static_cast<char>('a' + (i * 3) % 5);
  MyersDiff::Stats stats;
  const Runs runs = MyersDiff::diff(longText, shortText, &stats);
  // Equal and insert runs together must spell the new text, so saving memory may not cost a
  // correct result.
  std::string rebuiltNew;
  for (const auto& r : runs) {
    if (r.kind != Kind::delete_) rebuiltNew += r.text();
  }
  EXPECT_EQ(rebuiltNew, shortText);
  // A full trace would keep 2 * (4000 + 40) + 1 = 8081 integers per pass. At 3961 passes that is
  // 32,008,841, and the peak must stay under a twentieth, about 1.6 million.
  const double whole = static_cast<double>(stats.passes) * (2.0 * 4040 + 1);
  // At least 4000 - 40 = 3960 deletions are needed, and pass 0 counts as well.
  EXPECT_GE(stats.passes, 3961u);
  EXPECT_LT(static_cast<double>(stats.peakTraceIntegers), whole / 20) << stats.peakTraceIntegers;
}

}  // namespace
}  // namespace brevanto
