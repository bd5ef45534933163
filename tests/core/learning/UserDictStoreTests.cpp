/*
 * Checks the store's learning rules, its file handling and its limits. The rule tests use a
 * fixture whose store() opens the dictionary on first use with a clock the test controls; Peek
 * reads or changes the same file over a second connection, so the checks see what reached the
 * file. A use raises a word's count, the boost is ln(count + 1), and a word is active from count
 * 2, which is when updates are first returned. The open tests make their own stores to cover
 * foreign, damaged, linked, full and shared files.
 */
#include "core/learning/UserDictStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include "platform/SharedBytes.h"
#include "tests/support/ManyWords.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

using testing::TempDir;

// Reads the file beside the store through a connection of its own, the way
// a second process would see it.
class Peek {
 public:
  // sqlite3_open creates a missing database, which lets later tests build a foreign file with Peek
  // alone. A test that needs the store's tables must open the store first.
  explicit Peek(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &db_); }
  ~Peek() { sqlite3_close(db_); }
  // A copy would close the same connection twice.
  Peek(const Peek&) = delete;
  Peek& operator=(const Peek&) = delete;

  // Returns the first column of the first row. -1 means there was no row, which keeps a missing
  // word apart from a count of 0.
  std::int64_t integer(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    std::int64_t value = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
  }
  double real(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    double value = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_double(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
  }
  // No row gives an empty string here. The column must not be NULL, as its pointer goes straight
  // into the string.
  std::string text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    std::string value;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return value;
  }
  // Returns void because ASSERT_EQ can only be used in such a function.
  void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_); }

 private:
  sqlite3* db_ = nullptr;
};

class UserDictStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir.path() / "org.example" / "userdict.sqlite"; }
  // Opens on first use, so a test decides when the file comes into being. The clock reads now each
  // time it is asked, so moving now shifts the time of later writes.
  UserDictStore& store() {
    if (!store_) store_.emplace(file(), [this] { return now; });
    return *store_;
  }
  std::int64_t count(const std::string& key, const std::string& word) {
    return Peek(file()).integer("SELECT count FROM words WHERE key_seq = '" + key + "' AND word = '" + word + "'");
  }
  double boost(const std::string& key, const std::string& word) {
    return Peek(file()).real("SELECT boost FROM words WHERE key_seq = '" + key + "' AND word = '" + word + "'");
  }

  // Members are destroyed in reverse order, so the store closes before the folder and the clock
  // value it uses are gone.
  TempDir dir;
  std::int64_t now = 1'700'000'000;
  std::optional<UserDictStore> store_;
};

TEST_F(UserDictStoreTest, OpeningCreatesFolderTablesAndPrivateFilesAndReopensUnchanged) {
  // Writing first makes sure the -wal and -shm files are there to be examined while the store is
  // open.
  store().recordKnownWordReuse("uiuj", "事件");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat info {};
    const std::string path = file().string() + suffix;
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
  struct stat folder {};
  ASSERT_EQ(::stat(file().parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  {
    Peek peek(file());
    EXPECT_EQ(peek.integer("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                           "('words','correction_pairs','pending_oov','manual_words','learning_events')"),
              5);
    EXPECT_EQ(peek.text("PRAGMA journal_mode"), "wal");
  }
  // Closed before reopening, so the second store has only the files to go by.
  store_.reset();
  UserDictStore again(file());
  EXPECT_EQ(again.learnedWords().size(), 1u);
}

TEST_F(UserDictStoreTest, BumpingFollowsTheBoostRule) {
  // First use: stored, not active, no update.
  EXPECT_EQ(store().recordOOV({"uiuj", "事件"}), std::nullopt);
  EXPECT_EQ(count("uiuj", "事件"), 1);
  EXPECT_DOUBLE_EQ(boost("uiuj", "事件"), std::log(2.0));
  // Second use: active, ln 3, which the overlay holds as the float 1.0986123.
  const auto update = store().recordOOV({"uiuj", "事件"});
  ASSERT_TRUE(update);
  EXPECT_EQ(*update, (BoostUpdate{"uiuj", "事件", std::log(3.0)}));
  EXPECT_DOUBLE_EQ(boost("uiuj", "事件"), std::log(3.0));
  EXPECT_EQ(store().loadBoostOverlay().boosts().at("uiuj").at("事件"), 1.0986123f);
  // The same two uses are also counted in pending_oov, apart from the count in words.
  EXPECT_EQ(Peek(file()).integer("SELECT count FROM pending_oov WHERE word = '事件'"), 2);
}

TEST_F(UserDictStoreTest, ManualAddsAndPhrasesAreActiveAtOnce) {
  store();
  // The planted 1.79 is ln 6 rounded. The update below must come from the new count of 6, which
  // gives ln 7, and not from this value.
  Peek(file()).exec("INSERT INTO words (key_seq, word, boost, count, last_used) VALUES ('ab', '五', 1.79, 5, 0)");
  EXPECT_EQ(store().addWord("ab", "五"), (BoostUpdate{"ab", "五", std::log(7.0)}));
  EXPECT_EQ(count("ab", "五"), 6);

  // A new manual word starts at 2 and so is active at once; the next add takes it to 3.
  EXPECT_EQ(store().addWord("jira", "Jira"), (BoostUpdate{"jira", "Jira", std::log(3.0)}));
  EXPECT_EQ(store().addWord("jira", "Jira"), (BoostUpdate{"jira", "Jira", std::log(4.0)}));
  EXPECT_EQ(count("jira", "Jira"), 3);
  // manual_words marks the word once, although it was added twice.
  EXPECT_EQ(Peek(file()).integer("SELECT count(*) FROM manual_words WHERE key_seq = 'jira'"), 1);

  EXPECT_EQ(store().recordComposedPhrase("nihc", "你好"), (BoostUpdate{"nihc", "你好", std::log(3.0)}));
  EXPECT_EQ(store().recordComposedPhrase("nihc", "你好"), (BoostUpdate{"nihc", "你好", std::log(4.0)}));
  EXPECT_EQ(count("nihc", "你好"), 3);
  // Two uses give 2 here but 3 in words, since the phrase started there at 2.
  EXPECT_EQ(Peek(file()).integer("SELECT count FROM pending_oov WHERE word = '你好'"), 2);
}

TEST_F(UserDictStoreTest, CorrectionsCountThePairAndTheRightWord) {
  const DiffLearner::CorrectionCandidate candidate{"ui", "是", "事", {"shi"}};
  EXPECT_EQ(store().recordCorrection(candidate), std::nullopt);
  EXPECT_EQ(store().recordCorrection(candidate), (BoostUpdate{"ui", "事", std::log(3.0)}));
  // The pair is counted in a table of its own, in step with the right word's count.
  EXPECT_EQ(Peek(file()).integer("SELECT count FROM correction_pairs WHERE context_pinyin = 'shi' AND "
                                 "wrong = '是' AND right = '事'"),
            2);
  EXPECT_EQ(count("ui", "事"), 2);
  const DiffLearner::CorrectionCandidate two{"uiui", "是是", "事事", {"shi", "shi"}};
  store().recordCorrection(two);
  // The syllables of the context are joined by one space.
  EXPECT_EQ(Peek(file()).integer("SELECT count(*) FROM correction_pairs WHERE context_pinyin = 'shi shi'"), 1);
}

TEST_F(UserDictStoreTest, OverlayAndWordListSeeWhatTheyShould) {
  store().recordKnownWordReuse("aa", "一");          // count 1: not in the overlay
  store().addWord("bb", "二");                       // count 2
  store().addWord("jira", "Jira");                  // English, count 2
  // The next two words are ten seconds newer and share one time, so their order must come from the
  // key sequence.
  now += 10;
  store().recordKnownWordReuse("cc", "三");
  store().recordKnownWordReuse("cb", "三");
  // Only the keys and the word are given. The other columns take the schema's defaults, which
  // leave the row out of the overlay and last in the list.
  Peek(file()).exec("INSERT INTO words (key_seq, word) VALUES ('zz', '零')");
  const auto overlay = store().loadBoostOverlay();
  // 二 and Jira are the only words that have reached count 2.
  EXPECT_EQ(overlay.boosts().size(), 2u);
  EXPECT_EQ(overlay.boosts().at("bb").at("二"), static_cast<float>(std::log(3.0)));
  EXPECT_EQ(overlay.english().at("jira").word, "Jira");

  const auto words = store().learnedWords();
  std::vector<std::string> ids;
  for (const auto& word : words) ids.push_back(word.id());
  // Newest first; equal times by key sequence, then word.
  EXPECT_EQ(ids, (std::vector<std::string>{"cb\t三", "cc\t三", "aa\t一", "bb\t二", "jira\tJira", "zz\t零"}));
  EXPECT_FALSE(words[0].isManual);
  EXPECT_TRUE(words[3].isManual && words[3].isActive());
  EXPECT_TRUE(words[4].isEnglish());
  EXPECT_FALSE(words[2].isEnglish() || words[2].isActive());
  EXPECT_EQ(words[0].lastUsed, std::chrono::system_clock::time_point(std::chrono::seconds(now)));
}

TEST_F(UserDictStoreTest, EventsAreCutToTwentyCharactersAndReadNewestFirst) {
  const std::string longSpan(25, 'x');
  std::string emoji;
  // Each thumb with its skin tone is two code points and eight bytes but one character, so 21 of
  // them are cut to 20 * 8 = 160 bytes.
  for (int i = 0; i < 21; ++i) emoji += "\U0001F44D\U0001F3FD";  // thumbs up, medium skin tone
  store().recordEvent(LearningEventKind::correction, "com.example.app", longSpan, emoji);
  store().recordEvent(LearningEventKind::oov, std::nullopt, std::nullopt, "\xED\xA0\x80 cut");
  const auto events = store().recentEvents(10);
  ASSERT_EQ(events.size(), 2u);
  // Both events carry the same second, so the order must come from which was added last.
  EXPECT_EQ(events[0].kind, "oov");
  EXPECT_EQ(events[0].appBundleId, std::nullopt);
  EXPECT_EQ(events[0].spanBefore, std::nullopt);
  // A lone surrogate (ill-formed UTF-8) is stored as replacement characters.
  EXPECT_EQ(events[0].spanAfter, "\uFFFD\uFFFD\uFFFD cut");
  EXPECT_EQ(events[1].kind, "correction");
  EXPECT_EQ(events[1].appBundleId, "com.example.app");
  EXPECT_EQ(events[1].spanBefore, std::string(20, 'x'));
  EXPECT_EQ(events[1].spanAfter, emoji.substr(0, 20 * 8));
  EXPECT_EQ(events[1].createdAt, std::chrono::system_clock::time_point(std::chrono::seconds(now)));
  EXPECT_EQ(learningEventKind(events[1].kind), LearningEventKind::correction);
  // An unknown name gives nullopt and not some default kind.
  EXPECT_EQ(learningEventKind("bogus"), std::nullopt);
  // A missing app is stored as NULL, not as empty text.
  EXPECT_EQ(Peek(file()).integer("SELECT count(*) FROM learning_events WHERE app_bundle_id IS NULL"), 1);
}

TEST_F(UserDictStoreTest, RecentEventsHonoursTheLimit) {
  for (int i = 0; i < 300; ++i) store().recordEvent(LearningEventKind::pick, std::nullopt, std::nullopt, "词");
  EXPECT_TRUE(store().recentEvents(0).empty());
  // SQLite takes a negative LIMIT as no limit at all, so -5 must not reach the query unchanged.
  EXPECT_TRUE(store().recentEvents(-5).empty());
  const auto events = store().recentEvents(200);
  ASSERT_EQ(events.size(), 200u);
  EXPECT_EQ(events.front().id, 300);
  // The newest 200 of 300 events are ids 300 down to 101.
  EXPECT_EQ(events.back().id, 101);
}

TEST_F(UserDictStoreTest, DeleteWordRemovesItsRowsAndKeepsPairs) {
  store().deleteWord("nn", "没有");  // nothing there: fine
  // This call and the next two leave rows for the word in words, manual_words and pending_oov,
  // plus one correction pair.
  store().addWord("ui", "事");
  store().recordOOV({"ui", "事"});
  store().recordCorrection({"ui", "是", "事", {"shi"}});
  store().deleteWord("ui", "事");
  Peek peek(file());
  EXPECT_EQ(peek.integer("SELECT count(*) FROM words"), 0);
  EXPECT_EQ(peek.integer("SELECT count(*) FROM pending_oov"), 0);
  EXPECT_EQ(peek.integer("SELECT count(*) FROM manual_words"), 0);
  // The pair names 事 as its right word, yet it outlives the deleted entry.
  EXPECT_EQ(peek.integer("SELECT count(*) FROM correction_pairs"), 1);
}

TEST_F(UserDictStoreTest, ClearAllEmptiesEverythingAndKeepsCountingEventIds) {
  // A marker that can be searched for in the raw bytes of the files.
  const std::string secret = "SECRETWORDZQX";
  store().addWord("ui", secret);
  store().recordOOV({"ui", secret});
  store().recordCorrection({"ui", "是", secret, {"shi"}});
  store().recordEvent(LearningEventKind::manual, std::nullopt, std::nullopt, secret);
  store().recordEvent(LearningEventKind::manual, std::nullopt, std::nullopt, secret);
  store().clearAll();
  // Nothing of the cleared words is left in the file or its log.
  for (const char* suffix : {"", "-wal"}) {
    // The bytes are read directly because SQLite can leave deleted rows in its pages and log,
    // where no query would show them.
    std::ifstream in(file().string() + suffix, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str().find(secret), std::string::npos) << suffix;
  }
  {
    Peek peek(file());
    for (const char* table : {"words", "correction_pairs", "pending_oov", "manual_words", "learning_events"}) {
      EXPECT_EQ(peek.integer(std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
  }
  // The log is cut to zero length, not just left to be overwritten.
  EXPECT_EQ(std::filesystem::file_size(file().string() + "-wal"), 0u);
  store().recordEvent(LearningEventKind::manual, std::nullopt, std::nullopt, "事");
  // Two events came before the clear, so the next one is 3; numbering does not restart with the
  // empty table.
  EXPECT_EQ(store().recentEvents(1).at(0).id, 3);
}

TEST_F(UserDictStoreTest, AFailingStatementThrowsAndKeepsWhatRanBefore) {
  // Creates the tables, so that the trigger has one to attach to.
  store();
  Peek(file()).exec(
      "CREATE TRIGGER no_manual BEFORE INSERT ON manual_words BEGIN SELECT RAISE(ABORT, 'manual refused'); END");
  try {
    store().addWord("ui", "事");
    FAIL() << "addWord should throw";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::sqlite);
    EXPECT_EQ(error.message(), "manual refused");
  }
  // The count was raised before the manual row failed, as documented.
  EXPECT_EQ(count("ui", "事"), 2);
}

// Files that are not our database fail with a clear error and stay as they were.
TEST(UserDictStoreOpenTest, ForeignFilesFailAndAreLeftUntouched) {
  TempDir dir;
  // 4096 bytes that do not begin with SQLite's file header.
  const std::string garbage(4096, 'g');
  const auto garbageFile = dir.write("garbage.sqlite", garbage);
  EXPECT_THROW(UserDictStore{garbageFile}, StoreError);
  std::ifstream in(garbageFile, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), garbage);

  struct Case {
    const char* name;
    const char* schema;
    const char* message;
  };
  // Each schema fails for its own reason, which the message must name: no table of ours, a missing
  // column, a missing key.
  const Case cases[] = {
      {"other.sqlite", "CREATE TABLE notes (id INTEGER, body TEXT)", "it holds other tables"},
      {"old.sqlite", "CREATE TABLE words (key_seq TEXT, word TEXT, count INTEGER)", "table words lacks column boost"},
      // Every column, but no key to find a row by: refused before our other
      // tables are added to it.
      {"keyless.sqlite",
       "CREATE TABLE words (key_seq TEXT, word TEXT, boost REAL, count INTEGER, last_used INTEGER)",
       "table words lacks its key"},
  };
  for (const Case& c : cases) {
    const auto path = dir.path() / c.name;
    { Peek(path).exec(c.schema); }
    // Taken before the attempt and compared after it, to show that the failed opening added
    // nothing.
    const auto size = std::filesystem::file_size(path);
    try {
      UserDictStore store(path);
      ADD_FAILURE() << c.name << " opened";
    } catch (const StoreError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(std::filesystem::file_size(path), size) << c.name;
    // Each schema makes exactly one entry. The keyless table has no primary key, whose index would
    // be a second.
    EXPECT_EQ(Peek(path).integer("SELECT count(*) FROM sqlite_master"), 1) << c.name;
  }

  // A file in a folder we may not create gives the platform's file error.
  const auto blocker = dir.write("blocker", "x");
  // blocker is a plain file, so no folder can be made below it.
  EXPECT_THROW(UserDictStore{blocker / "sub" / "userdict.sqlite"}, platform::FileError);
  // A folder where the file should be fails to open.
  std::filesystem::create_directories(dir.path() / "isdir.sqlite");
  try {
    UserDictStore store(dir.path() / "isdir.sqlite");
    ADD_FAILURE() << "a folder opened";
  } catch (const StoreError& error) {
    // The kind tells a failed opening from a failed statement, and SQLite's own code is passed on.
    EXPECT_EQ(error.kind(), StoreError::Kind::open);
    EXPECT_NE(error.resultCode(), 0);
  }
}

TEST(UserDictStoreOpenTest, ADatabaseWithADamagedPageIsRefusedBeforeAnyWrite) {
  TempDir dir;
  const auto path = dir.path() / "userdict.sqlite";
  {
    UserDictStore store(path);
    // Enough words to fill more than four pages. The end of the block closes the store, and
    // closing the last connection folds the log into the main file.
    for (int i = 0; i < 400; ++i) store.addWord("ui", "事" + std::to_string(i));
  }
  const auto size = std::filesystem::file_size(path);
  ASSERT_GT(size, 4u * 4096);
  {
    // Opening for both reading and writing overwrites bytes in place; writing alone would empty
    // the file.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // With pages of 4096 bytes this is offset 8192, the start of the third page, so the header on
    // the first page stays intact.
    file.seekp(2 * 4096);
    const std::string garbage(4096, '\x5a');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  try {
    UserDictStore store(path);
    // Whether the opening or this write throws, the message must say that the file is damaged.
    store.addWord("ui", "新");
    ADD_FAILURE() << "wrote into a damaged file";
  } catch (const StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("is damaged"), std::string::npos) << error.what();
  }
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

TEST(UserDictStoreOpenTest, MergedCountsAndTimesStayWithinWhatLocalUseCanReach) {
  TempDir dir;
  UserDictStore store(dir.path() / "userdict.sqlite");
  store.addWord("ui", "事");
  // The largest value is used as a count and as a time, and the smallest as another time, to test
  // both ends of the range.
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  UserDictStore::MergeReport report;
  const auto updates = store.mergeFromSync({{"sj", "三", huge, huge},
                                            {"si", "四", 5, std::numeric_limits<std::int64_t>::min()},
                                            {"", "空", 9, 1},        // no keys: skipped
                                            {"lk", "零", 0, 1}},     // no use: skipped
                                           {}, &report);
  EXPECT_EQ(report.wordsStored, 2u);
  // Only the count of 三 is cut. Both stored times are brought into range as well, but they are not
  // counted here.
  EXPECT_EQ(report.countsClamped, 1u);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_DOUBLE_EQ(updates[0].boost, std::log(static_cast<double>(UserDictStore::maxMergedCount) + 1));
  for (const auto& word : store.learnedWords()) {
    if (word.word == "三") {
      EXPECT_EQ(word.count, UserDictStore::maxMergedCount);
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(word.lastUsed.time_since_epoch()).count(),
                UserDictStore::maxStoredSeconds);
    }
    if (word.word == "四") {
      // A time before the epoch is raised to 0.
      EXPECT_EQ(word.lastUsed.time_since_epoch().count(), 0);
    }
  }
}

// A dictionary file (or its log) that is a symbolic link is refused with a
// clear error, and neither the link nor the file it names is changed.
TEST(UserDictStoreOpenTest, RefusesToOpenThroughASymbolicLink) {
  TempDir dir;
  const auto other = dir.path() / "other.sqlite";
  { UserDictStore(other).addWord("nihc", "你好"); }
  const auto readAll = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = readAll(other);
  // The link stands once for the dictionary and once for its log, since SQLite would open either
  // by name.
  for (const char* linked : {"userdict.sqlite", "userdict.sqlite-wal"}) {
    const auto folder = dir.path() / linked;
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(other, folder / linked);
    try {
      UserDictStore store(folder / "userdict.sqlite");
      store.addWord("wode", "我的");
      ADD_FAILURE() << "opened through a link: " << linked;
    } catch (const StoreError& error) {
      // The message must name the linked file itself, so a linked log is not reported as a linked
      // dictionary.
      EXPECT_NE(std::string(error.what()).find(std::string(linked) + " is a symbolic link"), std::string::npos)
          << error.what();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(folder / linked));
    EXPECT_EQ(readAll(other), before) << linked;
  }
  // The file behind the link still opens and holds its one word; 我的 never reached it.
  EXPECT_EQ(UserDictStore(other).learnedWords().size(), 1u);
}

// The dictionary is bounded as a whole: a merge that would pass a bound
// stores nothing, learning adds no new word past it (known words go on
// counting), and a write that would grow the file past its bytes fails
// with the file as it was.
TEST(UserDictStoreOpenTest, TheDictionaryIsBoundedInWordsPairsAndBytes) {
  TempDir dir;
  UserDictStore::Limits limits;
  // Bounds small enough to reach by hand: three words and one pair.
  limits.words = 3;
  limits.pairs = 1;
  UserDictStore store(dir.path() / "userdict.sqlite", nullptr, UserDictStore::systemSeconds, limits);
  store.addWord("nihc", "你好");
  const std::vector<SyncWord> three = {{"wode", "我的", 3, 1}, {"uiui", "实施", 3, 1}, {"vsqk", "重庆", 3, 1}};
  try {
    // One word stored and three sent make four, over the bound of three, so not even the two that
    // would fit are taken.
    store.mergeFromSync(three, {});
    ADD_FAILURE() << "merged past the bound";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::full);
    EXPECT_NE(std::string(error.what()).find("nothing was merged"), std::string::npos) << error.what();
  }
  EXPECT_EQ(store.learnedWords().size(), 1u);
  // Two pairs against a bound of one: the first is not kept either.
  EXPECT_THROW(store.mergeFromSync({}, {{"shi", "是", "事", 2}, {"ta", "他", "她", 2}}), StoreError);
  EXPECT_TRUE(store.exportForSync().pairs.empty());

  // 1 + 2 = 3 words and one pair land exactly on the bounds, which is allowed.
  store.mergeFromSync({three[0], three[1]}, {{"shi", "是", "事", 2}});
  EXPECT_EQ(store.learnedWords().size(), 3u);
  try {
    // 事 is not stored yet and would need a new row, so it is refused; the reuse below only raises
    // the count of a known word.
    store.recordOOV(DiffLearner::OOVCandidate{"ui", "事"});
    ADD_FAILURE() << "learned past the bound";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::full);
  }
  EXPECT_TRUE(store.recordKnownWordReuse("nihc", "你好").has_value());  // count 3
  EXPECT_EQ(store.learnedWords().size(), 3u);

  // 64 KiB of file: a large merge fails whole and the file keeps its words.
  UserDictStore::Limits small;
  small.bytes = 64 * 1024;
  UserDictStore tiny(dir.path() / "tiny.sqlite", nullptr, UserDictStore::systemSeconds, small);
  tiny.addWord("nihc", "你好");
  std::vector<SyncWord> many = testing::manyNewWords(5'000).words;
  // Rows that were written before the file reached its limit must go too, which leaves the one
  // word added by hand.
  EXPECT_THROW(tiny.mergeFromSync(many, {}), StoreError);
  ASSERT_EQ(tiny.learnedWords().size(), 1u);
  EXPECT_LE(std::filesystem::file_size(dir.path() / "tiny.sqlite"), small.bytes);
}

// Under keys where this machine has another word, a merged word stays below
// it, however large its count, and nowhere above nine uses; merging again
// and again never lifts it past that.
TEST(UserDictStoreOpenTest, AMergedWordStaysBelowTheWordTypedHereUnderTheSameKeys) {
  TempDir dir;
  UserDictStore store(dir.path() / "userdict.sqlite");
  for (int i = 0; i < 5; ++i) store.recordKnownWordReuse("ui", "是");  // count 5
  store.addWord("nihc", "你好");                                       // count 2
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  // Two rivals arrive with the largest possible count under keys already in use here, together
  // with a plain higher count for 是 itself.
  const std::vector<SyncWord> planted = {{"ui", "事", huge, 1}, {"nihc", "泥号", huge, 1}, {"ui", "是", 7, 1}};
  for (int round = 0; round < 3; ++round) {
    UserDictStore::MergeReport report;
    const auto updates = store.mergeFromSync(planted, {}, &report);
    if (round == 0) {
      // 事 is stored at 4, one below 是 as it was; 泥号 at 1, below 你好
      // and not active; 是 takes its own higher count.
      ASSERT_EQ(updates.size(), 1u);
      EXPECT_EQ(updates[0].word, "事");
      EXPECT_EQ(report.countsClamped, 2u);
    } else {
      // 事 still rises in round 1, from 4 to 6, as 是 now stands at 7. It was already active, so no
      // update is returned.
      EXPECT_TRUE(updates.empty()) << "round " << round;
    }
  }
  std::map<std::string, std::int64_t> counts;
  // The words here are all different, so the word alone will do as the map's key.
  for (const auto& word : store.learnedWords()) counts[word.word] = word.count;
  EXPECT_EQ(counts["是"], 7);
  EXPECT_EQ(counts["事"], 6);  // one below 是 again
  EXPECT_EQ(counts["泥号"], 1);
  EXPECT_EQ(counts["你好"], 2);
}

TEST(UserDictStoreOpenTest, ANewerSchemaWithExtraColumnsStillOpens) {
  TempDir dir;
  const auto path = dir.path() / "newer.sqlite";
  // The extra column, source, may be NULL, so rows written without it are valid. The columns and
  // the key that the store asks for are there.
  Peek(path).exec(
      "CREATE TABLE words (key_seq TEXT NOT NULL, word TEXT NOT NULL, boost REAL NOT NULL DEFAULT 0,"
      " count INTEGER NOT NULL DEFAULT 0, last_used INTEGER NOT NULL DEFAULT 0, source TEXT,"
      " PRIMARY KEY (key_seq, word))");
  UserDictStore store(path);
  store.addWord("ui", "事");
  EXPECT_EQ(store.learnedWords().size(), 1u);
}

TEST(UserDictStoreOpenTest, ConnectionsCountingAtOnceLoseNoUse) {
  // Each store is a connection of its own, as a second running instance is.
  TempDir dir;
  const auto path = dir.path() / "userdict.sqlite";
  constexpr int kStores = 4;
  constexpr int kEach = 100;
  std::vector<std::unique_ptr<UserDictStore>> stores;
  for (int i = 0; i < kStores; ++i) stores.push_back(std::make_unique<UserDictStore>(path));
  std::vector<std::thread> threads;
  for (auto& store : stores) {
    // Each thread works on its own store. The vector is not changed until all have joined, so the
    // captured references stay good.
    threads.emplace_back([&store] {
      for (int i = 0; i < kEach; ++i) store->recordKnownWordReuse("ui", "事");
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 * 100 = 400 in a single row. If two connections read the same count and each wrote it back
  // plus one, the total would be lower.
  EXPECT_EQ(Peek(path).integer("SELECT count FROM words"), kStores * kEach);
}

TEST(UserDictStoreOpenTest, ASecondConnectionWaitsForTheWriteLock) {
  TempDir dir;
  const auto path = dir.path() / "userdict.sqlite";
  UserDictStore store(path);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once and not at the first write, so it is held before
  // the releasing thread starts its 200 ms.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
  });
  // Blocked on the other connection's lock, then let through: no error.
  EXPECT_NO_THROW(store.addWord("ui", "事"));
  // The thread still uses this connection to commit, so it must end before the connection is
  // closed.
  release.join();
  sqlite3_close(other);
  // One manual add gives 2, so waiting for the lock did not make it count twice.
  EXPECT_EQ(store.learnedWords().at(0).count, 2);
}

TEST(UserDictStorePathTest, DefaultLivesInTheApplicationSupportFolder) {
  // Only the last two parts of the path are checked: the file name and the folder named after the
  // identifier passed in.
  const auto path = UserDictStore::applicationSupportDefault("org.brevanto.inputmethod.Brevanto");
  EXPECT_EQ(path.filename(), "userdict.sqlite");
  EXPECT_EQ(path.parent_path().filename(), "org.brevanto.inputmethod.Brevanto");
}

}  // namespace
}  // namespace brevanto
