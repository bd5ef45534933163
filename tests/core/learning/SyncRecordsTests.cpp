/*
 * Checks that learned words and correction pairs can be exported, written as JSON and merged into
 * a store without losing or doubling counts. The store tests seed rows by raw SQL or by the
 * store's own calls, run an export or merge, then read the result back through the store or as a
 * text dump of both tables. The JSON test needs no store: it checks a round trip and that
 * malformed input gives a single error type.
 */
#include "core/learning/SyncRecords.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>

#include "core/learning/UserDictStore.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

using testing::TempDir;

class SyncTest : public ::testing::Test {
 protected:
  // A fixed clock of 5000 seconds gives local writes a known time.
  SyncTest() : store(path(), [] { return std::int64_t{5000}; }) {}

  std::filesystem::path path() const { return dir.path() / "userdict.sqlite"; }

  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path().c_str(), &db);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // Gives the row the boost ln(count + 1), so count 3 is written as 1.386294; std::to_string keeps
  // six decimals. Values are pasted between single quotes, so they must not contain one.
  void putWord(const std::string& key, const std::string& word, std::int64_t count, std::int64_t lastUsed) {
    exec("INSERT INTO words (key_seq, word, boost, count, last_used) VALUES ('" + key + "', '" + word + "', " +
         std::to_string(std::log(static_cast<double>(count) + 1)) + ", " + std::to_string(count) + ", " +
         std::to_string(lastUsed) + ")");
  }
  // Every row of both tables, boosts included, in a fixed order.
  std::string dump() {
    sqlite3* db = nullptr;
    sqlite3_open(path().c_str(), &db);
    std::string out;
    // Nine decimals are printed, so a boost worked out again from an unchanged count would still
    // differ from putWord's six.
    for (const char* sql : {"SELECT key_seq || '|' || word || '|' || count || '|' || last_used || '|' || "
                            "printf('%.9f', boost) FROM words ORDER BY 1",
                            "SELECT context_pinyin || '|' || wrong || '|' || right || '|' || count FROM "
                            "correction_pairs ORDER BY 1"}) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        out += '\n';
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
  }
  // Looks among all learned words, inactive ones included, and turns the time back into whole
  // seconds; nullopt means no such row.
  std::optional<SyncWord> stored(const std::string& key, const std::string& word) {
    for (const auto& w : store.learnedWords()) {
      if (w.keySeq == key && w.word == word) {
        return SyncWord{w.keySeq, w.word, w.count,
                        std::chrono::duration_cast<std::chrono::seconds>(w.lastUsed.time_since_epoch()).count()};
      }
    }
    return std::nullopt;
  }

  // Declared before the store, so that the folder exists when the store opens its file and is
  // destroyed only after the store.
  TempDir dir;
  UserDictStore store;
};

TEST_F(SyncTest, ExportCarriesActiveWordsAndEveryPair) {
  putWord("aa", "一", 1, 10);
  putWord("bb", "二", 2, 20);
  exec("INSERT INTO correction_pairs VALUES ('shi', '是', '事', 1), ('', 'a', 'b', 4)");
  const SyncRecords records = store.exportForSync();
  // 一 has count 1 and is not active, so it stays behind. Pairs have no such threshold: the one
  // with count 1 is exported.
  EXPECT_EQ(records.words, (std::vector<SyncWord>{{"bb", "二", 2, 20}}));
  EXPECT_EQ(records.pairs.size(), 2u);

  exec("DELETE FROM words WHERE count = 2");
  EXPECT_TRUE(store.exportForSync().words.empty());
}

TEST_F(SyncTest, MergeLetsTheLargerCountWin) {
  putWord("sj", "三", 3, 2000);
  putWord("yi", "一", 1, 100);
  putWord("ts", "同", 3, 2000);
  exec("INSERT INTO correction_pairs VALUES ('shi', '是', '事', 7)");
  const auto updates = store.mergeFromSync(
      {
          {"sj", "三", 5, 1000},  // already active: higher count, no update, later time kept
          {"yi", "一", 2, 50},    // becomes active
          {"ts", "同", 3, 9000},  // a tie changes nothing, not even the time
          {"xb", "新", 2, 70},    // new and active
          {"dj", "单", 1, 80},    // new, stored, not active
          {"lk", "零", 0, 90},    // not stored
          {"fu", "负", -3, 90},   // not stored
          {"", "空", 4, 1},       // skipped
          {"hh", "", 4, 1},       // skipped
      },
      {{"shi", "是", "事", 2}, {"", "他", "她", 3}, {"ta", "", "她", 3}, {"ta", "他", "", 3}});
  // Only words that became active are reported, in the order sent: 一 went from 1 to 2 and 新
  // arrived at 2, both giving ln(2 + 1). 三 was already active at 3.
  EXPECT_EQ(updates, (std::vector<BoostUpdate>{{"yi", "一", std::log(3.0)}, {"xb", "新", std::log(3.0)}}));
  // Count and time are settled apart: 5 comes from the merge, 2000 from the stored row.
  EXPECT_EQ(stored("sj", "三"), (SyncWord{"sj", "三", 5, 2000}));
  EXPECT_EQ(stored("yi", "一"), (SyncWord{"yi", "一", 2, 100}));
  EXPECT_EQ(stored("ts", "同"), (SyncWord{"ts", "同", 3, 2000}));
  EXPECT_EQ(stored("xb", "新"), (SyncWord{"xb", "新", 2, 70}));
  EXPECT_EQ(stored("dj", "单"), (SyncWord{"dj", "单", 1, 80}));
  EXPECT_EQ(stored("lk", "零"), std::nullopt);
  EXPECT_EQ(stored("fu", "负"), std::nullopt);
  // The five are 三, 一, 同, 新 and 单.
  EXPECT_EQ(store.learnedWords().size(), 5u);
  // ln 6 shows that the boost was worked out again from the merged count of 5.
  EXPECT_NE(dump().find("sj|三|5|2000|" + std::string("1.791759469")), std::string::npos) << dump();
  const auto pairs = store.exportForSync().pairs;
  EXPECT_EQ(pairs.size(), 2u);
  // The stored 7 beats the incoming 2. A pair with an empty context is accepted at 3, while those
  // lacking the wrong or the right word are dropped.
  for (const auto& pair : pairs) EXPECT_EQ(pair.count, pair.wrong == "是" ? 7 : 3);
}

TEST_F(SyncTest, ReMergingAnExportChangesNothing) {
  store.addWord("ui", "事");
  store.addWord("ui", "事");
  store.recordCorrection({"ui", "是", "事", {"shi"}});
  const std::string before = dump();
  const SyncRecords exported = store.exportForSync();
  // Each incoming count equals the stored one, and a tie writes nothing, so the merge can be
  // repeated at will.
  EXPECT_TRUE(store.mergeFromSync(exported.words, exported.pairs).empty());
  EXPECT_TRUE(store.mergeFromSync(exported.words, exported.pairs).empty());
  EXPECT_EQ(dump(), before);
}

TEST_F(SyncTest, AFailureHalfwayKeepsNothingOfTheMerge) {
  // The second pair's insert fails inside the transaction.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON correction_pairs WHEN NEW.wrong = '坏' "
       "BEGIN SELECT RAISE(ABORT, 'refused pair'); END");
  putWord("sj", "三", 3, 2000);
  const std::string before = dump();
  try {
    // 三 would rise to 9, 新 would be added and the first pair stored; none of this may remain once
    // the second pair fails.
    store.mergeFromSync({{"sj", "三", 9, 9000}, {"xb", "新", 4, 10}},
                        {{"shi", "是", "事", 2}, {"huai", "坏", "怀", 3}});
    FAIL() << "the merge should throw";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.message(), "refused pair");
  }
  EXPECT_EQ(dump(), before);
  // The connection is usable afterwards: the transaction was rolled back.
  EXPECT_TRUE(store.addWord("cc", "好").has_value());
}

TEST(SyncRecordsJsonTest, EncodesExactlyTheFourMembersAndDecodesStrictly) {
  const SyncRecords records{{{"uiuj", "事件", 3, 1700000000}}, {{"shi shi", "是是", "事事", 2}}};
  const std::string json = encodeSyncRecords(records);
  // The space after the colon is part of the expected text.
  EXPECT_NE(json.find(R"("key_seq": "uiuj",)"), std::string::npos) << json;
  EXPECT_LT(json.find("\"key_seq\""), json.find("\"last_used\""));
  EXPECT_EQ(decodeSyncRecords(json), records);
  // Other members and member order do not matter.
  EXPECT_EQ(decodeSyncRecords(R"({"version":2,"pairs":[],"words":[{"last_used":1,"count":2,"word":"w","key_seq":"k","x":0}]})"),
            (SyncRecords{{{"k", "w", 2, 1}}, {}}));

  // Missing members, a non-object where an object belongs, a string or fraction as a count, a
  // number as a word and a byte that is not UTF-8 are refused, not repaired.
  const char* bad[] = {
      "not json",
      "[]",
      R"({"words":[]})",
      R"({"words":[{"key_seq":"k","word":"w","count":2}],"pairs":[]})",
      R"({"words":[{"key_seq":"k","word":"w","count":"2","last_used":1}],"pairs":[]})",
      R"({"words":[{"key_seq":"k","word":"w","count":2.5,"last_used":1}],"pairs":[]})",
      R"({"words":[],"pairs":[{"context_pinyin":"a","wrong":1,"right":"b","count":1}]})",
      R"({"words":[3],"pairs":[]})",
      // A number past what a double holds: the parser throws out_of_range.
      R"({"words":[{"key_seq":"k","word":"w","count":1E621,"last_used":1}],"pairs":[]})",
      "{\"words\":[{\"key_seq\":\"\xff\",\"word\":\"w\",\"count\":2,\"last_used\":1}],\"pairs\":[]}",
  };
  // Errors thrown by the parser must come out as SyncDecodeError too, so a caller needs one catch.
  for (const char* text : bad) EXPECT_THROW(decodeSyncRecords(text), SyncDecodeError) << text;
}

}  // namespace
}  // namespace brevanto
