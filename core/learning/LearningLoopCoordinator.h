#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/context/ContextSnapshot.h"
#include "core/context/FieldSignature.h"
#include "core/context/SendDetection.h"
#include "core/engine/CandidateTypes.h"
#include "core/english/EnglishLexicon.h"
#include "core/learning/DiffLearner.h"
#include "core/learning/OverlayHost.h"
#include "core/learning/SendDetectionReading.h"
#include "core/learning/UserDictStore.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/PinyinReadingIndex.h"
#include "core/scheme/ShuangpinDecoder.h"
#include "core/wire/AcceptedCorrection.h"
#include "core/wire/LearningSessionID.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto {

// Follows what was committed into each field until the field is sent (it is
// emptied), the focus moves to another field or the field cannot be read,
// then learns from the committed text against the last text seen there. Also
// learns picked words, composed phrases, accepted model corrections and
// English words the shipped list lacks.
//
// Confined to the main loop, except pollOnce(), which runs on a task of its
// caller's (the poller's). The dictionary is never asked on the main
// thread: learning runs on tasks, and the overlay updates it collects are
// posted back to the loop and applied there, in the order collected.
// Learning never fails towards its caller: a failed dictionary call gives no
// update, a failed event write is dropped, nothing is retried.
class LearningLoopCoordinator {
 public:
  LearningLoopCoordinator(std::shared_ptr<UserDictStore> store, std::shared_ptr<OverlayHost> overlayHost,
                          PinyinReadingIndex index, ShuangpinDecoder encoder,
                          std::shared_ptr<const LexiconStore> lexicon, std::int64_t sessionCap,
                          DiffLearner::Config diffConfig, std::optional<EnglishLexicon> english,
                          runtime::MainLoop& loop);
  // Waits for the learning tasks still running.
  ~LearningLoopCoordinator();
  LearningLoopCoordinator(const LearningLoopCoordinator&) = delete;
  LearningLoopCoordinator& operator=(const LearningLoopCoordinator&) = delete;

  // Main loop. A field is tracked.
  bool isPolling() const noexcept { return !sessions_.empty(); }
  std::size_t trackedCount() const noexcept { return sessions_.size(); }
  // Main loop. A learning task has not finished yet.
  bool isLearning() const;

  // Main loop. Starts or extends the tracking of the snapshot's field; a
  // privacy-suppressed commit or one without a field signature is dropped.
  void recordCommit(std::string_view committed, const std::vector<WordSpan>& spans,
                    const LearningSessionID& sessionID, const ContextSnapshot& snapshot,
                    std::shared_ptr<SendDetectionPollTargetRef> pollTarget);
  // Main loop. Return went to the field with nothing composed: what it
  // held was sent or its line ended. A later look that no longer shows that
  // text (a chat field emptied, a new paragraph where only the caret's
  // paragraph is offered) ends the field as sent before anything new is
  // added, instead of mixing the next message or line into this one.
  void recordSendKey(const FieldSignature& signature);
  // One poll cycle, from a task: reads every tracked field on the calling
  // thread, judges each reading on the loop and flushes an ended field
  // before reading the next. Returns when the cycle is done, or early when
  // the calling task is cancelled.
  void pollOnce();
  // Main loop. Forgets a field without learning.
  void discardSession(const FieldSignature& signature);

  // Main loop; each starts a learning task and returns at once.
  void recordPicks(std::vector<WordSpan> pieces, ContextSnapshot snapshot);
  void recordAcceptedCorrections(std::vector<AcceptedCorrection> corrections, ContextSnapshot snapshot);
  void recordEnglishWords(std::string text, ContextSnapshot snapshot);

 private:
  // One report of picks into a tracked field, learned only once the field
  // is sent and only as far as the sent text still holds the words.
  struct HeldPicks {
    std::vector<WordSpan> pieces;
    std::optional<std::string> appBundleId;
    // Commits into the field when they were reported.
    std::size_t commitsBefore = 0;
  };
  struct Tracked {
    std::string committed;
    // The same text, commit by commit.
    std::vector<std::string> commits;
    std::vector<HeldPicks> picks;
    // A read has shown the field holding text since it began to be followed.
    bool seenText = false;
    // Reads of the field since its latest commit.
    int readsSinceCommit = 0;
    // Return went to the field since the last text seen, after this many
    // commits.
    std::optional<std::size_t> commitsAtSendKey;
    // Stamped anew at each commit and Return key: a read begun before the
    // latest of them may show the field as it was before it, and tells
    // nothing.
    std::uint64_t events = 0;
    std::optional<std::string> appBundleId;
    SendDetectionSession detect;
    std::shared_ptr<SendDetectionPollTargetRef> pollTarget;
    std::uint64_t recency = 0;
    // The text before the caret just before the latest commit, where its
    // snapshot showed it.
    std::optional<std::string> textBeforeCommit;
  };
  struct FlushRequest {
    std::vector<std::string> commits;
    std::string finalText;
    std::optional<std::string> appBundleId;
    std::vector<HeldPicks> picks;
  };
  struct PollTarget {
    FieldSignature signature;
    std::shared_ptr<SendDetectionPollTargetRef> target;
    // The field's events when its read began.
    std::uint64_t events = 0;
  };
  using PollTargets = std::vector<PollTarget>;

  // A later commit's snapshot is a look at the field, newer than the last
  // poll's: the text before the caret as it stands after the commit.
  // The text the field shows at a commit, from its snapshot; nothing when
  // the snapshot does not show the field holding the commit.
  static std::optional<std::string> fieldAtCommit(std::string_view committed, const ContextSnapshot& snapshot);
  static void noteFieldAtCommit(Tracked& entry, std::string_view committed, const std::string& seen);
  // Whether a look at a field that Return went to shows its text sent.
  static bool showsSent(const Tracked& entry, std::string_view text);
  static FlushRequest sentRequest(Tracked&& ended);
  // A field sent with Return and typed on before a poll: the commits after
  // the key are followed on as a field of their own, showing `text`.
  void followTypedAfterSend(const FieldSignature& signature, Tracked& sent, const std::string& text);
  void evictIfNeeded();
  PollTargets activePollTargets() const;
  std::optional<FlushRequest> ingest(const PollTarget& polled, const SendDetectionReading& reading);

  // Any thread: the dictionary work of one operation.
  void flushLearning(const std::string& committed, const std::string& finalText,
                     const std::optional<std::string>& appBundleId, LearningEventKind correctionKind) const;
  // A sent field: its commits and picks against what was sent.
  void learnSent(const FlushRequest& sent) const;
  void learnEnglish(const std::vector<std::string>& words, const std::optional<std::string>& appBundleId) const;
  // With `sentText`, only the pieces it still holds, and their phrase only
  // when it holds that too.
  void picks(const std::vector<WordSpan>& pieces, const std::optional<std::string>& appBundleId,
             std::optional<std::string_view> sentText = std::nullopt) const;
  // Words that read as double-pinyin keys were typed for Chinese.
  std::vector<std::string> withoutSyllableKeys(std::vector<std::string> words) const;
  bool lexiconKnows(std::string_view keySeq, std::string_view word) const;
  void writeEvent(LearningEventKind kind, const std::optional<std::string>& appBundleId,
                  std::optional<std::string> spanBefore, std::optional<std::string> spanAfter) const;
  void applyOnLoop(std::vector<BoostUpdate> updates) const;

  template <class F>
  void startLearning(F&& work);

  std::unordered_map<FieldSignature, Tracked> sessions_;
  std::uint64_t recencyCounter_ = 0;
  std::uint64_t eventCounter_ = 0;
  std::shared_ptr<UserDictStore> store_;
  std::shared_ptr<OverlayHost> overlayHost_;
  PinyinReadingIndex index_;
  ShuangpinDecoder encoder_;
  std::shared_ptr<const LexiconStore> lexicon_;
  std::int64_t sessionCap_;
  DiffLearner::Config diffConfig_;
  std::optional<EnglishLexicon> english_;
  runtime::MainLoop& loop_;
  std::vector<runtime::Task<void>> learning_;
};

}  // namespace brevanto
