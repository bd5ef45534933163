#include "app/terminal/TerminalScreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/terminal/DisplayWidth.h"

namespace brevanto::terminal {
namespace {

using Rows = std::vector<std::string>;

std::vector<Candidate> words(const std::vector<std::string>& texts) {
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out.emplace_back(static_cast<std::int64_t>(i), texts[i], "wode", 2, std::nullopt, 0.0,
                     CandidateSource::base);
  }
  return out;
}

std::string trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

Rows trimmedRows(const Frame& frame) {
  Rows out;
  for (const std::string& row : frame.text) out.push_back(trimmed(row));
  return out;
}

TEST(DisplayWidthTest, WideCharactersTakeTwoColumns) {
  EXPECT_EQ(columns("wode"), 4U);
  EXPECT_EQ(columns("你好，"), 6U);
  EXPECT_EQ(columns("a\x1b"), 1U);
  EXPECT_EQ(columns("e\xCC\x81"), 1U);  // e and a combining accent
}

TEST(TerminalScreenTest, CommittedTextThenMarkedTextThenCandidatesThenStatus) {
  CandidateBarModel model(Slot1State::unavailable(), "我的",
                          words({"我的", "我", "我得", "握", "喔", "窝", "卧", "莴"}));
  ScreenContent content;
  content.document = "你好，";
  content.caret = content.document.size();
  content.marked = "wo'de";
  content.markedCursor = 3;
  content.candidates = &model;
  const Frame frame = composeScreen(content, 60, 7);
  EXPECT_EQ(trimmedRows(frame), (Rows{
                                    "你好，",
                                    "› wo'de",
                                    "0 我的",
                                    "1 我的  2 我  3 我得  4 握  5 喔  6 窝  ‹第 1/2 页›",
                                    "",
                                    "",
                                    trimmed(frame.text.back()),
                                }));
  EXPECT_EQ(frame.text.back().rfind(" 中文 │ Esc Esc 或 Ctrl-C：退出 │ Ctrl-T/F12：切换英文模式", 0),
            0U);
  // The caret sits in the marked text, after "wo'".
  EXPECT_EQ(frame.cursorRow, 1);
  EXPECT_EQ(frame.cursorColumn, 2 + 3);
  for (const std::string& row : frame.text) EXPECT_LE(columns(row), 60U) << row;
}

TEST(TerminalScreenTest, ThePageOfWordsIsLabelledAfterTheSentenceRows) {
  CandidateBarModel model(Slot1State::computing("我的"), "我的",
                          words({"我的", "我", "我得", "握", "喔", "窝", "卧", "莴"}), 0,
                          PolishRowState::computing(), CompletionRowState::disabled());
  model.page = 1;
  ScreenContent content;
  content.marked = "wo'de";
  content.markedCursor = 5;
  content.candidates = &model;
  const Rows rows = trimmedRows(composeScreen(content, 60, 8));
  EXPECT_EQ(Rows(rows.begin(), rows.begin() + 5), (Rows{
                                                      "",
                                                      "› wo'de",
                                                      "0 ⋯ 我的",
                                                      "1 ⋯ 润色中…",
                                                      "2 卧  3 莴  ‹第 2/2 页›",
                                                  }));
}

TEST(TerminalScreenTest, WithoutACompositionTheCaretIsInTheCommittedText) {
  ScreenContent content;
  content.document = "ab你好";
  content.caret = 2;
  content.englishMode = true;
  content.notice = "已切换到英文";
  const Frame frame = composeScreen(content, 40, 4);
  EXPECT_EQ(trimmedRows(frame)[0], "ab你好");
  EXPECT_EQ(trimmedRows(frame)[1], "");
  EXPECT_EQ(frame.cursorRow, 0);
  EXPECT_EQ(frame.cursorColumn, 2);
  EXPECT_EQ(frame.text.back().rfind(" 英文 · 已切换到英文 │", 0), 0U);
  EXPECT_EQ(columns(frame.text.back()), 40U);
}

TEST(TerminalScreenTest, LongTextWrapsAndKeepsItsLastLinesInView) {
  // Twelve Hanzi in eleven columns: five to a line; a wide character never
  // splits over the edge.
  const std::string text = "一二三四五六七八九十百千";
  ScreenContent content;
  content.document = text;
  content.caret = text.size();
  const Frame wide = composeScreen(content, 11, 6);
  EXPECT_EQ(trimmedRows(wide)[0], "一二三四五");
  EXPECT_EQ(trimmedRows(wide)[1], "六七八九十");
  EXPECT_EQ(trimmedRows(wide)[2], "百千");
  EXPECT_EQ(wide.cursorRow, 2);
  EXPECT_EQ(wide.cursorColumn, 4);

  // Only two rows left for the text: the last two lines, with the caret's.
  const Frame small = composeScreen(content, 11, 4);
  EXPECT_EQ(trimmedRows(small)[0], "六七八九十");
  EXPECT_EQ(trimmedRows(small)[1], "百千");
  EXPECT_EQ(small.cursorRow, 1);

  // A caret further up pulls its line into view.
  content.caret = 0;
  const Frame top = composeScreen(content, 11, 4);
  EXPECT_EQ(trimmedRows(top)[0], "一二三四五");
  EXPECT_EQ(top.cursorRow, 0);
  EXPECT_EQ(top.cursorColumn, 0);

  // Line breaks start new lines; the caret after one is at its start.
  content.document = "ab\ncd\n";
  content.caret = content.document.size();
  const Frame lines = composeScreen(content, 11, 6);
  const Rows shown = trimmedRows(lines);
  EXPECT_EQ(Rows(shown.begin(), shown.begin() + 3), (Rows{"ab", "cd", ""}));
  EXPECT_EQ(lines.cursorRow, 2);
  EXPECT_EQ(lines.cursorColumn, 0);
}

// The marked row of a composition wider than the screen.
std::string markedRow(const std::string& marked, std::int64_t cursor, int width, int* column) {
  ScreenContent content;
  content.marked = marked;
  content.markedCursor = cursor;
  const Frame frame = composeScreen(content, width, 3);
  *column = frame.cursorColumn;
  EXPECT_EQ(frame.cursorRow, 1);
  EXPECT_LE(columns(frame.text[1]), static_cast<std::size_t>(width)) << frame.text[1];
  return trimmed(frame.text[1]);
}

TEST(TerminalScreenTest, ALongCompositionScrollsToKeepTheCaretAndTheEndInView) {
  // 26 syllables "ab'ab'…'ab" (77 characters) in a row of 20 columns.
  std::string marked = "ab";
  for (int i = 1; i < 26; ++i) marked += "'ab";
  const auto end = static_cast<std::int64_t>(marked.size());
  int column = 0;
  // Caret at the end: the end is shown behind "…", and the caret after it.
  EXPECT_EQ(markedRow(marked, end, 20, &column), "› …b'ab'ab'ab'ab'ab");
  EXPECT_EQ(column, 19);
  // Caret near the start: the start is shown, cut at the right.
  EXPECT_EQ(markedRow(marked, 1, 20, &column), "› ab'ab'ab'ab'ab'ab…");
  EXPECT_EQ(column, 3);
  // Caret in the middle, away from the end: cut on both sides, caret inside.
  const std::string middle = markedRow(marked, 40, 20, &column);
  EXPECT_TRUE(middle.starts_with("› …")) << middle;
  EXPECT_TRUE(middle.ends_with("…")) << middle;
  EXPECT_GT(column, 3);
  EXPECT_LT(column, 19);
  // Wide characters scroll by whole characters.
  EXPECT_EQ(markedRow("你好，我的朋友们今天天气不错", 14, 16, &column), "› …今天天气不错");
  EXPECT_EQ(column, 15);
  // What fits is shown whole.
  EXPECT_EQ(markedRow("ni'hc", 5, 20, &column), "› ni'hc");
  EXPECT_EQ(column, 7);
}

TEST(TerminalScreenTest, ACutRowEndsInAnEllipsis) {
  CandidateBarModel model(Slot1State::unavailable(), "我的朋友们今天",
                          words({"我的", "我", "我得", "握", "喔", "窝", "卧", "莴"}));
  ScreenContent content;
  content.marked = "wo'de";
  content.candidates = &model;
  const Frame frame = composeScreen(content, 14, 6);
  const Rows rows = trimmedRows(frame);
  EXPECT_EQ(rows[2], "0 我的朋友们…");
  EXPECT_EQ(rows[3], "1 我的  2 我 …");
  EXPECT_TRUE(rows.back().ends_with("…")) << rows.back();
  for (const std::string& row : frame.text) EXPECT_LE(columns(row), 14U) << row;
  // A row that fits has no mark.
  EXPECT_EQ(trimmedRows(composeScreen(content, 80, 6))[2], "0 我的朋友们今天");
}

TEST(TerminalScreenTest, ATinyTerminalStillGetsEveryRowWithinItsSize) {
  CandidateBarModel model(Slot1State::unavailable(), "我的", words({"我的", "我"}));
  ScreenContent content;
  content.document = "你好";
  content.caret = content.document.size();
  content.marked = "wo'de";
  content.candidates = &model;
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {5, 2}, {8, 3}}) {
    const Frame frame = composeScreen(content, width, height);
    EXPECT_EQ(frame.text.size(), static_cast<std::size_t>(height));
    for (const std::string& row : frame.text) {
      EXPECT_LE(columns(row), static_cast<std::size_t>(width));
    }
    EXPECT_LT(frame.cursorRow, height);
    EXPECT_LT(frame.cursorColumn, width);
  }
}

}  // namespace
}  // namespace brevanto::terminal
