/*
 * Exercises the editor for one polish style: its name, its prompt, its example pairs and what
 * save() hands over. Editor wraps the model with two callbacks, one that keeps the saved style and
 * one that records each reset request and answers with resetAnswer. Input is repaired on saving,
 * so the tests read the repaired style from saved. The example pairs also decide how long a
 * rewrite may be, which shows in the hint and in the saved style.
 */
#include "app/settings/PolishStyleEditorModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/llm/CharacterText.h"

namespace brevanto::settings {
namespace {

PolishStyle userStyle(std::vector<PolishStyle::Shot> shots = {}) {
  return PolishStyle::custom("id-1", "随意", "说得轻松些", std::move(shots));
}

// The callbacks write to the members above model, so those are declared first and exist before it.
// They hold this, so an Editor must stay where it was built.
struct Editor {
  std::optional<PolishStyle> saved;
  std::vector<std::string> resets;
  // Empty unless a test fills it, which tells the model that nothing was restored.
  std::optional<PolishStyle> resetAnswer;
  PolishStyleEditorModel model;

  explicit Editor(PolishStyle style)
      : model(
            std::move(style), [this](const PolishStyle& s) { saved = s; },
            [this](std::string_view id) {
              resets.emplace_back(id);
              return resetAnswer;
            }) {}
};

TEST(PolishStyleEditorModelTest, TheHintFollowsTheCompleteExamplePairs) {
  const std::string prefix = "改写长度按示例推算：20 字的句子最长接受 ";
  struct Case {
    const char* source;
    const char* rewritten;
    std::int64_t limit;
  };
  // A pair with one side missing counts as no pair, so the first two cases share the limit 66.
  // Equal lengths give 20 × 1.5 + 16 = 46, and a rewrite of eight characters for four raises the
  // limit to 76.
  for (const Case& c :
       {Case{"", "", 66}, Case{"只有原句", "", 66}, Case{"今天下雨", "今日有雨", 46},
        Case{"今天下雨", "今天外面在下雨哦", 76}}) {
    Editor editor(userStyle());
    editor.model.addPair();
    editor.model.setSource(0, c.source);
    editor.model.setRewritten(0, c.rewritten);
    EXPECT_EQ(editor.model.bandHint(),
              prefix + std::to_string(c.limit) +
                  " 字，超出的会被拒绝，这一行显示「无」。写得越放得开的示例，允许的改写就越长；短"
                  "没有下限，改写成几个表情也可以。")
        << c.source << " → " << c.rewritten;
  }
}

TEST(PolishStyleEditorModelTest, ThePromptIsCutAtFiveHundredCharactersNotBytes) {
  Editor editor(userStyle());
  // Emoji with modifiers and joiners, and letters with combining marks, are
  // one character each.
  std::string pasted;
  const std::vector<std::string> pieces{"👍🏽", "👨‍👩‍👧", "e\u0301", "字", "a"};
  // 800 characters in a repeating cycle of five, well over the limit, so the cut falls inside the
  // pasted text.
  for (int i = 0; i < 800; ++i) pasted += pieces[static_cast<std::size_t>(i) % pieces.size()];
  editor.model.setSystemPrompt(pasted);
  EXPECT_EQ(chartext::count(editor.model.systemPrompt()), 500U);
  EXPECT_EQ(editor.model.systemPrompt(), std::string(chartext::prefix(pasted, 500)));
  EXPECT_EQ(editor.model.promptCounter(), "更短的设定更稳定（500/500 字）。");
  // The last character kept has index 499, and 499 % 5 is 4, the place of "a" in the cycle. A cut
  // by bytes or code points would end elsewhere.
  EXPECT_EQ(editor.model.systemPrompt().substr(editor.model.systemPrompt().size() - 1), "a");
}

TEST(PolishStyleEditorModelTest, AtMostSixPairsAreAddedAndSaved) {
  std::vector<PolishStyle::Shot> shots;
  for (int i = 0; i < 8; ++i)
    shots.push_back(PolishStyle::shot("原" + std::to_string(i), "改" + std::to_string(i)));
  Editor editor(userStyle(shots));
  // A stored style with more than six opens with all of them.
  EXPECT_EQ(editor.model.pairs().size(), 8U);
  EXPECT_FALSE(editor.model.addPairEnabled());
  editor.model.setRewritten(0, "  ");  // incomplete: dropped
  editor.model.save();
  ASSERT_TRUE(editor.saved.has_value());
  // Incomplete pairs are dropped before the limit applies: eight less the blank one leaves seven,
  // and the first six of those are kept, numbers 1 to 6.
  ASSERT_EQ(editor.saved->shots.size(), 6U);
  EXPECT_EQ(editor.saved->shots.front(), PolishStyle::shot("原1", "改1"));
  EXPECT_EQ(editor.saved->shots.back(), PolishStyle::shot("原6", "改6"));

  Editor six(userStyle(std::vector<PolishStyle::Shot>(shots.begin(), shots.begin() + 6)));
  // Six is already the limit, so adding is off; removing one pair leaves five and allows it again.
  EXPECT_FALSE(six.model.addPairEnabled());
  six.model.removePair(2);
  EXPECT_TRUE(six.model.addPairEnabled());
  EXPECT_EQ(six.model.pairsNote(),
            "最多 6 组；示例里出现的表情符号，就是这个风格被允许使用的表情。");
}

TEST(PolishStyleEditorModelTest, SavingRepairsTheInputAndKeepsTheIdentity) {
  Editor editor(PolishStyle::professional());
  EXPECT_EQ(editor.model.title(), "编辑内置风格");
  EXPECT_TRUE(editor.model.showsReset());
  // A blank name is not saved; the style keeps the name it had when the editor opened.
  editor.model.setName("   ");
  // The prompt is the exception to trimming: the spaces at both ends are saved as typed.
  editor.model.setSystemPrompt("  留着两头的空格  ");
  while (!editor.model.pairs().empty()) editor.model.removePair(0);
  editor.model.addPair();
  // Both sides of a pair lose their outer whitespace before the source is wrapped in its labels,
  // so the stored example has no stray spaces or line breaks.
  editor.model.setSource(0, "  今天下雨  ");
  editor.model.setRewritten(0, "\n今日有雨\n");
  editor.model.save();
  ASSERT_TRUE(editor.saved.has_value());
  EXPECT_EQ(editor.saved->id, PolishStyle::professional().id);
  EXPECT_TRUE(editor.saved->isPreset);
  EXPECT_EQ(editor.saved->name, PolishStyle::professional().name);
  EXPECT_EQ(editor.saved->systemPrompt, "  留着两头的空格  ");
  ASSERT_EQ(editor.saved->shots.size(), 1U);
  EXPECT_EQ(editor.saved->shots[0].user, "原句:今天下雨\n改写:");
  EXPECT_EQ(editor.saved->shots[0].assistant, "今日有雨");
  // Worked out from the single pair that is saved, the same four-to-four pair that gives the hint
  // its limit of 46.
  EXPECT_DOUBLE_EQ(editor.saved->lengthMaxFactor, 1.5);
  EXPECT_EQ(editor.saved->lengthSlack, 16);

  // Restore: closes only when the section restored something.
  EXPECT_FALSE(editor.model.restore());
  editor.resetAnswer = PolishStyle::professional();
  EXPECT_TRUE(editor.model.restore());
  // Both calls reached the callback with the style's id; the first merely got no style back.
  EXPECT_EQ(editor.resets, (std::vector<std::string>{"professional", "professional"}));

  Editor user(userStyle());
  EXPECT_EQ(user.model.title(), "编辑风格");
  EXPECT_FALSE(user.model.showsReset());
  user.model.save();
  EXPECT_TRUE(user.saved->shots.empty());
  // With no examples the factor is 2.5, which matches the hint's limit without pairs: 20 × 2.5 +
  // 16 = 66.
  EXPECT_DOUBLE_EQ(user.saved->lengthMaxFactor, 2.5);
}

}  // namespace
}  // namespace brevanto::settings
