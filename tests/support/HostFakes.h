#pragma once

// Host objects for session tests. Each fake records its calls as exact,
// comparable lines in a Transcript ("client.setPreedit ni'hc cursor=5"),
// which several fakes may share so that a test sees one ordered record of
// everything the session did. Queries without effect (caret rectangle,
// bundle identifier, window visibility) are recorded only when asked for.
//
// Line formats (texts as given, no quoting):
//   <client>.commit TEXT            <client>.setPreedit TEXT cursor=N
//   <client>.clearPreedit           <client>.caretRectInScreen (queries only)
//   renderer.show MODEL at=RECT     renderer.updateSlot1 SLOT1
//   renderer.updatePolish ROW       renderer.updateCompletion ROW
//   renderer.flashLanguageMode chinese|english at=RECT
//   renderer.moveHighlight N        renderer.hide
//   context.precedingContext for=<client>|none max=N
//   context.followingContext for=<client>|none max=N
//   context.isSecureContext         context.captureSnapshot for=<client>|none
//   context.richContext before=N after=N
//   observer.didCommit TEXT spans=SPANS session=ID
//   observer.didPick pieces=SPANS session=ID
//   observer.didAcceptCorrections [ENGINE>ACCEPTED, ...] session=ID
//   observer.sessionDidEnd session=ID
//   log.<category>.<level> MESSAGE
// See the describe() functions for MODEL, SLOT1, ROW, RECT and SPANS.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/ContextSnapshot.h"
#include "core/context/Rect.h"
#include "core/context/RichContext.h"
#include "core/engine/CandidateTypes.h"
#include "core/wire/AcceptedCorrection.h"
#include "core/wire/CandidateBarModel.h"
#include "core/wire/CandidateRendering.h"
#include "core/wire/CommitObserver.h"
#include "core/wire/ContextReading.h"
#include "core/wire/LearningSessionID.h"
#include "core/wire/TextClient.h"
#include "platform/Log.h"

namespace brevanto::testing {

// An ordered list of call lines; any thread may add to it.
class Transcript {
 public:
  void add(std::string line);
  std::vector<std::string> lines() const;
  // The lines so far, leaving the transcript empty.
  std::vector<std::string> take();
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// "(x,y,w,h)" with the shortest decimal forms: "(100,200,2,18)".
std::string describe(const Rect& rect);
// "computing(TEXT)", "landed(TEXT)", "settledAgreed", "unavailable".
std::string describe(const Slot1State& state);
// "landed(TEXT)", "disabled", "computing", "declined".
std::string describe(const PolishRowState& state);
std::string describe(const CompletionRowState& state);
// "word(N)", "recommended", "engineBest", "polished", "completed".
std::string describe(const CandidateBarModel::SlotTarget& target);
// "[WORD:CODE:LOWER-UPPER, ...]": "[你好:nihc:0-4]".
std::string describe(const std::vector<WordSpan>& spans);
// "slot1=SLOT1 best=TEXT polish=ROW completion=ROW words=[W|W|...] page=P/COUNT
// highlighted=H tail=TEXT": the words of the current page only.
std::string describe(const CandidateBarModel& model);
// "before=TEXT app=ID|none tier=TIER reason=REASON field=yes|no".
std::string describe(const ContextSnapshot& snapshot);

// A client field holding a document, the marked text and the caret. The
// marked text sits at the caret; `commit` replaces it and moves the caret
// past the inserted text. Positions count characters.
class FakeTextClient : public TextClient {
 public:
  explicit FakeTextClient(std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>(),
                          std::string name = "client");

  void commit(std::string_view text) override;
  void setPreedit(std::string_view text, std::int64_t cursor) override;
  void clearPreedit() override;
  Rect caretRectInScreen() override;
  std::optional<std::string> bundleIdentifier() override;
  std::int32_t processIdentifier() override;
  std::int64_t addressToken() override;

  const std::string& name() const noexcept { return name_; }
  const std::shared_ptr<Transcript>& transcript() const noexcept { return transcript_; }

  // The committed text, without the marked text.
  const std::string& document() const noexcept { return document_; }
  std::int64_t caret() const noexcept { return caret_; }
  const std::string& markedText() const noexcept { return marked_; }
  std::int64_t markedCursor() const noexcept { return markedCursor_; }
  bool hasMarkedText() const noexcept { return !marked_.empty(); }
  // Replaces the document; the caret goes to `caret` (clamped), by default
  // the end. Drops the marked text. Not recorded.
  void setDocument(std::string_view text, std::optional<std::int64_t> caret = std::nullopt);
  // What the field shows: the document with the marked text at the caret
  // in brackets and the caret as "|": "你好[ni|hc]".
  std::string display() const;
  // Text before / after the caret as a reader of the field sees it; with
  // `paintsPreedit` the marked text is part of the document there.
  std::string textBeforeCaret() const;
  std::string textAfterCaret() const;

  // Settings, not recorded.
  Rect caretRect{100, 200, 2, 18};
  std::optional<std::string> bundleId = std::string("com.example.editor");
  std::int32_t pid = 4242;
  std::int64_t token;         // process-unique, issued at construction
  bool paintsPreedit = true;  // the marked text shows up in context reads
  bool recordQueries = false;

 private:
  void record(std::string line);

  std::shared_ptr<Transcript> transcript_;
  std::string name_;
  std::string document_;
  std::int64_t caret_ = 0;
  std::string marked_;
  std::int64_t markedCursor_ = 0;
};

// A candidate window that draws nothing and remembers what it shows.
class RecordingCandidateRenderer : public CandidateRendering {
 public:
  explicit RecordingCandidateRenderer(
      std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>());

  void show(const CandidateBarModel& model, const Rect& caret) override;
  void updateSlot1(const Slot1State& state) override;
  void updatePolish(const PolishRowState& state) override;
  void updateCompletion(const CompletionRowState& state) override;
  void flashLanguageMode(InputLanguageMode mode, const Rect& caret) override;
  void moveHighlight(std::int64_t entry) override;
  void hide() override;
  bool isVisible() override;

  const std::shared_ptr<Transcript>& transcript() const noexcept { return transcript_; }
  // The model on screen with every row update applied; absent before the
  // first show.
  const std::optional<CandidateBarModel>& shown() const noexcept { return shown_; }
  bool visible() const noexcept { return visible_; }
  std::optional<InputLanguageMode> lastFlashedMode() const noexcept { return lastFlash_; }

  bool recordQueries = false;

 private:
  std::shared_ptr<Transcript> transcript_;
  std::optional<CandidateBarModel> shown_;
  bool visible_ = false;
  std::optional<InputLanguageMode> lastFlash_;
};

// A context reader with scripted answers. Without a script, the preceding
// and following texts come from the client when it is a FakeTextClient
// (marked text included when it paints it), else they are empty; the
// snapshot is assembled from the preceding text as input-method text with
// the client's bundle identifier.
class ScriptedContextReader : public ContextReading {
 public:
  explicit ScriptedContextReader(
      std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>());

  std::string precedingContext(TextClient* client, std::int64_t maxChars) override;
  std::string followingContext(TextClient* client, std::int64_t maxChars) override;
  bool isSecureContext() override;
  ContextSnapshot captureSnapshot(TextClient* client) override;
  void richContext(std::int64_t maxBefore, std::int64_t maxAfter, RichContextReply reply) override;

  const std::shared_ptr<Transcript>& transcript() const noexcept { return transcript_; }

  // Answers the rich-context reads held back by `holdRichContext`, in
  // order; returns how many were answered.
  std::size_t answerHeldRichContext();
  std::size_t heldRichContextCount() const noexcept { return held_.size(); }

  // Scripts: an absent one falls back as described above. The texts are cut
  // to `maxChars` characters (the last ones before the caret, the first
  // ones after it).
  std::optional<std::string> preceding;
  std::optional<std::string> following;
  std::optional<ContextSnapshot> snapshot;
  bool secure = false;
  std::optional<RichContext> rich;
  bool holdRichContext = false;  // answer only on answerHeldRichContext()

 private:
  std::shared_ptr<Transcript> transcript_;
  std::vector<RichContextReply> held_;
};

// Records every observer call, as a line and as a structured record.
class RecordingCommitObserver : public CommitObserver {
 public:
  struct Call {
    enum class Kind { didCommit, didPick, didAcceptCorrections, sessionDidEnd };
    Kind kind = Kind::didCommit;
    std::string committed;        // didCommit
    std::vector<WordSpan> spans;  // didCommit spans, didPick pieces
    std::vector<AcceptedCorrection> corrections;
    LearningSessionID sessionID = LearningSessionID::unique();
    std::optional<ContextSnapshot> snapshot;  // absent for sessionDidEnd
  };

  explicit RecordingCommitObserver(
      std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>());

  void didCommit(std::string_view committed, const std::vector<WordSpan>& spans,
                 const LearningSessionID& sessionID, const ContextSnapshot& snapshot) override;
  void didPick(const std::vector<WordSpan>& pieces, const LearningSessionID& sessionID,
               const ContextSnapshot& snapshot) override;
  void didAcceptCorrections(const std::vector<AcceptedCorrection>& corrections,
                            const LearningSessionID& sessionID,
                            const ContextSnapshot& snapshot) override;
  void sessionDidEnd(const LearningSessionID& sessionID) override;

  const std::shared_ptr<Transcript>& transcript() const noexcept { return transcript_; }
  const std::vector<Call>& calls() const noexcept { return calls_; }

  // The label lines use for a session: the name given here, else "s1",
  // "s2", ... in order of first appearance.
  void name(const LearningSessionID& sessionID, std::string label);
  std::string label(const LearningSessionID& sessionID);

  // Appends " snapshot=(...)" (describe(ContextSnapshot)) to the lines.
  bool includeSnapshots = false;

 private:
  void record(std::string line, const ContextSnapshot* snapshot);

  std::shared_ptr<Transcript> transcript_;
  std::vector<Call> calls_;
  std::map<std::uint64_t, std::string> labels_;
  std::uint64_t nextLabel_ = 1;
};

// While it lives, log records go to the transcript as
// "log.<category>.<level> MESSAGE" (only the given categories when any are
// given); the previous sink is restored afterwards.
class ScopedTranscriptLog {
 public:
  explicit ScopedTranscriptLog(std::shared_ptr<Transcript> transcript,
                               std::set<std::string> categories = {});
  ~ScopedTranscriptLog();
  ScopedTranscriptLog(const ScopedTranscriptLog&) = delete;
  ScopedTranscriptLog& operator=(const ScopedTranscriptLog&) = delete;

 private:
  std::shared_ptr<platform::LogSink> previous_;
};

}  // namespace brevanto::testing
