/*
 * Exercises the dictionary page over a real SQLite user dictionary in a scratch folder, with no
 * engine running. A test writes words or events through its own store, shows the page, and lets
 * the loop settle so that the link's read reaches the page. Filter, search and selection then work
 * at once on the loaded words, while deletions go back to the file and need another settle.
 * Developer mode adds the learning events and the error details.
 */
#include "app/settings/DictionaryPageModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/learning/UserDictStore.h"
#include "tests/app/settings/SettingsTestSupport.h"

namespace brevanto::settings {
namespace {

using testing::StoredScratch;

// A user dictionary file with words learned by use (count) and by hand, and
// the page over it with no engine running.
struct DictionaryScratch : StoredScratch {
  // Each reading moves the clock on by one second, so no two writes share a time and the
  // most-recent-first order is fixed. It is declared before the store, whose callback reads it.
  std::int64_t clock = 1'700'000'000;
  UserDictStore store{context.dataFolder / "userdict.sqlite", [this] { return ++clock; }};
  // Members are built in this order and destroyed in reverse, so the link outlives the page that
  // uses it.
  DictionaryLink link{context};
  DictionaryPageModel page{link, developerMode};

  void learn(const std::string& keys, const std::string& word, int times) {
    // Each round counts as one more use. The tests rely on two uses being enough for a word to be
    // listed and one being too few.
    for (int i = 0; i < times; ++i) store.recordKnownWordReuse(keys, word);
  }
  std::vector<std::string> shownWords() const {
    std::vector<std::string> words;
    for (const auto& word : page.shown()) words.push_back(word.word);
    return words;
  }
  void show() {
    // Showing the page only starts the read; without settling, the tests would look at the old
    // list.
    page.appeared();
    settle();
  }
};

TEST(DictionaryPageModelTest, FiltersAndSearchOverMixedHanziAndLatin) {
  DictionaryScratch s;
  // JIRA and the jira added below share their keys but stay separate entries, since words are told
  // apart by case.
  s.learn("jira", "JIRA", 2);
  s.learn("vsgo", "中国", 3);
  s.learn("ykyu", "英语", 1);  // learned once: never shown
  s.store.addWord("jira", "jira");
  // Adding the word by hand makes it visible in spite of its single use, and it then counts as
  // manual.
  s.store.addWord("ykyu", "英语");
  s.show();
  // Most recently used first, never re-sorted.
  EXPECT_EQ(s.shownWords(), (std::vector<std::string>{"英语", "jira", "中国", "JIRA"}));

  struct Case {
    DictionaryPageModel::Filter filter;
    const char* search;
    std::vector<std::string> shown;
  };
  using F = DictionaryPageModel::Filter;
  for (const Case& c : std::vector<Case>{
           {F::automatic, "", {"中国", "JIRA"}},
           {F::manual, "", {"英语", "jira"}},
           {F::all, "Jira", {"jira", "JIRA"}},
           {F::all, "  ji\t", {"jira", "JIRA"}},
           {F::all, "vsgo", {}},  // the keys are not searched
           {F::all, "国", {"中国"}},
           {F::manual, "JI", {"jira"}},
       }) {
    // Filter and search both persist on the page, so every case sets the two of them. The search
    // ignores case and surrounding white space: two spaces, ji and a tab match jira and JIRA.
    s.page.setFilter(c.filter);
    s.page.setSearch(c.search);
    EXPECT_EQ(s.shownWords(), c.shown) << c.search;
  }
}

TEST(DictionaryPageModelTest, EmptyTextsAndImages) {
  DictionaryScratch s;
  // One use leaves a word in the store but not on the page, so the empty texts apply.
  s.learn("ykyu", "英语", 1);
  s.show();
  EXPECT_TRUE(s.page.shown().empty());
  EXPECT_FALSE(s.page.selectEnabled());
  EXPECT_EQ(s.page.emptyText(), "还没有词。\n常用的词会自动出现在这里，也可以点「添加」手动加。");
  EXPECT_EQ(s.page.emptyImage(), "sparkles");
  s.page.setFilter(DictionaryPageModel::Filter::manual);
  EXPECT_EQ(s.page.emptyText(), "还没有手动添加的词。\n点「添加」把人名、术语或英文词加进来。");
  EXPECT_EQ(s.page.emptyImage(), "pencil");
  // A search text outranks the filter's own empty text. It is quoted exactly as typed, spaces
  // included, although matching ignores them.
  s.page.setSearch(" 英语 ");
  EXPECT_EQ(s.page.emptyText(), "没有找到「 英语 」。");
  s.page.setFilter(DictionaryPageModel::Filter::automatic);
  EXPECT_EQ(s.page.emptyText(), "没有找到「 英语 」。");
}

TEST(DictionaryPageModelTest, SelectionModeDeletesHiddenSelectedWordsToo) {
  DictionaryScratch s;
  s.learn("vsgo", "中国", 2);
  s.learn("uiui", "试试", 2);
  s.store.addWord("jira", "Jira");
  s.show();
  s.page.startSelecting();
  EXPECT_EQ(s.page.selectAllTitle(), "全选");
  s.page.toggleSelectAll();
  EXPECT_EQ(s.page.selectAllTitle(), "全不选");
  EXPECT_EQ(s.page.deleteTitle(), "删除 3 个");
  s.page.toggleSelectAll();
  EXPECT_TRUE(s.page.selection().empty());
  // With nothing selected the count is dropped and the button is disabled.
  EXPECT_EQ(s.page.deleteTitle(), "删除");
  EXPECT_FALSE(s.page.deleteEnabled());

  // Two learned words selected, then hidden by the manual filter.
  for (const auto& word : s.page.shown()) {
    // While selecting, a click toggles the word instead of opening the editor.
    if (!word.isManual) s.page.clickChip(word);
  }
  s.page.setFilter(DictionaryPageModel::Filter::manual);
  // This title looks only at the shown words, and Jira is not selected. The confirmation counts
  // the whole selection, hidden words included, hence 2.
  EXPECT_EQ(s.page.selectAllTitle(), "全选");
  EXPECT_EQ(s.page.confirmTitle(), "删除选中的 2 个词？");
  // Only asks; nothing is deleted until confirmDeletion().
  s.page.requestDelete();
  EXPECT_TRUE(s.page.confirmingDelete());
  s.page.confirmDeletion();
  s.settle();
  EXPECT_FALSE(s.page.selecting());
  EXPECT_TRUE(s.page.selection().empty());
  EXPECT_EQ(s.page.status(), "已删除 2 个词。");
  s.page.setFilter(DictionaryPageModel::Filter::all);
  EXPECT_EQ(s.shownWords(), (std::vector<std::string>{"Jira"}));
  // Read through the test's own store, which shows that the words left the file and not just the
  // page.
  EXPECT_EQ(s.store.learnedWords().size(), 1U);

  // The context menu deletes at once.
  s.page.deleteChip(s.page.shown().front());
  s.settle();
  EXPECT_EQ(s.page.status(), "已删除「Jira」。");
  EXPECT_TRUE(s.store.learnedWords().empty());
}

TEST(DictionaryPageModelTest, TheEditorsOpeningsAndOutcomes) {
  DictionaryScratch s;
  s.learn("vsgo", "中国", 2);
  s.show();
  s.page.add();
  ASSERT_TRUE(s.page.editing().has_value());
  EXPECT_FALSE(s.page.editing()->original.has_value());
  // Kept to show that each opening gets a new id, by which two openings can be told apart.
  const auto first = s.page.editing()->id;
  s.page.editorDone("已添加「张三」。");
  s.settle();
  EXPECT_EQ(s.page.status(), "已添加「张三」。");
  s.page.clickChip(s.page.shown().front());
  ASSERT_TRUE(s.page.editing().has_value());
  EXPECT_NE(s.page.editing()->id, first);
  EXPECT_EQ(s.page.editing()->original->word, "中国");
  // Cancelling keeps the status line and still reloads.
  s.learn("uiui", "试试", 2);
  s.page.editorDone(std::nullopt);
  s.settle();
  EXPECT_EQ(s.page.status(), "已添加「张三」。");
  EXPECT_EQ(s.page.shown().size(), 2U);
  // Showing the page again clears it.
  s.show();
  EXPECT_FALSE(s.page.status().has_value());
  // The context menu's "选择" enters selection mode with the chip selected.
  s.page.selectChip(s.page.shown().back());
  EXPECT_TRUE(s.page.selecting());
  EXPECT_EQ(s.page.selection().size(), 1U);
}

TEST(DictionaryPageModelTest, DeveloperModeShowsTheEventsWithTheirLabels) {
  DictionaryScratch s;
  s.store.recordEvent(LearningEventKind::manual, std::nullopt, std::nullopt, std::string("张三"));
  s.store.recordEvent(LearningEventKind::correction, std::string("com.example.mail"),
                      std::string("是是"), std::string("试试"));
  s.show();
  EXPECT_TRUE(s.page.events().empty());  // not fetched outside developer mode
  s.developerMode.setOn(true);
  EXPECT_TRUE(s.page.showsEvents());
  // The events are fetched when the page is shown, so it is shown again after the mode is switched
  // on.
  s.show();
  const auto rows = s.page.eventRows();
  ASSERT_EQ(rows.size(), 2U);
  // Newest first: the correction was recorded after the manual word.
  EXPECT_EQ(rows[0].kind, "同音改正");
  // Only the part after the last dot is shown, so com.example.mail becomes mail. The checks at the
  // end cover a name without dots and one with nothing after the last dot; both stay whole.
  EXPECT_EQ(rows[0].app, "mail");
  EXPECT_EQ(rows[0].before, "是是");
  EXPECT_EQ(rows[1].kind, "手动添加");
  EXPECT_EQ(rows[1].app, "");

  for (const auto& [kind, label] :
       std::vector<std::pair<std::string, std::string>>{{"oov", "新词"},
                                                        {"rejected", "已忽略"},
                                                        {"sessionEnd", "会话结束"},
                                                        {"pick", "手选"},
                                                        {"phrase", "造词"},
                                                        {"accepted", "采纳模型改正"},
                                                        {"whatever", "whatever"}}) {
    // A kind without a label is shown under its raw name, as the last pair checks.
    EXPECT_EQ(DictionaryPageModel::label(kind), label);
  }
  EXPECT_EQ(DictionaryPageModel::appColumn(std::string("gedit")), "gedit");
  EXPECT_EQ(DictionaryPageModel::appColumn(std::string("...")), "...");
}

TEST(DictionaryPageModelTest, AnUnreadableDictionaryIsAStatusLine) {
  // The plain scratch is used because DictionaryScratch would open its own store on the path that
  // is blocked here.
  StoredScratch s;
  // A folder where the database file should be: every open fails.
  std::filesystem::create_directories(s.context.dataFolder / "userdict.sqlite");
  DictionaryLink link(s.context);
  DictionaryPageModel page(link, s.developerMode);
  page.appeared();
  s.settle();
  EXPECT_EQ(page.status(), "读不出词库，稍后再打开这一页试试。");
  s.developerMode.setOn(true);
  page.appeared();
  s.settle();
  ASSERT_TRUE(page.status().has_value());
  // The error detail in the brackets varies, so only the opening and the closing bracket are
  // checked. That bracket takes three bytes in UTF-8, hence the 3 below.
  EXPECT_EQ(page.status()->rfind("读不出词库，稍后再打开这一页试试。（", 0), 0U) << *page.status();
  EXPECT_EQ(page.status()->substr(page.status()->size() - 3), "）");
}

}  // namespace
}  // namespace brevanto::settings
