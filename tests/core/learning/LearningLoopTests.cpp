#include "core/learning/CommitLearningBridge.h"
#include "core/learning/LearningLoopCoordinator.h"
#include "core/learning/SendDetectionPoller.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <utility>

#include "core/learning/LoopCall.h"
#include "core/lexicon/LexiconWriter.h"
#include "platform/Log.h"
#include "platform/runtime/Clock.h"
#include "tests/core/learning/LearningFixtures.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

using testing::keys;

FieldSignature field(int n) { return FieldSignature("com.example.app" + std::to_string(n), 100 + n, "AXTextArea", {}, {}); }

ContextSnapshot snapshotOf(std::optional<FieldSignature> signature,
                           CaptureSuppressionReason reason = CaptureSuppressionReason::none) {
  // Of no text: the field is seen only through the screen's polls.
  return ContextSnapshot("", "", signature ? std::optional<std::string>(signature->bundleId) : std::nullopt,
                         std::move(signature), ContextSourceTier::sentenceOnly, reason);
}

// The screen the poll target reads: which field has the focus and what the
// fields hold. Written by the test, read on the poll task.
class Screen final : public SendDetectionPollTargetRef {
 public:
  void show(std::optional<FieldSignature> focused, std::optional<std::string> text, bool suppressed = false) {
    std::lock_guard lock(mutex_);
    reading_ = SendDetectionReading{std::move(focused), std::move(text), suppressed};
  }
  SendDetectionReading readCurrent() override {
    std::function<void()> during;
    SendDetectionReading reading;
    {
      std::lock_guard lock(mutex_);
      ++reads_;
      reading = reading_;
      during = std::exchange(duringNextRead_, nullptr);
    }
    // What happens on the loop while this read is still on its way.
    if (during) during();
    return reading;
  }
  void duringNextRead(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    duringNextRead_ = std::move(work);
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  std::mutex mutex_;
  SendDetectionReading reading_;
  std::function<void()> duringNextRead_;
  int reads_ = 0;
};

class LearningLoopTest : public ::testing::Test {
 protected:
  LearningLoopTest()
      : store(std::make_shared<UserDictStore>(dir.path() / "userdict.sqlite")),
        host(std::make_shared<OverlayHost>()),
        lexicon(std::make_shared<const LexiconStore>(
            writeLexicon({{keys("tian") + keys("qi"), {{"天气", -5.0f}}}}), FlypyScheme::flypy())),
        coordinator(std::make_shared<LearningLoopCoordinator>(
            store, host, testing::learningReadings(), testing::learningDecoder(), lexicon, 5, DiffLearner::Config{},
            EnglishLexicon({{"hello", "hello"}}, {}), loop)),
        screen(std::make_shared<Screen>()) {}

  // A fresh dictionary in `folder` and a coordinator over it: one case of a table.
  void startOver(const std::filesystem::path& folder) {
    store = std::make_shared<UserDictStore>(folder / "userdict.sqlite");
    coordinator = std::make_shared<LearningLoopCoordinator>(store, host, testing::learningReadings(),
                                                            testing::learningDecoder(), lexicon, 5,
                                                            DiffLearner::Config{},
                                                            EnglishLexicon({{"hello", "hello"}}, {}), loop);
  }
  // A commit whose snapshot shows `before` as the text before the caret.
  void commitShowing(const std::string& text, const std::string& before) {
    coordinator->recordCommit(text, {}, LearningSessionID::unique(),
                              ContextSnapshot(before, "", "com.example.app1", field(1),
                                              ContextSourceTier::accessibility, CaptureSuppressionReason::none),
                              screen);
  }
  void commit(const std::string& text, const FieldSignature& signature) {
    coordinator->recordCommit(text, {WordSpan{text, "", {}}}, LearningSessionID::unique(), snapshotOf(signature),
                              screen);
  }
  // Runs the loop until `done` holds and then what is left ready.
  void drive(const std::function<bool()>& done) {
    for (int round = 0; round < 10'000 && !done(); ++round) loop.runUntil(done, std::chrono::milliseconds(1));
    ASSERT_TRUE(done());
    loop.runUntilIdle();
  }
  // One whole poll cycle, run the way the poller runs it.
  void poll() {
    auto task = runtime::spawn([this] { coordinator->pollOnce(); });
    drive([&] { return task.isFinished(); });
  }
  void settle() {
    drive([&] { return !coordinator->isLearning(); });
  }
  bool logged(const std::string& line) {
    const auto lines = logs.messages("learn");
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::int64_t count(const std::string& sql) { return countIn(dir.path(), sql); }
  static std::int64_t countIn(const std::filesystem::path& folder, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open((folder / "userdict.sqlite").c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    std::int64_t value = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : store->recentEvents(50)) out.insert(out.begin(), e.kind + ":" + e.spanAfter.value_or("-"));
    return out;
  }

  platform::ScopedLogCapture logs;
  runtime::ManualClock clock;
  runtime::MainLoop loop{clock};
  testing::TempDir dir;
  std::shared_ptr<UserDictStore> store;
  std::shared_ptr<OverlayHost> host;
  std::shared_ptr<const LexiconStore> lexicon;
  std::shared_ptr<LearningLoopCoordinator> coordinator;
  std::shared_ptr<Screen> screen;
};

TEST_F(LearningLoopTest, CommitsOpenAndExtendFieldsAndTheSixthEvictsTheOldestSilently) {
  commit("我是", field(1));
  commit("学生", field(1));
  for (int n = 2; n <= 5; ++n) commit("好", field(n));
  commit("好", field(1));  // field 1 is now the most recent; field 2 the oldest
  commit("好", field(6));
  EXPECT_EQ(coordinator->trackedCount(), 5u);
  const auto lines = logs.messages("learn");
  EXPECT_EQ(lines.front(), "commit opens session committedLen=2 spans=1 sessions=0");
  EXPECT_EQ(lines[1], "commit extends session committedLen=2 spans=1 sessions=1");
  EXPECT_EQ(lines.back(), "commit opens session committedLen=1 spans=1 sessions=5");
  // Field 2 went without a word: the focus on it now reads as another field
  // for every tracked one, and field 2 itself is not followed any more.
  screen->show(field(2), "好好");
  logs.sink().clear();
  poll();
  for (const auto& line : logs.messages("learn")) EXPECT_EQ(line.find("textChanged"), std::string::npos) << line;
  EXPECT_FALSE(coordinator->isPolling());

  coordinator->recordCommit("好", {}, LearningSessionID::unique(), snapshotOf(std::nullopt), screen);
  coordinator->recordCommit("好", {}, LearningSessionID::unique(),
                            snapshotOf(field(7), CaptureSuppressionReason::secureField), screen);
  EXPECT_EQ(logs.messages("learn").back(), "commit dropped reason=suppressed committedLen=1");
  EXPECT_FALSE(coordinator->isPolling());
}

TEST_F(LearningLoopTest, SendDetectionEndsFieldsForEachOfItsReasons) {
  // A second commit before any poll: the final text is the first commit's.
  commit("我是", field(1));
  commit("学生", field(1));
  screen->show(field(1), "");
  // The first read may come before the commit reached the field: it does
  // not end the field; the second does.
  poll();
  EXPECT_TRUE(coordinator->isPolling());
  poll();
  EXPECT_TRUE(logged("poll sessionEnded reason=emptied committedLen=4 fieldLen=2"));

  // The focus in the second of two fields ends the first and keeps the second.
  commit("我", field(1));
  commit("你", field(2));
  screen->show(field(2), "你");
  logs.sink().clear();
  poll();
  EXPECT_EQ(coordinator->trackedCount(), 1u);
  EXPECT_NE(logs.messages("learn")[0].find("reason=otherField"), std::string::npos);

  // A longer text, then nothing readable: the longer text is the final one.
  screen->show(field(2), "你好");
  poll();
  EXPECT_EQ(logs.messages("learn").back(), "poll textChanged fieldLen=2");
  screen->show(std::nullopt, std::nullopt);
  poll();
  EXPECT_TRUE(logged("poll sessionEnded reason=unresolved committedLen=1 fieldLen=2"));

  // A suppressed reading forgets the field without a word.
  commit("我", field(3));
  screen->show(field(3), std::nullopt, true);
  logs.sink().clear();
  poll();
  EXPECT_FALSE(coordinator->isPolling());
  EXPECT_TRUE(logs.messages("learn").empty());
}

TEST_F(LearningLoopTest, AFlushLearnsAHomophoneCorrectionAndBoostsTheRightWord) {
  for (int round = 0; round < 2; ++round) {
    commit("我是学生", field(1));
    screen->show(field(1), "我事学生");
    poll();
    screen->show(field(1), "");
    poll();
  }
  EXPECT_EQ(count("SELECT count FROM correction_pairs WHERE wrong = '是' AND right = '事'"), 2);
  EXPECT_EQ(host->snapshot().boosts().at(keys("shi")).at("事"), static_cast<float>(std::log(3.0)));
  EXPECT_EQ(events(), (std::vector<std::string>{"correction:事", "correction:事"}));
  EXPECT_TRUE(logged("flush corrections=1 oov=0 committedLen=4 fieldLen=4"));
}

TEST_F(LearningLoopTest, FlushesLearnNewWordsEnglishAndRefuseRewrites) {
  // A word the lexicon has is counted without an event; a new one with one.
  commit("今天好", field(1));
  screen->show(field(1), "今天天气好");
  poll();
  screen->show(field(1), "");
  poll();
  commit("今天天气好我是学生一二三四", field(1));
  screen->show(field(1), "今天天气很好我是学生一二三四Figma");
  poll();
  screen->show(field(1), "");
  poll();
  EXPECT_EQ(count("SELECT count FROM words WHERE word = '天气'"), 1);
  EXPECT_EQ(count("SELECT count FROM words WHERE word = '很'"), 1);
  EXPECT_EQ(count("SELECT count FROM words WHERE key_seq = 'figma' AND word = 'Figma'"), 1);
  // A rewrite that changes too much is refused and logged.
  commit("一二三四五", field(2));
  screen->show(field(2), "一我他她五");
  poll();
  screen->show(field(2), "");
  poll();
  EXPECT_EQ(events().back(), "rejected:一我他她五");
  EXPECT_TRUE(logged("flush rejected reason=editRatio(0.6)"));
  EXPECT_EQ(events(), (std::vector<std::string>{"oov:Figma", "oov:很", "rejected:一我他她五"}));
}

TEST_F(LearningLoopTest, PicksPromoteOnTheSecondPickAndBuildPhrasesAtOnce) {
  const std::vector<WordSpan> one = {{"事", keys("shi"), {}}};
  coordinator->recordPicks(one, snapshotOf(field(1)));
  settle();
  EXPECT_TRUE(host->snapshot().boosts().empty());
  coordinator->recordPicks(one, snapshotOf(field(1)));
  settle();
  EXPECT_EQ(host->snapshot().boosts().at(keys("shi")).at("事"), static_cast<float>(std::log(3.0)));
  EXPECT_EQ(logs.messages("learn").back(), "picks pieces=1 promoted=1 phrase=none overlayUpdates=1");

  const std::vector<WordSpan> two = {{"学", keys("xue"), {}}, {"生", keys("sheng"), {}}, {"", "xx", {}}};
  coordinator->recordPicks(two, snapshotOf(field(1)));
  settle();
  EXPECT_EQ(host->snapshot().boosts().at(keys("xue") + keys("sheng")).at("学生"), static_cast<float>(std::log(3.0)));
  EXPECT_EQ(logs.messages("learn").back(), "picks pieces=2 promoted=0 phrase=built overlayUpdates=1");

  const std::vector<WordSpan> tooLong = {{"一二三四", "aaaaaaaa", {}}, {"五六七", "bbbbbb", {}}};
  coordinator->recordPicks(tooLong, snapshotOf(field(1)));
  settle();
  EXPECT_EQ(logs.messages("learn").back(), "picks pieces=2 promoted=0 phrase=tooLong overlayUpdates=0");

  coordinator->recordPicks(one, snapshotOf(field(1), CaptureSuppressionReason::denylisted));
  EXPECT_EQ(logs.messages("learn").back(), "picks dropped reason=suppressed pieces=1");
}

TEST_F(LearningLoopTest, AcceptedCorrectionsAndEnglishWordsLearnWithoutAField) {
  coordinator->recordAcceptedCorrections({{"我是学生", "我事学生"}, {"我是学生", "我事学生"}}, snapshotOf(std::nullopt));
  settle();
  EXPECT_EQ(events(), (std::vector<std::string>{"accepted:事", "accepted:事"}));
  EXPECT_EQ(host->snapshot().boosts().at(keys("shi")).at("事"), static_cast<float>(std::log(3.0)));

  coordinator->recordEnglishWords("hello Figma", snapshotOf(std::nullopt));
  settle();
  EXPECT_FALSE(host->snapshot().english().contains("figma"));
  coordinator->recordEnglishWords("Figma!", snapshotOf(std::nullopt));
  settle();
  EXPECT_EQ(host->snapshot().english().at("figma"), (UserBoostOverlay::EnglishBoost{"Figma", static_cast<float>(std::log(3.0))}));
  coordinator->recordEnglishWords("Figma", snapshotOf(std::nullopt, CaptureSuppressionReason::systemSecureInput));
  settle();
  EXPECT_EQ(count("SELECT count FROM words WHERE key_seq = 'figma'"), 2);
}

TEST_F(LearningLoopTest, AFailingDictionaryCallStillWritesItsEventAndGoesOn) {
  sqlite3* db = nullptr;
  sqlite3_open((dir.path() / "userdict.sqlite").c_str(), &db);
  sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON correction_pairs BEGIN SELECT RAISE(ABORT, 'no'); END",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  coordinator->recordAcceptedCorrections({{"我是学生", "我事学生"}, {"他在家", "她在家"}}, snapshotOf(std::nullopt));
  settle();
  EXPECT_EQ(events(), (std::vector<std::string>{"accepted:事", "accepted:她"}));
  EXPECT_TRUE(host->snapshot().boosts().empty());
}

TEST_F(LearningLoopTest, ThePollerRunsWhileFieldsAreFollowedAndEndsWithoutSleeping) {
  SendDetectionPoller poller(coordinator, std::chrono::milliseconds(1500), clock, loop);
  poller.poke();
  EXPECT_FALSE(poller.isRunning());  // nothing followed: nothing to do

  commit("我是", field(1));
  screen->show(field(1), "我是");
  poller.poke();
  poller.poke();  // a second poke changes nothing
  ASSERT_TRUE(poller.isRunning());
  drive([&] { return screen->reads() == 1 && clock.sleeperCount() == 1; });
  screen->show(field(1), "");
  clock.advance(std::chrono::milliseconds(1500));
  drive([&] { return !poller.isRunning(); });
  EXPECT_EQ(screen->reads(), 2);
  EXPECT_EQ(clock.sleeperCount(), 0u);  // ended right after the poll, without sleeping

  commit("你", field(2));
  poller.poke();
  EXPECT_TRUE(poller.isRunning());
}

TEST_F(LearningLoopTest, TheBridgeTracksCommitsAndPassesPicksOn) {
  auto poller = std::make_shared<SendDetectionPoller>(coordinator, std::chrono::milliseconds(1500), clock, loop);
  CommitLearningBridge bridge(coordinator, poller, screen);
  bridge.didCommit("Figma", {}, LearningSessionID::unique(), snapshotOf(field(1), CaptureSuppressionReason::denylisted));
  EXPECT_FALSE(coordinator->isPolling());
  EXPECT_FALSE(coordinator->isLearning());
  bridge.didCommit("Figma", {}, LearningSessionID::unique(), snapshotOf(std::nullopt));
  EXPECT_FALSE(coordinator->isPolling());
  EXPECT_FALSE(poller->isRunning());
  settle();
  EXPECT_EQ(count("SELECT count FROM words WHERE key_seq = 'figma'"), 1);

  screen->show(field(1), "我是");
  bridge.didCommit("我是", {}, LearningSessionID::unique(), snapshotOf(field(1)));
  EXPECT_TRUE(coordinator->isPolling());
  EXPECT_TRUE(poller->isRunning());
  bridge.didPick({{"事", keys("shi"), {}}}, LearningSessionID::unique(),
                 snapshotOf(field(1), CaptureSuppressionReason::denylisted));
  EXPECT_EQ(logs.messages("learn").back(), "picks dropped reason=suppressed pieces=1");
  drive([&] { return clock.sleeperCount() == 1; });
}

// What a sent field teaches, case by case: each case commits, picks and shows
// the field the way the user left it, and names what the dictionary must
// hold afterwards (a count) and what it must not (no row at all: -1).
TEST_F(LearningLoopTest, ASentFieldTeachesWhatTheUserMeantAndNothingElse) {
  const std::string shi = keys("shi");
  const std::string phraseKey = keys("xue") + keys("sheng");
  struct Step {
    std::string commit;                 // committed into field 1, when not empty
    std::vector<WordSpan> picks;        // reported after the commit
    std::optional<std::string> shown;   // then the field as a poll reads it
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::pair<std::string, std::int64_t>> counts;
  };
  const auto corrected = [](const std::string& wrong, const std::string& right) {
    return "SELECT count FROM correction_pairs WHERE wrong = '" + wrong + "' AND right = '" + right + "'";
  };
  const auto word = [](const std::string& keySeq, const std::string& w) {
    return "SELECT count FROM words WHERE key_seq = '" + keySeq + "' AND word = '" + w + "'";
  };
  const std::vector<Case> cases = {
      {"sent by emptying the field",
       {{"我是学生", {}, "我事学生"}, {"", {}, ""}},
       {{corrected("是", "事"), 1}}},
      {"sent with a line break that stays in the field",
       {{"我是学生", {}, "我事学生\n"}},
       {{corrected("是", "事"), 1}}},
      {"lines written before the commit are neither compared nor learned",
       {{"我是学生", {}, "今天天气很好。\n一二三四五六七八九十\n我事学生\n"}},
       {{corrected("是", "事"), 1}, {word(keys("hen"), "很"), -1}}},
      {"an earlier line ending as the commit begins lends it no word",
       {{"气很好", {}, "好气天\n气很好\n"}},
       {{word(keys("tian") + keys("qi"), "天气"), -1}, {"SELECT count(*) FROM words", 0}}},
      {"text before the commit on its own line lends it no word",
       {{"气很好", {}, "好气天气很好"}, {"", {}, ""}},
       {{"SELECT count(*) FROM words", 0}}},
      {"a correction under an earlier identical line",
       {{"我是学生", {}, "我是学生\n我事学生\n"}},
       {{corrected("是", "事"), 1}}},
      {"a first read made before the commit reached the field",
       {{"我是学生", {}, ""}, {"", {}, "我事学生"}, {"", {}, ""}},
       {{corrected("是", "事"), 1}}},
      {"a word typed over the committed one",
       {{"我是学生", {}, std::nullopt}, {"事", {{"事", shi, {}}}, "我事学生"}, {"", {}, ""}},
       {{corrected("是", "事"), 1}, {"SELECT count(*) FROM learning_events WHERE kind = 'pick'", 0}}},
      {"characters typed over one by one",
       {{"他是学生", {}, std::nullopt},
        {"她", {{"她", keys("ta"), {}}}, std::nullopt},
        {"事", {{"事", shi, {}}}, "她事学生"},
        {"", {}, ""}},
       {{corrected("他是", "她事"), 1}, {corrected("是", "事"), -1}, {word(shi, "事"), -1}}},
      {"a pick kept until the field is sent",
       {{"事", {{"事", shi, {}}}, "事"}, {"", {}, ""}},
       {{word(shi, "事"), 1}}},
      {"a pick deleted before sending",
       {{"学生", {{"学生", phraseKey, {}}}, "学"}, {"", {}, ""}},
       {{word(phraseKey, "学生"), -1}}},
      {"a phrase picked word by word and sent",
       {{"学生", {{"学", keys("xue"), {}}, {"生", keys("sheng"), {}}}, "学生"}, {"", {}, ""}},
       {{word(phraseKey, "学生"), 2}, {word(keys("xue"), "学"), 1}}},
      {"a phrase picked and sent twice",
       {{"学生", {{"学", keys("xue"), {}}, {"生", keys("sheng"), {}}}, "学生"},
        {"", {}, ""},
        {"学生", {{"学", keys("xue"), {}}, {"生", keys("sheng"), {}}}, "学生"},
        {"", {}, ""}},
       {{word(phraseKey, "学生"), 3}, {word(keys("xue"), "学"), 2}}},
      {"keys typed under another engine are not English",
       {{"我是", {}, "我是 womfxmzd zuang Jira"}, {"", {}, ""}},
       {{word("womfxmzd", "womfxmzd"), -1}, {word("zuang", "zuang"), -1},
        {word("jira", "Jira"), 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir caseDir;
    startOver(caseDir.path());
    for (const Step& step : c.steps) {
      if (!step.commit.empty()) commit(step.commit, field(1));
      if (!step.picks.empty()) coordinator->recordPicks(step.picks, snapshotOf(field(1)));
      if (step.shown) {
        screen->show(field(1), *step.shown);
        poll();
      }
    }
    settle();
    EXPECT_FALSE(coordinator->isPolling());
    for (const auto& [sql, expected] : c.counts) EXPECT_EQ(countIn(caseDir.path(), sql), expected) << sql;
  }
}

// Through the poller on the manual clock, as the engine drives it: a word
// picked and deleted again between two polls, then other words typed and
// the field sent before the next poll. Each commit's snapshot shows the
// text before the caret as it was then; the polls never saw the deletion.
TEST_F(LearningLoopTest, APickDeletedBetweenTwoPollsIsNotLearned) {
  const std::string phraseKey = keys("xue") + keys("sheng");
  const auto snapshotShowing = [](const std::string& before) {
    return ContextSnapshot(before, "", "com.example.app1", field(1), ContextSourceTier::accessibility,
                           CaptureSuppressionReason::none);
  };
  struct Case {
    std::string name;
    std::string secondBefore;  // the text before the caret at the second commit
    std::int64_t learned;      // the pick's count afterwards; -1 for none
  };
  for (const Case& c : std::vector<Case>{{"deleted, then 你好 typed", "你好", -1},
                                         {"kept, then 你好 typed after it", "学生你好", 1}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir caseDir;
    startOver(caseDir.path());
    auto poller = std::make_shared<SendDetectionPoller>(coordinator, std::chrono::milliseconds(1500), clock, loop);
    CommitLearningBridge bridge(coordinator, poller, screen);
    screen->show(field(1), "学生");
    bridge.didCommit("学生", {{"学生", phraseKey, {}}}, LearningSessionID::unique(), snapshotShowing("学生"));
    bridge.didPick({{"学生", phraseKey, {}}}, LearningSessionID::unique(), snapshotShowing("学生"));
    drive([&] { return screen->reads() >= 1 && clock.sleeperCount() == 1; });
    // Within the interval: deleted (or kept), 你好 committed, and sent.
    bridge.didCommit("你好", {{"你好", keys("ni") + keys("hao"), {}}}, LearningSessionID::unique(),
                     snapshotShowing(c.secondBefore));
    screen->show(field(1), "");
    clock.advance(std::chrono::milliseconds(1500));
    drive([&] { return !poller->isRunning(); });
    settle();
    EXPECT_EQ(countIn(caseDir.path(), "SELECT count FROM words WHERE key_seq = '" + phraseKey + "'"), c.learned);
  }
}

// Return sent the field (a chat field emptied, or a new paragraph where the
// client offers only the caret's paragraph) and the user typed on before a
// poll: the sent text is learned, and what follows is a field of its own.
// Each commit's snapshot shows the text before the caret just after it.
TEST_F(LearningLoopTest, TypingOnRightAfterReturnKeepsTheSentTextApart) {
  const std::string corrected = "SELECT count FROM correction_pairs WHERE wrong = '是' AND right = '事'";
  commitShowing("我是", "我是");
  screen->show(field(1), "我是");
  poll();
  commitShowing("事", "我事");  // 是 selected and typed over, Return at once
  coordinator->recordSendKey(field(1));
  commitShowing("你好", "你好");
  settle();
  EXPECT_TRUE(logged("poll sessionEnded reason=sendKey committedLen=3 fieldLen=2"));
  EXPECT_EQ(count(corrected), 1);
  EXPECT_EQ(coordinator->trackedCount(), 1u);

  // Sent again, and the next words typed before a poll, their commit's
  // snapshot read before it landed: the poll tells.
  screen->show(field(1), "你好");
  poll();
  coordinator->recordSendKey(field(1));
  commitShowing("我是", "");
  screen->show(field(1), "我是");
  logs.sink().clear();
  poll();
  settle();
  EXPECT_TRUE(logged("poll sessionEnded reason=sendKey committedLen=4 fieldLen=2"));
  EXPECT_TRUE(logged("flush unchanged committedLen=2"));
  EXPECT_EQ(coordinator->trackedCount(), 1u);

  // Return that sent nothing away: the field goes on.
  coordinator->recordSendKey(field(1));
  poll();
  screen->show(field(1), "我是你好");
  poll();
  EXPECT_EQ(coordinator->trackedCount(), 1u);
  // Without Return, earlier text gone is deleted, not sent.
  commitShowing("事", "事");
  screen->show(field(1), "");
  poll();
  settle();
  EXPECT_EQ(count(corrected), 1);
  EXPECT_EQ(count("SELECT count(*) FROM learning_events WHERE kind = 'rejected'"), 0);
}

// The same in a text view, whose text before the caret holds the line just
// sent: the next line's commit ends it, however its snapshot shows the
// lines, and the next poll tells nothing older.
TEST_F(LearningLoopTest, TypingOnAtOnceOnTheNextLineOfATextView) {
  struct Case {
    std::string name;
    std::string nextBefore;  // the text before the caret at the next line's commit
  };
  for (const Case& c : std::vector<Case>{{"read after the commit landed", "你好。\n我事\n你好"},
                                         {"read before the commit landed", "你好。\n我事\n"},
                                         {"the line break not yet shown", "你好。\n我事"},
                                         {"shown only at the next commit", "你好。\n我事"}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir caseDir;
    startOver(caseDir.path());
    logs.sink().clear();
    commitShowing("我是", "你好。\n我是");
    screen->show(field(1), "你好。\n我是");
    poll();
    commitShowing("事", "你好。\n我事");
    coordinator->recordSendKey(field(1));
    commitShowing("你好", c.nextBefore);
    if (c.name == "shown only at the next commit") commitShowing("好", "你好。\n我事\n你好好");
    screen->show(field(1), "你好。\n我事\n你好好");
    poll();
    settle();
    const auto lines = logs.messages("learn");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("poll sessionEnded reason=sendKey") && line.ends_with("fieldLen=2");
    }));
    EXPECT_TRUE(logged("flush corrections=1 oov=0 committedLen=2 fieldLen=2"));
    EXPECT_EQ(countIn(caseDir.path(), "SELECT count FROM correction_pairs WHERE wrong = '是' AND right = '事'"), 1);
    EXPECT_EQ(countIn(caseDir.path(), "SELECT count(*) FROM learning_events WHERE kind = 'rejected'"), 0);
    EXPECT_EQ(coordinator->trackedCount(), 1u);
  }
}

// 是 typed over with 事 and Return pressed at once, in a client that offers
// only the caret's paragraph: a read that shows the field as it was while
// the word was being replaced (begun before the commit landed, or served
// before the client told of it) must not stand for a look after the commit.
TEST_F(LearningLoopTest, AReadOlderThanACommitTellsNothing) {
  const auto correctAndReturn = [&] {
    commitShowing("事", "我");
    coordinator->recordSendKey(field(1));
  };
  struct Case {
    std::string name;
    bool inFlight;  // the commit lands while the read is on its way
    std::string logged;
  };
  for (const Case& c : std::vector<Case>{{"read in flight", true, "poll stale fieldLen=1"},
                                         {"client not caught up", false, ""}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir caseDir;
    startOver(caseDir.path());
    logs.sink().clear();
    commitShowing("我是", "我是");
    screen->show(field(1), "我是");
    poll();
    screen->show(field(1), "我");  // 是 selected, its replacement composed
    if (c.inFlight) {
      screen->duringNextRead([&] { return callOnLoop(loop, [&] { return correctAndReturn(), true; }); });
    } else {
      correctAndReturn();
    }
    poll();
    if (!c.logged.empty()) {
      EXPECT_TRUE(logged(c.logged));
    }
    commitShowing("你好", "");  // the next paragraph, its snapshot read before the commit landed
    screen->show(field(1), "你好");
    poll();
    settle();
    EXPECT_TRUE(logged("poll sessionEnded reason=sendKey committedLen=5 fieldLen=2"));
    EXPECT_EQ(countIn(caseDir.path(), "SELECT count FROM correction_pairs WHERE wrong = '是' AND right = '事'"), 1);
  }
}

TEST_F(LearningLoopTest, LettersCommittedAsTypedAreNotEnglishWords) {
  // The input method commits lower-case letters only as the keys typed
  // (Return); an English word it commits was typed with Shift.
  coordinator->recordEnglishWords("wodeuuru xei", snapshotOf(std::nullopt));
  coordinator->recordEnglishWords("Jira", snapshotOf(std::nullopt));
  settle();
  EXPECT_EQ(count("SELECT count(*) FROM words"), 1);
  EXPECT_EQ(count("SELECT count FROM words WHERE key_seq = 'jira' AND word = 'Jira'"), 1);
}

}  // namespace
}  // namespace brevanto
