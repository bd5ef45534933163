/*
 * Checks the sheet that adds, edits and deletes a user's words, over a real dictionary file in a
 * scratch folder. Setting the text gives either a hint saying why it cannot be a word or a list of
 * key options with one selected. save() and remove() then work through the DictionaryLink, and
 * settle() runs the loop so that the answer arrives. A success goes to the callback that fills
 * outcomes, while a failure stays in the editor as a hint.
 */
#include "app/settings/WordEditorModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/learning/UserDictStore.h"
#include "tests/app/settings/SettingsTestSupport.h"

namespace brevanto::settings {
namespace {

using testing::StoredScratch;

struct EditorScratch : StoredScratch {
  DictionaryLink link{context};
  std::vector<std::optional<std::string>> outcomes;

  // The callback captures this scratch to record its result, so an editor must not outlive it; the
  // tests declare the scratch first.
  std::unique_ptr<WordEditorModel> open(
      std::optional<WordEditorModel::Word> original = std::nullopt) {
    return std::make_unique<WordEditorModel>(
        std::move(original), link, developerMode, WordKeying::shipped(),
        [this](std::optional<std::string> result) { outcomes.push_back(result); });
  }
  // Opens the file anew at each call, so the result is what was written and not what an editor
  // still holds.
  std::vector<UserDictStore::LearnedWord> stored() {
    return UserDictStore(context.dataFolder / "userdict.sqlite").learnedWords();
  }
};

TEST(WordEditorModelTest, EveryInputThatCannotBeAWordSaysWhy) {
  EditorScratch s;
  auto editor = s.open();
  EXPECT_EQ(editor->title(), "添加词");
  const std::string general = "中文词最多 6 个字；英文词只收字母，大小写按你写的保留。";
  struct Case {
    const char* text;
    std::string hint;
  };
  // The lengths sit just past the limits: seven Chinese characters against six, one letter against
  // two, and 21 letters against twenty. The é moves a text to the rules for Chinese words: "café"
  // has four characters and is refused for its first one, while "cafébar" has seven and meets the
  // length check before the character check.
  for (const Case& c : std::vector<Case>{
           {"", general},
           {"   ", general},
           {"一二三四五六七", "中文词最多 6 个字，不收句子。"},
           {"中国3", "「3」不能和汉字混在一个词里。"},
           {"中 国", "「 」不能和汉字混在一个词里。"},
           {"\xF0\xAA\x9B\x97", "查不到「\xF0\xAA\x9B\x97」的读音，加不进去。"},
           {"\uF900\uF901", "查不到「\uF900」的读音，加不进去。"},  // look-alike compatibility ideographs
           {"a", "英文词只收 2–20 个字母，不含空格、数字和符号。"},
           {"abcdefghijklmnopqrstu", "英文词只收 2–20 个字母，不含空格、数字和符号。"},
           {"v2ray", "英文词只收 2–20 个字母，不含空格、数字和符号。"},
           {"hello world", "英文词只收 2–20 个字母，不含空格、数字和符号。"},
           {"café", "「c」不能和汉字混在一个词里。"},
           {"cafébar", "中文词最多 6 个字，不收句子。"},
       }) {
    editor->setText(c.text);
    EXPECT_EQ(editor->hint(), c.hint) << c.text;
    EXPECT_EQ(editor->hintIsError(), c.hint != general) << c.text;
    EXPECT_FALSE(editor->saveEnabled()) << c.text;
    EXPECT_FALSE(editor->showsPicker()) << c.text;
  }
  // Return with nothing savable does nothing.
  editor->save();
  s.settle();
  EXPECT_TRUE(s.outcomes.empty());
}

TEST(WordEditorModelTest, AddsWordsUnderTheirKeys) {
  EditorScratch s;
  auto editor = s.open();
  editor->setText("六个汉字都行");
  EXPECT_TRUE(editor->saveEnabled());
  editor->setText("张三丰");
  ASSERT_EQ(editor->options().size(), 1U);
  EXPECT_FALSE(editor->showsPicker());
  // Each Chinese character takes two keys, so three characters give six. An English word is keyed
  // by its own letters in lower case, while the stored word keeps its capitals.
  EXPECT_EQ(editor->selectedKey(), "vhsjfg");
  editor->save();
  EXPECT_TRUE(editor->busy());
  EXPECT_FALSE(editor->saveEnabled());
  s.settle();
  ASSERT_EQ(s.outcomes.size(), 1U);
  EXPECT_EQ(s.outcomes[0], "已添加「张三丰」。");

  auto english = s.open();
  english->setText(" Jira ");
  ASSERT_EQ(english->options().size(), 1U);
  EXPECT_EQ(english->options()[0].keySeq, "jira");
  english->save();
  s.settle();
  EXPECT_EQ(s.outcomes.back(), "已添加「Jira」。");
  const auto words = s.stored();
  ASSERT_EQ(words.size(), 2U);
  for (const auto& word : words) {
    EXPECT_TRUE(word.isManual);
    EXPECT_GE(word.count, 2);
  }

  // A polyphone is stored under the reading picked.
  auto polyphone = s.open();
  polyphone->setText("重庆");
  ASSERT_EQ(polyphone->options().size(), 2U);
  polyphone->selectKey("vsqk");
  polyphone->save();
  s.settle();
  EXPECT_EQ(s.outcomes.back(), "已添加「重庆」。");
  const auto withPolyphone = s.stored();
  EXPECT_TRUE(std::any_of(withPolyphone.begin(), withPolyphone.end(),
                          [](const auto& word) { return word.keySeq == "vsqk" && word.word == "重庆"; }));

  // Many readings give at most 16 options, and a picker.
  auto many = s.open();
  // Readings multiply: with only two for each character, six characters would already give 2^6 =
  // 64 combinations, so the limit of 16 has to cut the list.
  many->setText("和和和和和和");
  EXPECT_LE(many->options().size(), 16U);
  EXPECT_TRUE(many->showsPicker());
}

TEST(WordEditorModelTest, EditingKeepsOneRowAndChangingTheReadingMovesIt) {
  EditorScratch s;
  {
    // The inner scope closes this store before stored() and the editor open the same file.
    UserDictStore store(s.context.dataFolder / "userdict.sqlite");
    store.addWord("vs", "重");
  }
  auto word = s.stored().front();
  auto editor = s.open(word);
  EXPECT_EQ(editor->title(), "编辑词");
  EXPECT_TRUE(editor->showsDelete());
  ASSERT_TRUE(editor->showsPicker());
  EXPECT_EQ(editor->text(), "重");
  // Unchanged: one row, counted once more, a "manual" event.
  const std::string current = editor->selectedKey();
  EXPECT_EQ(current, "vs");
  editor->save();
  s.settle();
  EXPECT_EQ(s.outcomes.back(), "已保存「重」。");
  auto words = s.stored();
  ASSERT_EQ(words.size(), 1U);
  EXPECT_EQ(words[0].count, word.count + 1);
  const auto events = UserDictStore(s.context.dataFolder / "userdict.sqlite").recentEvents(5);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].kind, "manual");
  EXPECT_EQ(events[0].spanBefore, "重");

  // Another reading: the new pair replaces the old one.
  auto again = s.open(words[0]);
  EXPECT_EQ(again->selectedKey(), current);
  std::string other;
  for (const auto& option : again->options()) {
    // Keeps the last option that differs from the current key. An empty result means there was
    // none, which the assert below catches before it could be selected.
    if (option.keySeq != current) other = option.keySeq;
  }
  ASSERT_FALSE(other.empty());
  again->selectKey(other);
  again->save();
  s.settle();
  words = s.stored();
  ASSERT_EQ(words.size(), 1U);
  EXPECT_EQ(words[0].keySeq, other);

  auto remove = s.open(words[0]);
  remove->remove();
  s.settle();
  EXPECT_EQ(s.outcomes.back(), "已删除「重」。");
  EXPECT_TRUE(s.stored().empty());
  remove->cancel();
  // The null value is itself a recorded outcome: cancel() does call the callback, but with no
  // message to show.
  EXPECT_EQ(s.outcomes.back(), std::nullopt);
}

TEST(WordEditorModelTest, AFailedSaveKeepsTheSheetOpenWithTheError) {
  EditorScratch s;
  // A folder takes the database's name, so the store cannot open it as a file and the save has to
  // fail.
  std::filesystem::create_directories(s.context.dataFolder / "userdict.sqlite");
  auto editor = s.open();
  editor->setText("张三丰");
  editor->save();
  s.settle();
  EXPECT_TRUE(s.outcomes.empty());
  EXPECT_TRUE(editor->hintIsError());
  EXPECT_EQ(editor->hint(), "没能保存，再试一次。");
  EXPECT_FALSE(editor->busy());
  s.developerMode.setOn(true);
  // The failed save left the text and its options in place, so the same editor can try again. With
  // developer mode on, the hint goes on with a bracketed detail, and only its fixed start is
  // compared.
  editor->save();
  s.settle();
  EXPECT_EQ(editor->hint().rfind("没能保存，再试一次。（", 0), 0U);
  // Typing again clears it once the text yields options.
  editor->setText("张三");
  EXPECT_FALSE(editor->hintIsError());
}

}  // namespace
}  // namespace brevanto::settings
