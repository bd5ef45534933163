/*
 * Drives the on-disk journal of dictations through its life: register, save the recording, begin
 * an attempt, save recognised chunks, save a final text and claim it once for the document that
 * was registered. A dictation is a JSON record plus, until its final text is saved, a .wav file,
 * both named by its UUID. An attempt holds a recognition lock and has a generation, and text or
 * failures sent with an older generation are turned away. A second lock covers the whole folder,
 * so that several processes can share it.
 */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/voice/VoiceHistoryStore.h"
#include "core/voice/VoiceWAV.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

using StoreError = VoiceHistoryStore::StoreError;
using Chunks = std::map<std::int64_t, std::string>;

std::vector<std::uint8_t> wavOf(std::size_t frames) { return VoiceWAV::data(std::vector<float>(frames, 0.1F)); }

nlohmann::json recordJSON(const std::filesystem::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in);
}

mode_t permissions(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Returns the kind of StoreError that f throws. When nothing is thrown the failure is recorded
// first, so the value returned after it can't turn the test green, even where originConflict is
// what the caller expects.
template <class F>
StoreError::Kind storeErrorOf(F&& f) {
  try {
    f();
  } catch (const StoreError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no StoreError";
  return StoreError::Kind::originConflict;
}

// The store points at a folder that doesn't exist yet, so tests can see which call creates it.
// Members are built in the order shown, and dir must stay above store, whose path comes from it.
class VoiceHistoryStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir.path() / "journal"; }
  std::filesystem::path fileOf(const DictationUUID& dictation, const char* extension) const {
    return folder() / (dictation.text() + extension);
  }
  // Registered, captured and with a running attempt cut into `chunks`.
  std::shared_ptr<VoiceHistoryStore::Attempt> startAttempt(std::int64_t chunks = 2) {
    store.registerDictation(id, document);
    EXPECT_TRUE(store.saveCapture(id, wavOf(16)));
    auto attempt = store.beginAttempt(id, false);
    EXPECT_TRUE(attempt);
    EXPECT_EQ(store.prepareAttempt(*attempt, chunks), Chunks{});
    // The recognition lock is held for as long as the caller keeps this pointer; resetting it lets
    // another attempt begin.
    return attempt;
  }

  testing::TempDir dir;
  VoiceHistoryStore store{dir.path() / "journal"};
  DictationUUID id = DictationUUID::random();
  DictationUUID document = DictationUUID::random();
};

TEST(DictationUUID, TextFormRoundTripsInUpperCase) {
  const DictationUUID id = DictationUUID::random();
  EXPECT_EQ(id.text().size(), 36u);
  EXPECT_EQ(DictationUUID::parse(id.text()), id);
  const auto lower = DictationUUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  for (const char* bad : {"", ".lock", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                          "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"}) {
    EXPECT_FALSE(DictationUUID::parse(bad)) << bad;
  }
}

// Reading must not create the folder. entries() and canRecord() treat it as empty, and
// registerDictation() is what makes it, together with the lock file.
TEST_F(VoiceHistoryStoreTest, AMissingFolderIsAnEmptyJournalUntilTheFirstLockedOperation) {
  EXPECT_TRUE(store.entries().empty());
  EXPECT_TRUE(store.canRecord(id));
  EXPECT_FALSE(std::filesystem::exists(folder()));
  store.registerDictation(id, document);
  EXPECT_EQ(permissions(folder()), 0700);
  EXPECT_EQ(permissions(folder() / ".lock"), 0600);
  EXPECT_EQ(permissions(fileOf(id, ".json")), 0600) << "records are owner-only from the start";
}

TEST_F(VoiceHistoryStoreTest, AFullDictationFromRecordingToDelivery) {
  EXPECT_TRUE(store.canRecord(id));
  store.registerDictation(id, document);
  store.registerDictation(id, document);  // twice with the same document is fine
  EXPECT_TRUE(store.saveCapture(id, wavOf(16'000)));
  EXPECT_FALSE(store.canRecord(id));
  EXPECT_EQ(permissions(fileOf(id, ".wav")), 0600);

  const auto attempt = store.beginAttempt(id, false);
  ASSERT_TRUE(attempt);
  EXPECT_EQ(attempt->clip().duration().count(), 1000);
  EXPECT_EQ(permissions(fileOf(id, ".recognition-lock")), 0600);
  EXPECT_EQ(store.prepareAttempt(*attempt, 2), Chunks{});
  // Chunks can arrive out of order, and the first text for an index stays: the later "again" is
  // answered with true but changes nothing. The record keeps " hello " with its spaces, while
  // entries() joins by index and trims the ends.
  EXPECT_TRUE(store.saveChunk(id, 1, "world", attempt->generation()));
  EXPECT_TRUE(store.saveChunk(id, 0, " hello ", attempt->generation()));
  EXPECT_TRUE(store.saveChunk(id, 0, "again", attempt->generation()));
  EXPECT_EQ(store.entries().front().original, "hello world");
  EXPECT_TRUE(store.matchesOrigin(id, document));

  // The first final text wins in the same way, and saving it removes the recording. A failure
  // reported afterwards is refused, so a finished dictation can't look failed.
  EXPECT_TRUE(store.saveFinal(id, "Hello, world.", attempt->generation()));
  EXPECT_TRUE(store.saveFinal(id, "Other", attempt->generation()));
  EXPECT_FALSE(std::filesystem::exists(fileOf(id, ".wav")));
  EXPECT_FALSE(store.saveFailure(id, attempt->generation(), VoiceHistoryFailure::network));

  // A claim needs a visible target and the registered document. The refused calls don't use it up;
  // the successful one does, and it also ends matchesOrigin().
  EXPECT_FALSE(store.claim(id, document, false)) << "not visible";
  EXPECT_FALSE(store.claim(id, DictationUUID::random(), true)) << "another document";
  EXPECT_EQ(store.claim(id, document, true), "Hello, world.");
  EXPECT_FALSE(store.claim(id, document, true)) << "once only";
  EXPECT_FALSE(store.matchesOrigin(id, document));

  const std::vector<VoiceHistoryEntry> entries = store.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].final, "Hello, world.");
  EXPECT_TRUE(entries[0].deliveryAttempted);
  EXPECT_FALSE(entries[0].hasRecording);
  EXPECT_FALSE(entries[0].canRetry());

  const nlohmann::json record = recordJSON(fileOf(id, ".json"));
  EXPECT_EQ(record["chunks"], (nlohmann::json{{"0", " hello "}, {"1", "world"}}));
  EXPECT_EQ(record["capture"]["layout"], (nlohmann::json{{"version", 1}, {"count", 2}}));
  EXPECT_EQ(record["document"], document.text());
  EXPECT_FALSE(record["capture"].contains("failure"));
}

TEST_F(VoiceHistoryStoreTest, RegisterConflicts) {
  store.registerDictation(id, document);
  EXPECT_EQ(storeErrorOf([&] { store.registerDictation(id, DictationUUID::random()); }),
            StoreError::Kind::originConflict);
  // Deleting leaves a record behind, so the id can't be registered again, even with the same
  // document, and later writes with text or audio are refused.
  store.deleteDictation(id);
  EXPECT_EQ(storeErrorOf([&] { store.registerDictation(id, document); }), StoreError::Kind::originConflict);
  EXPECT_FALSE(store.saveCapture(id, wavOf(4)));
  EXPECT_FALSE(store.beginAttempt(id, false));
  EXPECT_FALSE(store.saveChunk(id, 0, "x", std::nullopt));
  EXPECT_TRUE(store.saveChunk(id, 0, " \n", std::nullopt)) << "blank text is accepted without a look";
  EXPECT_TRUE(store.entries().empty());
}

TEST_F(VoiceHistoryStoreTest, GenerationsMakeOlderAttemptsStale) {
  auto first = startAttempt();
  EXPECT_FALSE(store.beginAttempt(id, false)) << "the recognition lock is held";
  // Copied before the reset, because the attempt and its lock go away there, which is what lets
  // the second attempt begin.
  const DictationUUID firstGeneration = first->generation();
  first.reset();
  auto second = store.beginAttempt(id, false);
  ASSERT_TRUE(second);
  EXPECT_NE(second->generation(), firstGeneration);

  // The stale generation can no longer write.
  EXPECT_FALSE(store.saveChunk(id, 0, "旧", firstGeneration));
  EXPECT_FALSE(store.saveFailure(id, firstGeneration, VoiceHistoryFailure::network));
  EXPECT_FALSE(store.saveFinal(id, "旧", firstGeneration));
  EXPECT_FALSE(store.saveChunk(id, 0, "x", std::nullopt)) << "no generation on a dictation that has one";
  EXPECT_TRUE(store.saveChunk(id, 0, " ", firstGeneration)) << "blank text, even stale";

  // The layout carried over, so the indexes are checked against it.
  EXPECT_EQ(storeErrorOf([&] { store.saveChunk(id, -1, "x", second->generation()); }),
            StoreError::Kind::invalidRecording);
  EXPECT_EQ(storeErrorOf([&] { store.saveChunk(id, 2, "x", second->generation()); }),
            StoreError::Kind::invalidRecording);
  EXPECT_TRUE(store.saveChunk(id, 1, "乙", second->generation()));
  EXPECT_TRUE(store.saveFailure(id, second->generation(), VoiceHistoryFailure::network));
  EXPECT_EQ(store.entries().front().failure, VoiceHistoryFailure::network);
  EXPECT_TRUE(store.entries().front().canRetry());
}

TEST_F(VoiceHistoryStoreTest, PrepareAttemptKeepsChunksOfTheSameLayoutAndSetsOthersAside) {
  // The chunk count decides whether earlier text can be used again. With two once more, both
  // chunks come back and the file isn't touched. With three the old chunks don't fit, so their
  // joined text "甲乙" moves to priorOriginals and the attempt starts empty. A count of 0 is
  // rejected.
  auto attempt = startAttempt(2);
  EXPECT_EQ(storeErrorOf([&] { store.prepareAttempt(*attempt, 0); }), StoreError::Kind::invalidRecording);
  ASSERT_TRUE(store.saveChunk(id, 0, "甲", attempt->generation()));
  ASSERT_TRUE(store.saveChunk(id, 1, "乙", attempt->generation()));
  const auto before = std::filesystem::last_write_time(fileOf(id, ".json"));
  EXPECT_EQ(store.prepareAttempt(*attempt, 2), (Chunks{{0, "甲"}, {1, "乙"}}));
  EXPECT_EQ(std::filesystem::last_write_time(fileOf(id, ".json")), before) << "nothing is written";
  EXPECT_EQ(store.prepareAttempt(*attempt, 3), Chunks{});
  const VoiceHistoryEntry entry = store.entries().front();
  EXPECT_EQ(entry.priorOriginals, std::vector<std::string>{"甲乙"});
  EXPECT_EQ(entry.original, "");

  const DictationUUID old = attempt->generation();
  attempt.reset();
  auto next = store.beginAttempt(id, false);
  // Built by hand with the old generation, since the real attempt is gone. prepareAttempt()
  // answers it with no value, unlike the empty map that means nothing was carried over.
  const VoiceHistoryStore::Attempt stale(id, old, {}, -1);
  EXPECT_FALSE(store.prepareAttempt(stale, 3).has_value());
  EXPECT_TRUE(store.prepareAttempt(*next, 3).has_value());
}

TEST_F(VoiceHistoryStoreTest, ChunksWithoutAGenerationAndSaveFinalPreconditions) {
  // A final text needs a recognised original. An unknown id and a registered one without chunks
  // both raise missingOriginal.
  EXPECT_EQ(storeErrorOf([&] { store.saveFinal(id, "x", std::nullopt); }), StoreError::Kind::missingOriginal);
  store.registerDictation(id, document);
  EXPECT_EQ(storeErrorOf([&] { store.saveFinal(id, "x", std::nullopt); }), StoreError::Kind::missingOriginal);
  // No attempt has begun, so no generation is asked for and no layout bounds the index: -1 and 7
  // are both taken.
  EXPECT_TRUE(store.saveChunk(id, -1, "负", std::nullopt));
  EXPECT_TRUE(store.saveChunk(id, 7, "七", std::nullopt));
  EXPECT_TRUE(store.saveFinal(id, "完", std::nullopt));
  EXPECT_EQ(recordJSON(fileOf(id, ".json"))["chunks"], (nlohmann::json{{"-1", "负"}, {"7", "七"}}));
}

TEST_F(VoiceHistoryStoreTest, AManualRetryIsNeverDelivered) {
  startAttempt().reset();
  // Passing true makes this a manual retry. Even a visible claim from the registered document gets
  // nothing for its final text.
  auto retry = store.beginAttempt(id, true);
  ASSERT_TRUE(retry);
  ASSERT_TRUE(store.saveChunk(id, 0, "甲", retry->generation()));
  ASSERT_TRUE(store.saveFinal(id, "甲", retry->generation()));
  EXPECT_FALSE(store.claim(id, document, true));
  EXPECT_FALSE(store.canRecord(id));
}

TEST_F(VoiceHistoryStoreTest, ARecordingWithoutARecordAndStrayFiles) {
  std::filesystem::create_directories(folder());
  { std::ofstream(fileOf(id, ".wav"), std::ios::binary) << std::string(44, '\0'); }
  { std::ofstream(folder() / "notes.json") << "{}"; }
  { std::ofstream(folder() / ".lock"); }
  { std::ofstream(folder() / (DictationUUID::random().text() + ".recognition-lock")); }
  // A recording with no record still counts as an open dictation: it is listed with a creation
  // time near now, can be retried and survives cleanup. The other files are passed over, since
  // "notes" is no UUID and a recognition lock alone is no dictation. Beginning an attempt writes
  // the missing record; the bad audio shows up later, when clip() reads it.
  const std::vector<VoiceHistoryEntry> entries = store.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, id);
  EXPECT_EQ(entries[0].original, "");
  EXPECT_TRUE(entries[0].hasRecording);
  EXPECT_TRUE(entries[0].canRetry());
  EXPECT_NEAR(entries[0].createdAt, voiceHistoryNow(), 60.0);
  store.cleanupResolvedRecordings();
  EXPECT_TRUE(std::filesystem::exists(fileOf(id, ".wav")));
  EXPECT_FALSE(store.canRecord(id));
  auto attempt = store.beginAttempt(id, false);
  ASSERT_TRUE(attempt);
  EXPECT_TRUE(std::filesystem::exists(fileOf(id, ".json")));
  EXPECT_EQ(storeErrorOf([&] { attempt->clip(); }), StoreError::Kind::invalidRecording);
}

TEST_F(VoiceHistoryStoreTest, CleanupRemovesRecordingsOfFinishedAndDeletedDictations) {
  const DictationUUID finished = DictationUUID::random();
  const DictationUUID open = DictationUUID::random();
  for (const DictationUUID& each : {finished, open}) {
    store.registerDictation(each, document);
    store.saveCapture(each, wavOf(4));
  }
  store.saveChunk(finished, 0, "甲", std::nullopt);
  // A final text whose recording could not be removed at the time.
  store.saveFinal(finished, "甲", std::nullopt);
  store.saveCapture(finished, wavOf(4));
  EXPECT_FALSE(std::filesystem::exists(fileOf(finished, ".wav"))) << "a finished dictation records nothing";
  { std::ofstream(fileOf(finished, ".wav")) << "x"; }
  // The .wav was put back by hand above. Cleanup removes it because the record has a final text,
  // and keeps the recording of the open dictation, which has none yet.
  store.cleanupResolvedRecordings();
  EXPECT_FALSE(std::filesystem::exists(fileOf(finished, ".wav")));
  EXPECT_TRUE(std::filesystem::exists(fileOf(open, ".wav")));
}

TEST_F(VoiceHistoryStoreTest, DeleteAndSuppressOfUnknownIdsWriteRecords) {
  const DictationUUID never = DictationUUID::random();
  // Both calls write a record for an id the store hasn't seen. That record keeps the id from being
  // recorded later, though neither shows up in entries().
  store.suppressDelivery(id);
  store.deleteDictation(never);
  EXPECT_TRUE(std::filesystem::exists(fileOf(id, ".json")));
  EXPECT_TRUE(recordJSON(fileOf(never, ".json"))["deleted"].get<bool>());
  EXPECT_TRUE(store.entries().empty());
  EXPECT_FALSE(store.canRecord(id));
  EXPECT_FALSE(store.canRecord(never));
}

TEST_F(VoiceHistoryStoreTest, EntriesAreNewestFirstAndCanRetryFollowsTheFailure) {
  struct Case {
    std::optional<VoiceHistoryFailure> failure;
    bool canRetry;
  };
  // Silence, too short and too long lie in the recording itself, so sending it again can't help. A
  // network failure can pass, and an attempt that ended without a saved failure may be tried
  // again.
  const std::vector<Case> cases = {{VoiceHistoryFailure::silence, false}, {VoiceHistoryFailure::tooShort, false},
                                   {VoiceHistoryFailure::tooLong, false}, {VoiceHistoryFailure::network, true},
                                   {std::nullopt, true}};
  std::vector<DictationUUID> ids;
  for (const Case& c : cases) {
    const DictationUUID each = DictationUUID::random();
    ids.push_back(each);
    store.registerDictation(each, document);
    store.saveCapture(each, wavOf(4));
    auto attempt = store.beginAttempt(each, false);
    if (c.failure) store.saveFailure(each, attempt->generation(), *c.failure);
  }
  const std::vector<VoiceHistoryEntry> entries = store.entries();
  ASSERT_EQ(entries.size(), cases.size());
  // Records made in quick succession can share a time, so equal values are allowed, and the loop
  // below finds entries by id instead of position.
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) EXPECT_GE(entries[i].createdAt, entries[i + 1].createdAt);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == ids[i]; });
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->canRetry(), cases[i].canRetry) << i;
    EXPECT_EQ(it->failure, cases[i].failure) << i;
  }
}

TEST_F(VoiceHistoryStoreTest, AnUnreadableRecordFailsLoudlyAndDeleteReplacesIt) {
  store.registerDictation(id, document);
  // Each text has one defect: no JSON at all, no createdAt, a chunk key that is no number, an
  // unknown failure name, a layout without version. Reads and writes both throw, so a damaged
  // record isn't mistaken for an empty one. deleteDictation() is the way out, as it replaces the
  // record without needing to understand it.
  for (const char* text : {"not json", R"({"chunks":{},"deliveryAttempted":false,"deliverySuppressed":false,"deleted":false})",
                           R"({"createdAt":1,"chunks":{"a":"x"},"deliveryAttempted":false,"deliverySuppressed":false,"deleted":false})",
                           R"({"createdAt":1,"chunks":{},"deliveryAttempted":false,"deliverySuppressed":false,"deleted":false,"capture":{"failure":"bogus"}})",
                           R"({"createdAt":1,"chunks":{},"deliveryAttempted":false,"deliverySuppressed":false,"deleted":false,"capture":{"layout":{"count":2}}})"}) {
    { std::ofstream(fileOf(id, ".json")) << text; }
    EXPECT_ANY_THROW(store.entries()) << text;
    EXPECT_ANY_THROW(store.saveChunk(id, 0, "x", std::nullopt)) << text;
    EXPECT_ANY_THROW(store.canRecord(id)) << text;
  }
  store.deleteDictation(id);
  EXPECT_TRUE(store.entries().empty());
  // Unknown members are ignored.
  { std::ofstream(fileOf(id, ".json")) << R"({"createdAt":1.5,"chunks":{"0":"甲"},"deliveryAttempted":false,"deliverySuppressed":false,"deleted":false,"extra":[1]})"; }
  ASSERT_EQ(store.entries().size(), 1u);
  EXPECT_DOUBLE_EQ(store.entries().front().createdAt, 1.5);
}

TEST_F(VoiceHistoryStoreTest, ClipDurationRoundsTowardZero) {
  store.registerDictation(id, document);
  store.saveCapture(id, wavOf(15'999));
  // 15,999 frames at 16 a millisecond are 999.94 ms. The attempt is a temporary that lives to the
  // end of the statement, long enough for clip().
  EXPECT_EQ(store.beginAttempt(id, false)->clip().duration().count(), 999);
}

TEST(VoiceHistoryFailure, MadeFromVoiceErrors) {
  struct Case {
    std::optional<VoiceError> error;
    VoiceHistoryFailure failure;
  };
  // Reasons are compared with case, so "HTTP401" falls to service, as do noPermission and no error
  // at all. Both "http504" and "timeout" become timeout.
  const std::vector<Case> cases = {
      {VoiceError::backendFailed("http401"), VoiceHistoryFailure::signIn},
      {VoiceError::backendFailed("HTTP401"), VoiceHistoryFailure::service},
      {VoiceError::backendFailed("device_revoked"), VoiceHistoryFailure::signIn},
      {VoiceError::backendFailed("account_blocked"), VoiceHistoryFailure::accountBlocked},
      {VoiceError::backendFailed("http504"), VoiceHistoryFailure::timeout},
      {VoiceError::backendFailed("timeout"), VoiceHistoryFailure::timeout},
      {VoiceError::backendFailed("emptyRecognitionChunk"), VoiceHistoryFailure::partial},
      {VoiceError::quotaExhausted(), VoiceHistoryFailure::quota},
      {VoiceError::offline(), VoiceHistoryFailure::network},
      {VoiceError::noPermission(), VoiceHistoryFailure::service},
      {VoiceError::cancelled(), VoiceHistoryFailure::interrupted},
      {VoiceError::tooShort(), VoiceHistoryFailure::tooShort},
      {VoiceError::tooLong(), VoiceHistoryFailure::tooLong},
      {std::nullopt, VoiceHistoryFailure::service},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(voiceHistoryFailure(c.error), c.failure) << (c.error ? c.error->description() : "none");
  }
  EXPECT_EQ(voiceHistoryFailureFromRawValue("accountBlocked"), VoiceHistoryFailure::accountBlocked);
  EXPECT_FALSE(voiceHistoryFailureFromRawValue("AccountBlocked"));
}

// Runs `body` in a child process and returns its exit status.
template <class F>
int inChildProcess(F&& body) {
  const pid_t pid = ::fork();
  // The child leaves through _exit, so neither the fixture's destructors nor the remaining tests
  // run in its copy of the process. An exception that escaped would climb into that copied test
  // runner, so it becomes status 2 instead.
  if (pid == 0) {
    int status = 1;
    try {
      status = body();
    } catch (...) {
      status = 2;
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(VoiceHistoryStoreTest, TheJournalLockExcludesAnotherProcess) {
  store.registerDictation(id, document);
  // Another process holds the journal lock for a while: an operation here
  // gives up after 80 ms with EWOULDBLOCK and changes nothing.
  int ready[2];
  // The pipe tells the parent when the lock is held: the child writes a byte after flock()
  // returns, and the read below blocks until then. Without it the store could get the lock first.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // Opened after the fork, because flock() locks belong to the open file description. The lock
    // goes when the child exits, 400 ms later, well past the 80 ms under test.
    const int fd = ::open((folder() / ".lock").c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    char one = 1;
    (void)!::write(ready[1], &one, 1);
    ::usleep(400'000);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  try {
    store.suppressDelivery(id);
    ADD_FAILURE() << "the lock was had";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EWOULDBLOCK);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
  int status = 0;
  ::waitpid(holder, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(store.matchesOrigin(id, document)) << "delivery was not suppressed";

  // Two processes saving chunks at once lose none of them.
  auto saveRange = [this](int from) {
    for (int i = from; i < from + 40; ++i) {
      // A save that times out on the lock throws and is tried again. If all 50 tries fail the
      // chunk is left out, and the count at the end shows it.
      for (int tries = 0; tries < 50; ++tries) {
        try {
          store.saveChunk(id, i, "c" + std::to_string(i), std::nullopt);
          break;
        } catch (const std::system_error&) {
          // The other process held the lock for longer than 80 ms.
        }
      }
    }
    return 0;
  };
  // The child writes 100 to 139 and the parent 0 to 39, so a record rewritten from an outdated
  // copy would hold fewer than 80.
  const pid_t other = ::fork();
  if (other == 0) ::_exit(saveRange(100));
  saveRange(0);
  ::waitpid(other, &status, 0);
  EXPECT_EQ(recordJSON(fileOf(id, ".json"))["chunks"].size(), 80u);
  EXPECT_EQ(inChildProcess([this] { return store.claim(id, document, true) ? 3 : 4; }), 4) << "no final text yet";
}

}  // namespace
}  // namespace brevanto
