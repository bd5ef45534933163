/*
 * Checks how the input page's three switches are read, shown and stored, with a scratch defaults
 * store and no engine started by the tests. The model keeps its rows as a snapshot: a flip through
 * it updates row and store together, while a write from elsewhere waits for appeared().
 */
#include "app/settings/InputPageModel.h"

#include <gtest/gtest.h>

#include "tests/app/settings/SettingsTestSupport.h"

namespace brevanto::settings {
namespace {

using testing::StoredScratch;

TEST(InputPageModelTest, MissingOrNonBooleanValuesShowTheDefaults) {
  struct Case {
    const char* stored;  // nullptr: missing
    bool bracket, completion, polish;
  };
  // A text value must act like a missing one: bracket paging falls back to off, completion and
  // polish to on. Each case gets a fresh scratch so no stored value carries over.
  for (const Case& c : {Case{nullptr, false, true, true}, Case{"text", false, true, true}}) {
    StoredScratch scratch;
    if (c.stored != nullptr) {
      scratch.defaults.setString("BrevantoBracketPaging", c.stored);
      scratch.defaults.setString("BrevantoCompletionEnabled", c.stored);
      scratch.defaults.setString("BrevantoPolishEnabled", c.stored);
    }
    InputLink link(scratch.context);
    InputPageModel model(link);
    EXPECT_EQ(model.rows()[InputPageModel::bracketPaging].on, c.bracket);
    EXPECT_EQ(model.rows()[InputPageModel::completion].on, c.completion);
    EXPECT_EQ(model.rows()[InputPageModel::polish].on, c.polish);
  }
}

TEST(InputPageModelTest, RowsCarryTheTextsAndFlipsAreStoredAtOnce) {
  StoredScratch scratch;
  InputLink link(scratch.context);
  InputPageModel model(link);
  EXPECT_EQ(model.rows()[0].title, "[ ] 翻页");
  EXPECT_EQ(model.rows()[1].caption,
            "打够 4 个汉字，候选里就多一行「续写」；猜不出来时这一行写「无」。");
  EXPECT_EQ(model.rows()[2].caption,
            "一句话打够 6 个汉字，候选里就多一行「润色」；不选它就不会改你打的字。");

  int changes = 0;
  model.onChange = [&] { ++changes; };
  model.setSwitch(InputPageModel::completion, false);
  model.setSwitch(InputPageModel::bracketPaging, true);
  // Two flips, two notifications: onChange fires once per setSwitch() call.
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(model.rows()[InputPageModel::completion].on);
  EXPECT_EQ(scratch.storedDefaults().boolean("BrevantoCompletionEnabled"), false);
  EXPECT_EQ(scratch.storedDefaults().boolean("BrevantoBracketPaging"), true);

  // Another process's write shows the next time the page appears.
  scratch.storedDefaults().setBoolean("BrevantoPolishEnabled", false);
  // Still on although the store already says off, which proves that rows() does not reread the
  // store.
  EXPECT_TRUE(model.rows()[InputPageModel::polish].on);
  model.appeared();
  EXPECT_FALSE(model.rows()[InputPageModel::polish].on);
}

}  // namespace
}  // namespace brevanto::settings
