/*
 * Drives LearningDataModel over a scratch data folder: clearing the learned words through a
 * request and a confirmation, the sentence shown afterwards, the developer-only sources line and
 * the notices file. A clear ends asynchronously, so the tests look at the running state straight
 * after confirmClear() and at the outcome only after settle(). What is really stored is read
 * through a new UserDictStore on the same file, not through the model.
 */
#include "app/settings/LearningDataModel.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/learning/UserDictStore.h"
#include "tests/app/settings/SettingsTestSupport.h"

namespace brevanto::settings {
namespace {

using testing::StoredScratch;

// The base is built first and members follow in declaration order, so link must stay above model,
// which takes it. The callback holds this, so an instance must not be copied or moved.
struct LearningScratch : StoredScratch {
  DictionaryLink link{context};
  std::vector<std::filesystem::path> opened;
  LearningDataModel model{link, developerMode, dir.path() / "resources",
                          [this](const std::filesystem::path& file) {
                            opened.push_back(file);
                            return true;
                          }};
};

TEST(LearningDataModelTest, ClearingEmptiesTheDictionaryAfterTheConfirmation) {
  LearningScratch s;
  {
    // The inner block destroys this store before the model is asked to clear the same file.
    UserDictStore store(s.context.dataFolder / "userdict.sqlite");
    store.addWord("vsgo", "中国");
  }
  s.model.requestClear();
  EXPECT_TRUE(s.model.confirming());
  s.model.cancelClear();
  EXPECT_FALSE(s.model.confirming());
  EXPECT_EQ(UserDictStore(s.context.dataFolder / "userdict.sqlite").learnedWords().size(), 1U);

  s.model.requestClear();
  s.model.confirmClear();
  EXPECT_TRUE(s.model.isClearing());
  EXPECT_FALSE(s.model.clearEnabled());
  s.settle();
  EXPECT_FALSE(s.model.isClearing());
  EXPECT_EQ(s.model.clearResult(), "已清除。");
  EXPECT_TRUE(UserDictStore(s.context.dataFolder / "userdict.sqlite").learnedWords().empty());
  // An empty dictionary clears too.
  s.model.confirmClear();
  s.settle();
  EXPECT_EQ(s.model.clearResult(), "已清除。");
}

TEST(LearningDataModelTest, AFailedClearSaysSoWithTheDetailTakenAtTheTime) {
  LearningScratch s;
  // A directory where the database file belongs makes the clear fail.
  std::filesystem::create_directories(s.context.dataFolder / "userdict.sqlite");
  s.model.confirmClear();
  s.settle();
  EXPECT_EQ(s.model.clearResult(), "没能清除，再试一次。");
  s.developerMode.setOn(true);
  // The sentence was put together when the clear ended, so switching developer mode on does not
  // add the detail to it.
  EXPECT_EQ(s.model.clearResult(), "没能清除，再试一次。");
  s.model.confirmClear();
  EXPECT_FALSE(s.model.clearResult().has_value());  // gone as the clear starts
  s.settle();
  ASSERT_TRUE(s.model.clearResult().has_value());
  // rfind from position 0 can match only at the start, so this is a prefix test that leaves the
  // wording of the detail open.
  EXPECT_EQ(s.model.clearResult()->rfind("没能清除，再试一次。（", 0), 0U);
  s.developerMode.setOn(false);
  EXPECT_EQ(s.model.clearResult()->rfind("没能清除，再试一次。（", 0), 0U);
}

TEST(LearningDataModelTest, SourcesLineNoticesAndPrivacy) {
  LearningScratch s;
  EXPECT_FALSE(s.model.sourcesLine().has_value());
  s.developerMode.setOn(true);
  const auto line = s.model.sourcesLine();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->rfind("这一份装的是：lexicon.bin ", 0), 0U) << *line;

  // No notices file: the button does nothing.
  s.model.openThirdPartyNotices();
  EXPECT_TRUE(s.opened.empty());
  // Written under the resources folder given to the model. The model looks for it at each press,
  // so the second one finds it.
  s.dir.write("resources/THIRD-PARTY-NOTICES.txt", "notices");
  s.model.openThirdPartyNotices();
  ASSERT_EQ(s.opened.size(), 1U);
  EXPECT_EQ(s.opened[0].filename(), "THIRD-PARTY-NOTICES.txt");

  EXPECT_FALSE(s.model.privacyExpanded());
  EXPECT_EQ(LearningDataModel::privacyParagraphs().size(), 5U);
  EXPECT_EQ(LearningDataModel::privacyParagraphs()[2],
            "云端模型的候选和纠错都是模型生成的，可能有错，按不按由你。");
}

TEST(LearningDataModelTest, TheNoticesFileShipsWithTheResources) {
  const std::filesystem::path shipped =
      std::filesystem::path(BREVANTO_TESTS_SOURCE_DIR).parent_path() / "resources" /
      "THIRD-PARTY-NOTICES.txt";
  EXPECT_TRUE(std::filesystem::is_regular_file(shipped));
}

}  // namespace
}  // namespace brevanto::settings
