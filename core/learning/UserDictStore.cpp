/*
 * Keeps the user dictionary in a SQLite file: learned words with their counts and boosts,
 * correction pairs, pending words, hand-added words and a log of learning events. Opening prepares
 * the file, checks that it is a sound dictionary and only then writes to it. Recording methods
 * raise a word's count through bumpWord and return a BoostUpdate once the count reaches 2, the
 * same threshold that loading the overlay and exporting use. Merging screens and bounds foreign
 * records, then stores them in one transaction.
 */
#include "core/learning/UserDictStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/diagnostics/BrevantoLog.h"
#include "platform/DurableFile.h"
#include "platform/Paths.h"
#include "platform/SharedBytes.h"
#include "platform/Text.h"

namespace brevanto {

namespace {

using sqlite::Bind;

// IF NOT EXISTS leaves a table that is already there as it is, so this adds missing tables but
// never a missing column. A column added here for new files belongs in expectedTables too, and
// from then on a file without it is refused by checkSchema. AUTOINCREMENT never hands out an id
// twice, which lets recentEvents take the highest ids as the newest.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS words ("
    " key_seq TEXT NOT NULL,"
    " word TEXT NOT NULL,"
    " boost REAL NOT NULL DEFAULT 0,"
    " count INTEGER NOT NULL DEFAULT 0,"
    " last_used INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (key_seq, word));"
    "CREATE TABLE IF NOT EXISTS correction_pairs ("
    " context_pinyin TEXT NOT NULL,"
    " wrong TEXT NOT NULL,"
    " right TEXT NOT NULL,"
    " count INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (context_pinyin, wrong, right));"
    "CREATE TABLE IF NOT EXISTS pending_oov ("
    " key_seq TEXT NOT NULL,"
    " word TEXT NOT NULL,"
    " count INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (key_seq, word));"
    "CREATE TABLE IF NOT EXISTS manual_words ("
    " key_seq TEXT NOT NULL,"
    " word TEXT NOT NULL,"
    " PRIMARY KEY (key_seq, word));"
    "CREATE TABLE IF NOT EXISTS learning_events ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " kind TEXT NOT NULL,"
    " app_bundle_id TEXT,"
    " span_before TEXT,"
    " span_after TEXT,"
    " created_at INTEGER NOT NULL DEFAULT 0);";

// The columns are a minimum, since extra ones in the file are accepted; the key must match
// exactly, in order and length.
struct TableColumns {
  std::string_view table;
  std::vector<std::string_view> columns;
  std::vector<std::string_view> key;  // the primary key, in order
};

const std::array<TableColumns, 5>& expectedTables() {
  static const std::array<TableColumns, 5> tables = {{
      {"words", {"key_seq", "word", "boost", "count", "last_used"}, {"key_seq", "word"}},
      {"correction_pairs", {"context_pinyin", "wrong", "right", "count"}, {"context_pinyin", "wrong", "right"}},
      {"pending_oov", {"key_seq", "word", "count"}, {"key_seq", "word"}},
      {"manual_words", {"key_seq", "word"}, {"key_seq", "word"}},
      {"learning_events", {"id", "kind", "app_bundle_id", "span_before", "span_after", "created_at"}, {"id"}},
  }};
  return tables;
}

constexpr std::string_view kSelectCount = "SELECT count FROM words WHERE key_seq = ? AND word = ?";
// The first sighting stores 1, each later one adds 1 to the same row.
constexpr std::string_view kUpsertPending =
    "INSERT INTO pending_oov (key_seq, word, count) VALUES (?, ?, 1) "
    "ON CONFLICT(key_seq, word) DO UPDATE SET count = count + 1";

// Reads the tables before anything is written: a file that is not a
// database fails here, and so does a database of another program, which is
// then left exactly as it was.
void checkSchema(sqlite::Connection& db, const std::filesystem::path& file) {
  // std::less<> lets contains() take a string_view without building a string.
  std::set<std::string, std::less<>> tables;
  {
    auto statement = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
    while (statement.step()) {
      if (auto name = statement.text(0)) tables.insert(std::move(*name));
    }
  }
  const std::string what = file.filename().string() + " is not a Brevanto user dictionary: ";
  bool ours = false;
  bool foreign = false;
  for (const std::string& table : tables) {
    // SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT brings, say nothing
    // about whose file this is.
    if (table.rfind("sqlite_", 0) == 0) continue;
    const bool known = std::any_of(expectedTables().begin(), expectedTables().end(),
                                   [&](const TableColumns& t) { return t.table == table; });
    (known ? ours : foreign) = true;
  }
  // A new, empty file sets neither flag and passes. A file holding only "notes" is refused, while
  // one with "words" and "notes" goes on to the column checks.
  if (foreign && !ours) throw StoreError::sqlite(what + "it holds other tables");
  for (const TableColumns& expected : expectedTables()) {
    // A missing table is no error: kSchema creates it later in open.
    if (!tables.contains(expected.table)) continue;
    std::set<std::string, std::less<>> columns;
    std::map<std::int64_t, std::string> key;
    // pk is 0 for a column outside the primary key and otherwise its place in the key, counted
    // from 1. Keyed by that place, the map gives the key in order whatever order the columns were
    // declared in: for correction_pairs 1 is context_pinyin, 2 wrong and 3 right.
    auto statement = db.prepare("SELECT name, pk FROM pragma_table_info(?)");
    statement.bindAll({Bind::text(expected.table)});
    while (statement.step()) {
      auto name = statement.text(0);
      if (!name) continue;
      // Copies the name, because the insert below moves it away.
      if (const std::int64_t position = statement.int64(1); position > 0) key[position] = *name;
      columns.insert(std::move(*name));
    }
    for (std::string_view column : expected.columns) {
      if (!columns.contains(column)) {
        throw StoreError::sqlite(what + "table " + std::string(expected.table) + " lacks column " +
                                 std::string(column));
      }
    }
    // Every write relies on the key to find the row it updates.
    std::vector<std::string_view> keyColumns;
    // The views point into the strings of the key map, which lives until the comparison is done.
    for (const auto& [position, name] : key) keyColumns.emplace_back(name);
    if (keyColumns != expected.key) {
      throw StoreError::sqlite(what + "table " + std::string(expected.table) + " lacks its key");
    }
  }
}

// A file with a damaged page is refused before anything is written into it.
void checkIntegrity(sqlite::Connection& db, const std::filesystem::path& file) {
  auto statement = db.prepare("PRAGMA quick_check");
  std::string verdict;
  while (statement.step()) {
    // A sound file answers with the single row "ok", a damaged one with a row per problem, of
    // which the first is kept for the message. With no row at all the verdict stays empty and the
    // file is refused.
    if (auto line = statement.text(0); line && verdict.empty()) verdict = std::move(*line);
  }
  if (verdict != "ok") throw StoreError::sqlite(file.filename().string() + " is damaged (" + verdict + ")");
}

// The folder 0700 when we make it, the file 0600; SQLite gives its -wal and
// -shm files the mode of the database file.
void prepareFiles(const std::filesystem::path& file) {
  const auto folder = file.parent_path();
  // A bare file name has no parent path, and then there is no folder to make.
  if (!folder.empty()) {
    if (const std::error_code ec = platform::ensurePrivateDirectory(folder, platform::ExistingFolder::keep)) {
      throw platform::FileError(folder, ec.value(), "create the folder");
    }
  }
  // The dictionary, its log and its shared memory are opened only as files
  // of their own: through a link every write would change the file it
  // names (another database of the user's). Nothing is touched then.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path path = file.string() + suffix;
    struct stat info {};
    // lstat looks at the link itself, where stat would follow it. A path that does not exist fails
    // the call and passes, as on a first start without -wal and -shm.
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      throw StoreError::open(SQLITE_CANTOPEN, path.filename().string() +
                                                  " is a symbolic link; the user dictionary is opened only as a file "
                                                  "of its own, and nothing was changed");
    }
  }
  // O_EXCL succeeds only when this call creates the file, so a new dictionary has mode 0600 from
  // its first moment instead of being narrowed afterwards. The empty file it leaves is a valid
  // empty database to SQLite.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != EEXIST) return;  // SQLite's own open reports the failure
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path path = file.string() + suffix;
    struct stat info {};
    // Only a file that group or others can reach is changed: 0644 & 077 leaves 044, so it becomes
    // 0600, while 0600 & 077 is 0 and is left alone.
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
      ::chmod(path.c_str(), 0600);
    }
  }
}

// Shortens a span to at most spanMaxChars grapheme clusters, so a cut never falls inside a
// character the user sees as one. Repair comes first, and the clusters are views into the repaired
// text. If the limit were 2, "aéb" would have its second cluster at byte 1 with 2 bytes, and the
// first 3 bytes would be kept.
std::optional<std::string> cutSpan(const std::optional<std::string>& span) {
  if (!span) return std::nullopt;
  const std::string text = platform::isValidUtf8(*span) ? *span : platform::decodeUtf8Lossy(*span);
  const auto clusters = platform::graphemeClusters(text);
  if (clusters.size() <= UserDictStore::spanMaxChars) return text;
  const auto& last = clusters[UserDictStore::spanMaxChars - 1];
  return text.substr(0, static_cast<std::size_t>(last.data() + last.size() - text.data()));
}

// A word seen once gives no update; a count of 2 gives ln 3, about 1.10. The formula must stay the
// one bumpWord and mergeFromSync store, or the running overlay would differ from the one loaded at
// the next start.
std::optional<BoostUpdate> updateFor(std::string_view keySeq, std::string_view word, std::int64_t count) {
  if (count < 2) return std::nullopt;
  return BoostUpdate{std::string(keySeq), std::string(word), std::log(static_cast<double>(count) + 1)};
}

// Stored times from a merged or damaged file can be anything; the clock's
// nanoseconds hold only about 292 years either side of 1970.
std::chrono::system_clock::time_point fromSeconds(std::int64_t seconds) {
  // Bounded while still in seconds, because the conversion below multiplies and could overflow.
  const std::int64_t bounded =
      std::clamp<std::int64_t>(seconds, -UserDictStore::maxStoredSeconds, UserDictStore::maxStoredSeconds);
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>(std::chrono::seconds(bounded)));
}

}  // namespace

// "Git" stored under "git" meets the second test; stored under "gi" it would not.
bool UserDictStore::LearnedWord::isEnglish() const {
  return UserBoostOverlay::isEnglishWord(word) && platform::asciiLowercased(word) == keySeq;
}

std::filesystem::path UserDictStore::applicationSupportDefault(std::string_view bundleID) {
  return platform::applicationSupportDirectory() / std::string(bundleID) / "userdict.sqlite";
}

std::int64_t UserDictStore::systemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Passes no keying, which makes recordKeying fall back to the shipped one.
UserDictStore::UserDictStore(const std::filesystem::path& fileURL, WallClock now)
    : UserDictStore(fileURL, nullptr, std::move(now)) {}

// open reads limits_, so that member must be initialised before actor_. Members are initialised in
// the order the class declares them, not in the order of this list.
UserDictStore::UserDictStore(const std::filesystem::path& fileURL,
                             std::shared_ptr<const DictionaryRecordRules::Keying> keying, WallClock now,
                             Limits limits)
    : keying_(std::move(keying)), limits_(limits), actor_(open(fileURL, std::move(now), limits_)) {}

// Looked up on call and not in the constructor, so opening a store does not depend on the shipped
// keying.
const DictionaryRecordRules::Keying& UserDictStore::recordKeying() const {
  if (keying_) return *keying_;
  return *DictionaryRecordRules::Keying::shipped();
}

// The order of the steps carries the guarantees. Files are made and narrowed before SQLite touches
// them, both checks only read, and the first write to the database comes after they pass. A throw
// at any step closes the connection on the way out, and no State is handed over.
UserDictStore::State UserDictStore::open(const std::filesystem::path& fileURL, WallClock now, const Limits& limits) {
  prepareFiles(fileURL);
  State state{sqlite::Connection::open(fileURL), std::move(now)};
  // Set before the checks, so that their reads also wait for a lock held by another process.
  state.db.setBusyTimeout(busyTimeout);
  checkSchema(state.db, fileURL);
  checkIntegrity(state.db, fileURL);
  // Switching to WAL is recorded in the database file itself, so this line must stay below the
  // checks.
  state.db.exec("PRAGMA journal_mode=WAL;");
  // With WAL, NORMAL syncs at checkpoints only: a commit survives a crash of
  // the process, and a power cut can lose the last commits but never
  // corrupts the file. FULL would fsync every counted word.
  state.db.exec("PRAGMA synchronous=NORMAL;");
  // SQLite keeps a file already larger than this at its size.
  const std::int64_t pageSize = state.db.queryInt("PRAGMA page_size", {}).value_or(4096);
  // The cap belongs to the connection and not to the file, so it is set at each open. With pages
  // of 4096 bytes a limit of 8388608 bytes gives 2048 pages. At least 1 is asked for, since 0
  // would leave SQLite's own limit in force.
  state.db.exec("PRAGMA max_page_count=" + std::to_string(std::max<std::int64_t>(limits.bytes / pageSize, 1)) + ";");
  state.db.exec(kSchema);
  return state;
}

// Counts one use of a word and returns the new count, which is never below atLeast. It opens and
// commits its own transaction, and SQLite does not nest BEGIN, so it must not be called while
// another Transaction is open on this connection.
std::int64_t UserDictStore::bumpWord(State& state, std::string_view keySeq, std::string_view word,
                                     std::int64_t atLeast) const {
  // Read and write under the write lock, so a second process counting the
  // same word cannot slip in between and lose a use.
  sqlite::Transaction transaction(state.db, "BEGIN IMMEDIATE;");
  const std::optional<std::int64_t> stored = state.db.queryInt(kSelectCount, {Bind::text(keySeq), Bind::text(word)});
  // Only a new word can be refused; words already stored go on counting in a full dictionary. The
  // throw leaves through the guard, which rolls back.
  if (!stored && state.db.queryInt("SELECT COUNT(*) FROM words", {}).value_or(0) >= limits_.words) {
    throw StoreError::full("the user dictionary holds its most words (" + std::to_string(limits_.words) +
                           "); a new word is not added");
  }
  const std::int64_t old = stored.value_or(0);
  // A new word with atLeast 2 gets max(1, 2) = 2, with atLeast 1 it gets 1. A stored 5 becomes 6
  // either way, with boost ln 7, about 1.95.
  const std::int64_t count = std::max(old + 1, atLeast);
  const double boost = std::log(static_cast<double>(count) + 1);
  state.db.execute(
      "INSERT INTO words (key_seq, word, count, boost, last_used) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT(key_seq, word) DO UPDATE SET count = excluded.count, boost = excluded.boost, "
      "last_used = excluded.last_used",
      {Bind::text(keySeq), Bind::text(word), Bind::integer(count), Bind::real(boost),
       Bind::integer(state.now())});
  transaction.commit();
  return count;
}

// Words used once stay in the table without a boost until a second use. The boost is read as
// stored, not worked out from the count, so each statement that writes a count must write the
// boost with it.
UserBoostOverlay UserDictStore::loadBoostOverlay() {
  return actor_.withLock([](State& state) {
    UserBoostOverlay::BoostTable table;
    auto statement = state.db.prepare("SELECT key_seq, word, boost FROM words WHERE count >= 2");
    while (statement.step()) {
      auto key = statement.text(0);
      auto word = statement.text(1);
      if (!key || !word) continue;
      table[std::move(*key)][std::move(*word)] = static_cast<float>(statement.real(2));
    }
    return UserBoostOverlay(std::move(table));
  });
}

// Lists words of any count, also those seen once, newest use first. Key and word settle ties, so
// the order is the same on each call. The last column tells whether the word is in manual_words.
std::vector<UserDictStore::LearnedWord> UserDictStore::learnedWords() {
  return actor_.withLock([](State& state) {
    std::vector<LearnedWord> words;
    auto statement = state.db.prepare(
        "SELECT w.key_seq, w.word, w.count, w.last_used, EXISTS(SELECT 1 FROM manual_words m WHERE "
        "m.key_seq = w.key_seq AND m.word = w.word) FROM words w ORDER BY w.last_used DESC, w.key_seq, w.word");
    while (statement.step()) {
      auto key = statement.text(0);
      auto word = statement.text(1);
      if (!key || !word) continue;
      words.push_back(LearnedWord{std::move(*key), std::move(*word), statement.int64(2),
                                  fromSeconds(statement.int64(3)), statement.int64(4) != 0});
    }
    return words;
  });
}

std::vector<UserDictStore::LearningEventRecord> UserDictStore::recentEvents(std::int64_t limit) {
  return actor_.withLock([limit](State& state) {
    std::vector<LearningEventRecord> events;
    auto statement = state.db.prepare(
        "SELECT id, kind, app_bundle_id, span_before, span_after, created_at FROM learning_events "
        "ORDER BY id DESC LIMIT ?");
    // SQLite takes a negative LIMIT as no limit, so -1 is turned into 0 and returns nothing
    // instead of the whole log.
    statement.bindAll({Bind::integer(std::max<std::int64_t>(limit, 0))});
    while (statement.step()) {
      // A NULL kind becomes an empty string, while the app and the spans stay absent.
      events.push_back(LearningEventRecord{statement.int64(0), statement.text(1).value_or(std::string()),
                                           statement.text(2), statement.text(3), statement.text(4),
                                           fromSeconds(statement.int64(5))});
    }
    return events;
  });
}

// Removes the word from each table keyed by key_seq and word. A row left in manual_words would
// mark the word as added by hand if it were learned again later. Deleting a word that is not there
// changes nothing and does not throw.
void UserDictStore::deleteWord(std::string_view keySeq, std::string_view word) {
  actor_.withLock([&](State& state) {
    state.db.execute("DELETE FROM words WHERE key_seq = ? AND word = ?", {Bind::text(keySeq), Bind::text(word)});
    state.db.execute("DELETE FROM pending_oov WHERE key_seq = ? AND word = ?",
                     {Bind::text(keySeq), Bind::text(word)});
    state.db.execute("DELETE FROM manual_words WHERE key_seq = ? AND word = ?",
                     {Bind::text(keySeq), Bind::text(word)});
  });
}

std::optional<BoostUpdate> UserDictStore::recordComposedPhrase(std::string_view keySeq, std::string_view word) {
  return actor_.withLock([&](State& state) {
    // With at least 2 a phrase is boosted from its first use, so this method always returns an
    // update. The count comes first because it throws when the dictionary is full, and then no
    // pending row is written.
    const std::int64_t count = bumpWord(state, keySeq, word, 2);
    state.db.execute(kUpsertPending, {Bind::text(keySeq), Bind::text(word)});
    return updateFor(keySeq, word, count);
  });
}

std::optional<BoostUpdate> UserDictStore::addWord(std::string_view keySeq, std::string_view word) {
  return actor_.withLock([&](State& state) {
    // Adding a word that is already stored counts as one more use: 4 becomes 5. The manual_words
    // row is written once and ignored after that.
    const std::int64_t count = bumpWord(state, keySeq, word, 2);
    state.db.execute("INSERT OR IGNORE INTO manual_words (key_seq, word) VALUES (?, ?)",
                     {Bind::text(keySeq), Bind::text(word)});
    return updateFor(keySeq, word, count);
  });
}

// The corrected word starts at 1, so the first correction returns nothing and the second returns
// ln 3. The pair keeps a count of its own, separate from the word's.
std::optional<BoostUpdate> UserDictStore::recordCorrection(const DiffLearner::CorrectionCandidate& candidate) {
  return actor_.withLock([&](State& state) {
    const std::int64_t count = bumpWord(state, candidate.keySeq, candidate.right, 1);
    std::string context;
    for (const std::string& syllable : candidate.contextPinyin) {
      // The syllables "ni" and "hao" give "ni hao", and no syllables give an empty string. The
      // joined text is part of the primary key, so another separator would start new rows beside
      // the old ones.
      if (!context.empty()) context += ' ';
      context += syllable;
    }
    state.db.execute(
        "INSERT INTO correction_pairs (context_pinyin, wrong, right, count) VALUES (?, ?, ?, 1) "
        "ON CONFLICT(context_pinyin, wrong, right) DO UPDATE SET count = count + 1",
        {Bind::text(context), Bind::text(candidate.wrong), Bind::text(candidate.right)});
    return updateFor(candidate.keySeq, candidate.right, count);
  });
}

// Writes the same two tables as recordComposedPhrase but starts the count at 1, so a new word
// needs a second sighting before it is boosted.
std::optional<BoostUpdate> UserDictStore::recordOOV(const DiffLearner::OOVCandidate& candidate) {
  return actor_.withLock([&](State& state) {
    const std::int64_t count = bumpWord(state, candidate.keySeq, candidate.word, 1);
    state.db.execute(kUpsertPending, {Bind::text(candidate.keySeq), Bind::text(candidate.word)});
    return updateFor(candidate.keySeq, candidate.word, count);
  });
}

std::optional<BoostUpdate> UserDictStore::recordKnownWordReuse(std::string_view keySeq, std::string_view word) {
  return actor_.withLock([&](State& state) { return updateFor(keySeq, word, bumpWord(state, keySeq, word, 1)); });
}

void UserDictStore::recordEvent(LearningEventKind kind, const std::optional<std::string>& appBundleId,
                                const std::optional<std::string>& spanBefore,
                                const std::optional<std::string>& spanAfter) {
  // Cut before withLock, so that splitting long text does not happen while the state is held.
  const auto before = cutSpan(spanBefore);
  const auto after = cutSpan(spanAfter);
  actor_.withLock([&](State& state) {
    state.db.execute(
        "INSERT INTO learning_events (kind, app_bundle_id, span_before, span_after, created_at) "
        "VALUES (?, ?, ?, ?, ?)",
        {Bind::text(rawValue(kind)), Bind::textOpt(appBundleId), Bind::textOpt(before), Bind::textOpt(after),
         Bind::integer(state.now())});
  });
}

void UserDictStore::clearAll() {
  actor_.withLock([](State& state) {
    // Not wrapped in a Transaction, as SQLite refuses VACUUM inside one. The deletes therefore
    // take effect one by one, and a failure stops the batch with the tables before it already
    // emptied.
    state.db.exec(
        "DELETE FROM words;"
        "DELETE FROM correction_pairs;"
        "DELETE FROM pending_oov;"
        "DELETE FROM learning_events;"
        "DELETE FROM manual_words;");
    // Moves the logged pages into the main file and empties the log before the rebuild.
    state.db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    state.db.exec("VACUUM;");
    // VACUUM in WAL mode writes the rebuilt pages to the log and leaves the
    // old ones, deleted words included, in the main file until the next
    // checkpoint: checkpoint again so the clear reaches the disk now.
    state.db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
  });
}

// Words seen once stay on this machine, but correction pairs go out at any count. Times leave as
// stored, without the bounds learnedWords applies, and the mark of a word added by hand is not
// carried.
SyncRecords UserDictStore::exportForSync() {
  return actor_.withLock([](State& state) {
    SyncRecords records;
    auto words = state.db.prepare("SELECT key_seq, word, count, last_used FROM words WHERE count >= 2");
    while (words.step()) {
      auto key = words.text(0);
      auto word = words.text(1);
      if (!key || !word) continue;
      records.words.push_back(SyncWord{std::move(*key), std::move(*word), words.int64(2), words.int64(3)});
    }
    auto pairs = state.db.prepare("SELECT context_pinyin, wrong, right, count FROM correction_pairs");
    while (pairs.step()) {
      auto context = pairs.text(0);
      auto wrong = pairs.text(1);
      auto right = pairs.text(2);
      if (!context || !wrong || !right) continue;
      records.pairs.push_back(SyncPair{std::move(*context), std::move(*wrong), std::move(*right), pairs.int64(3)});
    }
    return records;
  });
}

// Takes in another machine's records, all or nothing. Counts are merged by maximum and not by sum,
// so merging the same records a second time changes nothing. The returned updates are for words
// that this merge brought to the boost threshold; report, which may be null, gets the totals.
std::vector<BoostUpdate> UserDictStore::mergeFromSync(const std::vector<SyncWord>& words,
                                                      const std::vector<SyncPair>& pairs, MergeReport* report) {
  // A copy, because screening changes the records it is given and the caller's lists are const.
  // From here on only the screened copy is read.
  SyncRecords screened{words, pairs};
  const DictionaryRecordRules::Screening screening = DictionaryRecordRules::screen(screened, recordKeying());
  return actor_.withLock([&](State& state) {
    std::vector<BoostUpdate> updates;
    MergeReport counted;
    counted.wordsRefused = screening.wordsRefused;
    counted.pairsRefused = screening.pairsRefused;
    counted.pairsMerged = screened.pairs.size();
    // Takes the write lock before the first read, so the counts compared below cannot change
    // before they are written.
    sqlite::Transaction transaction(state.db, "BEGIN IMMEDIATE;");
    // The bounds come from the dictionary as it was before this merge, so
    // the records' order changes nothing.
    std::size_t lowered = 0;
    std::vector<SyncWord>& bounded = screened.words;
    for (SyncWord& incoming : bounded) {
      const std::int64_t besideIt =
          state.db
              .queryInt("SELECT MAX(count) FROM words WHERE key_seq = ? AND word <> ?",
                        {Bind::text(incoming.keySeq), Bind::text(incoming.word)})
              .value_or(0);
      // An incoming word stays below the strongest other word stored under its key: if that one
      // has 5, an incoming 9 is lowered to 4. If no other word has reached 2, only maxMergedCount
      // applies. The word's own stored count plays no part, and the next loop never lowers it.
      const std::int64_t bound = besideIt >= 2 ? std::min(maxMergedCount, besideIt - 1) : maxMergedCount;
      if (incoming.count > bound) {
        incoming.count = bound;
        ++lowered;
      }
    }
    for (const SyncWord& incoming : bounded) {
      const auto stored =
          state.db.queryInt(kSelectCount, {Bind::text(incoming.keySeq), Bind::text(incoming.word)});
      // A stored count that is equal or higher wins, and the row keeps its last_used as well.
      if (stored && *stored >= incoming.count) continue;
      // A count of zero or less never creates a row.
      if (!stored && incoming.count < 1) continue;
      ++counted.wordsStored;
      const double boost = std::log(static_cast<double>(incoming.count) + 1);
      state.db.execute(
          "INSERT INTO words (key_seq, word, boost, count, last_used) VALUES (?, ?, ?, ?, ?) "
          "ON CONFLICT(key_seq, word) DO UPDATE SET boost = excluded.boost, count = excluded.count, "
          "last_used = MAX(last_used, excluded.last_used)",
          {Bind::text(incoming.keySeq), Bind::text(incoming.word), Bind::real(boost), Bind::integer(incoming.count),
           Bind::integer(incoming.lastUsed)});
      // Listed only when the word crosses 2: a stored 1 raised to 3 is returned with ln 4, about
      // 1.39, while a stored 3 raised to 5 is written but not returned.
      if (incoming.count >= 2 && (!stored || *stored < 2)) {
        updates.push_back(BoostUpdate{incoming.keySeq, incoming.word, boost});
      }
    }
    // The higher count is kept, as for words: 3 stored and 5 incoming leave 5, not 8.
    for (const SyncPair& pair : screened.pairs) {
      state.db.execute(
          "INSERT INTO correction_pairs (context_pinyin, wrong, right, count) VALUES (?, ?, ?, ?) "
          "ON CONFLICT(context_pinyin, wrong, right) DO UPDATE SET count = MAX(count, excluded.count)",
          {Bind::text(pair.contextPinyin), Bind::text(pair.wrong), Bind::text(pair.right),
           Bind::integer(pair.count)});
    }
    // Counted after the writes but inside the transaction, so a record that matched an existing
    // row is not counted as growth.
    const std::int64_t wordsAfter = state.db.queryInt("SELECT COUNT(*) FROM words", {}).value_or(0);
    const std::int64_t pairsAfter = state.db.queryInt("SELECT COUNT(*) FROM correction_pairs", {}).value_or(0);
    // Landing exactly on a limit is allowed. bumpWord refuses at the limit because its word is
    // still to be added, while here the rows are already in.
    if (wordsAfter > limits_.words || pairsAfter > limits_.pairs) {
      // The transaction rolls back as it goes out of scope.
      throw StoreError::full("the merge would pass the user dictionary's bounds of " + std::to_string(limits_.words) +
                             " words and " + std::to_string(limits_.pairs) + " correction pairs (it would hold " +
                             std::to_string(wordsAfter) + " words and " + std::to_string(pairsAfter) +
                             " pairs); nothing was merged");
    }
    transaction.commit();
    // A word's count lowered by the screening is lowered again here.
    counted.countsClamped = lowered + screening.pairCountsClamped;
    // Logged after the commit, so "merged the rest" holds when the line is written. Only the
    // numbers are logged, not the words.
    if (screening.refused() > 0) {
      BrevantoLog::learn().error("dictionary merge refused words=%ld pairs=%ld (not words of this system); "
                                 "merged the rest",
                                 static_cast<long>(screening.wordsRefused), static_cast<long>(screening.pairsRefused));
    }
    // Reached only after a successful commit; when the merge throws, the caller's report keeps
    // what it held.
    if (report != nullptr) *report = counted;
    return updates;
  });
}

}  // namespace brevanto
