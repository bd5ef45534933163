#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/learning/BoostUpdate.h"
#include "core/learning/DictionaryRecordRules.h"
#include "core/learning/DiffLearner.h"
#include "core/learning/LearningEventKind.h"
#include "core/learning/SqliteConnection.h"
#include "core/learning/StoreError.h"
#include "core/learning/SyncRecords.h"
#include "core/overlay/UserBoostOverlay.h"
#include "platform/runtime/Actor.h"

namespace brevanto {

// The user dictionary's bounds as a whole, far above what years of heavy
// use reach: two hundred new words a week make about 10,000 a year, so
// 300,000 words (about 20 MB of file) are decades of it, and corrections
// are rarer still. A pull, a merge or a word added by hand that would pass
// a bound is refused whole with StoreError::full, and learning stops adding
// new words (the words it has go on counting). The bytes bound is SQLite's
// max_page_count: a write that would grow the file past it fails and is
// rolled back.
struct UserDictLimits {
  std::int64_t words = 300'000;
  std::int64_t pairs = 200'000;
  std::int64_t bytes = std::int64_t{128} << 20;
};

// The user's own dictionary: one SQLite file ("userdict.sqlite") holding the
// learned and added words with their use counts and boosts, the homophone
// correction pairs, the tally of new words and composed phrases, the words
// added by hand and a log of learning events.
//
// An actor: every operation runs alone on the one connection, entered from
// any thread; the caller blocks for its statements (single-row statements on
// primary keys, well under a millisecond on a WAL file). The main thread
// should not wait on it: start the call on a task and post the result back
// to the loop. Every operation throws StoreError at the first statement that
// fails; only the sync merge is one transaction, elsewhere what ran before
// the failure stays.
//
// One boost rule: a word's boost is ln(count + 1), and a word is active (in
// the overlay, exported, reported as an update) from count 2 on.
class UserDictStore {
 public:
  using StoreError = brevanto::StoreError;
  // Whole seconds since 1970.
  using WallClock = std::function<std::int64_t()>;

  struct LearnedWord {
    std::string keySeq;
    std::string word;
    std::int64_t count = 0;
    std::chrono::system_clock::time_point lastUsed;
    bool isManual = false;

    std::string id() const { return keySeq + "\t" + word; }
    bool isActive() const noexcept { return count > 1; }
    bool isEnglish() const;

    friend bool operator==(const LearnedWord&, const LearnedWord&) = default;
  };

  struct LearningEventRecord {
    std::int64_t id = 0;
    std::string kind;  // the stored raw value
    std::optional<std::string> appBundleId;
    std::optional<std::string> spanBefore;
    std::optional<std::string> spanAfter;
    std::chrono::system_clock::time_point createdAt;

    friend bool operator==(const LearningEventRecord&, const LearningEventRecord&) = default;
  };

  using Limits = UserDictLimits;

  // Characters (grapheme clusters) kept of each event span.
  static constexpr std::size_t spanMaxChars = 20;
  // A second process on the same file waits this long for its lock.
  static constexpr std::chrono::milliseconds busyTimeout{2000};

  // <Application Support>/<bundle id>/userdict.sqlite.
  static std::filesystem::path applicationSupportDefault(std::string_view bundleID);
  static std::int64_t systemSeconds();

  // Opens or creates the database, creating its folder (0700) when missing;
  // the file and its -wal/-shm files are 0600. A file that is not a
  // database, or a database whose tables lack our columns, throws
  // StoreError and is left untouched; extra columns and tables are fine.
  // Folder creation failures throw platform::FileError.
  explicit UserDictStore(const std::filesystem::path& fileURL, WallClock now = systemSeconds);
  // The same, checking Chinese records against `keying` (absent: the shipped
  // readings, loaded when first needed).
  UserDictStore(const std::filesystem::path& fileURL, std::shared_ptr<const DictionaryRecordRules::Keying> keying,
                WallClock now = systemSeconds, Limits limits = {});
  const Limits& limits() const noexcept { return limits_; }

  // What merged and hand-added records are checked against.
  const DictionaryRecordRules::Keying& recordKeying() const;

  UserBoostOverlay loadBoostOverlay();
  std::vector<LearnedWord> learnedWords();
  std::vector<LearningEventRecord> recentEvents(std::int64_t limit);
  void deleteWord(std::string_view keySeq, std::string_view word);
  std::optional<BoostUpdate> recordComposedPhrase(std::string_view keySeq, std::string_view word);
  std::optional<BoostUpdate> addWord(std::string_view keySeq, std::string_view word);
  std::optional<BoostUpdate> recordCorrection(const DiffLearner::CorrectionCandidate& candidate);
  std::optional<BoostUpdate> recordOOV(const DiffLearner::OOVCandidate& candidate);
  std::optional<BoostUpdate> recordKnownWordReuse(std::string_view keySeq, std::string_view word);
  void recordEvent(LearningEventKind kind, const std::optional<std::string>& appBundleId,
                   const std::optional<std::string>& spanBefore, const std::optional<std::string>& spanAfter);
  // Empties every table, truncates the write-ahead log and vacuums; the
  // event ids go on counting.
  void clearAll();
  // Active words and every correction pair.
  SyncRecords exportForSync();
  // A merged count never puts a word ahead of what the user typed on this
  // machine: a pulled or merged record is one nobody here can vouch for.
  // It counts at most maxMergedCount (nine uses: what a word picked nine
  // times has, enough for the examples the user is told about, too little
  // to take the first place of a key as common as 是), and under keys where
  // this machine holds another word counted T >= 2 times, at most T - 1.
  // Merging the same lists again changes nothing, so no series of pulls
  // ratchets a count up. A last-used time outside 1970 to 2200 is taken as
  // the nearer end (the system clock's nanoseconds reach only to 2262).
  static constexpr std::int64_t maxMergedCount = 9;
  static constexpr std::int64_t maxStoredSeconds = DictionaryRecordRules::maxSeconds;
  struct MergeReport {
    std::size_t wordsStored = 0;  // records that changed a stored word
    std::size_t pairsMerged = 0;  // pairs that passed the record rules
    std::size_t countsClamped = 0;  // records whose count was lowered
    // Records that are no word or pair of this system: not stored.
    std::size_t wordsRefused = 0;
    std::size_t pairsRefused = 0;
  };
  // Records are screened by DictionaryRecordRules first: a refused one is
  // counted and left out, the rest merge. Larger counts win, a tie changes
  // nothing; one immediate transaction, rolled back whole on any failure.
  // Returns an update per word that became active, in list order; `report`,
  // when given, says what was stored and refused.
  std::vector<BoostUpdate> mergeFromSync(const std::vector<SyncWord>& words, const std::vector<SyncPair>& pairs,
                                         MergeReport* report = nullptr);

 private:
  struct State {
    sqlite::Connection db;
    WallClock now;
  };

  static State open(const std::filesystem::path& fileURL, WallClock now, const Limits& limits);
  std::int64_t bumpWord(State& state, std::string_view keySeq, std::string_view word, std::int64_t atLeast) const;

  std::shared_ptr<const DictionaryRecordRules::Keying> keying_;
  Limits limits_;
  runtime::Actor<State> actor_;
};

}  // namespace brevanto
