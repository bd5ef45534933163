/*
 * Runs dictation turns from the start of listening to the inserted text, one live turn at a time.
 * Turn state sits in one record behind an actor lock, while recognition and polishing run on a
 * background task that takes this lock for short steps and calls the speech backends without it.
 * The path of a turn is beginListening, then finishListening, which cuts the clip into chunks,
 * recognises them in parallel and, under some conditions, polishes the text piece by piece. After
 * each wait the task checks that its turn is still the live one, because a cancel or a new
 * recording may have ended it. A retryable failure leaves a hold with the clip and the chunks
 * already recognised, from which retry() starts a new turn.
 */
#include "core/voice/VoiceSession.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

#include "core/diagnostics/BrevantoLog.h"
#include "platform/Text.h"
#include "platform/runtime/Actor.h"
#include "platform/runtime/RaceWithTimeout.h"
#include "platform/runtime/Task.h"
#include "platform/runtime/TaskSlot.h"

namespace brevanto {

std::string_view rawValue(VoiceStage stage) {
  switch (stage) {
    case VoiceStage::idle: return "idle";
    case VoiceStage::listening: return "listening";
    case VoiceStage::transcribing: return "transcribing";
    case VoiceStage::polishing: return "polishing";
    case VoiceStage::inserted: return "inserted";
    case VoiceStage::cancelled: return "cancelled";
    case VoiceStage::failed: return "failed";
  }
  // Reached only by a value outside the enumerators; every listed stage returns from the switch.
  return "idle";
}

// Reverses rawValue by comparing each stage's text, so the match is exact and case-sensitive. A
// new stage has to be added to this list as well as to the switch, or its text would give nothing
// here.
std::optional<VoiceStage> voiceStageFromRawValue(std::string_view text) {
  for (const VoiceStage stage : {VoiceStage::idle, VoiceStage::listening, VoiceStage::transcribing,
                                 VoiceStage::polishing, VoiceStage::inserted, VoiceStage::cancelled,
                                 VoiceStage::failed}) {
    if (rawValue(stage) == text) return stage;
  }
  return std::nullopt;
}

namespace {

using Duration = runtime::Clock::Duration;

// The log formats use %llu and %ld, while the fixed-width and size types differ between platforms,
// so these helpers convert to the exact type the format expects.
unsigned long long logID(std::uint64_t id) { return static_cast<unsigned long long>(id); }
long logCount(std::size_t n) { return static_cast<long>(n); }
long logMs(Duration d) { return static_cast<long>(BrevantoLog::milliseconds(d)); }
long logMs(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }
// Reads the shared steady clock, not the session's configurable one, so `start` must come from the
// shared clock too.
long latencySince(runtime::Clock::Instant start) { return logMs(runtime::SteadyClock::shared().now() - start); }

// The recognition of one chunk, or of the whole turn.
struct Transcription {
  // One piece per recognised chunk; for a whole turn, the pieces of all chunks in chunk order.
  std::vector<std::string> pieces;
  // For a whole turn this holds only if no chunk came from another source than the cloud
  // transcriber.
  bool viaCloud = false;
  // For a whole turn, false as soon as the preserve hook refused one chunk; such a turn is
  // inserted without polishing.
  bool originalsPreserved = true;
};

using DoneMap = std::map<int, Transcription>;

// A turn's recognition failed: the first error, and what was recognised.
struct ChunkFailure {
  std::exception_ptr error;
  DoneMap done;
};

// What retry() resumes from. The chunks are kept beside the request because the keys of `done` are
// indexes into them: with four chunks and results for 0 and 2, a retry recognises just 1 and 3.
struct PendingRetry {
  VoiceRequest request;
  std::vector<VoiceClip> chunks;
  DoneMap done;
};

std::string joinedPieces(const Transcription& transcription) {
  std::string out;
  for (const std::string& piece : transcription.pieces) out += piece;
  return out;
}

// An exception_ptr can be inspected only by rethrowing it, hence the throw and catch. The pointer
// must not be null, since rethrowing a null one is undefined; the same holds for voiceErrorOf and
// the helpers built on it.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const VoiceError& voiceError) {
    return voiceError.description();
  } catch (...) {
    return "unknown";
  }
}

std::optional<VoiceError> voiceErrorOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const VoiceError& voiceError) {
    return voiceError;
  } catch (...) {
    return std::nullopt;
  }
}

// An error that is no VoiceError matches no kind.
bool isKind(const std::exception_ptr& error, VoiceError::Kind kind) {
  const std::optional<VoiceError> voiceError = voiceErrorOf(error);
  return voiceError && voiceError->is(kind);
}

// Everything but these can succeed on a second try, also errors that are no
// VoiceError at all.
bool isRetryable(const std::exception_ptr& error) {
  const std::optional<VoiceError> voiceError = voiceErrorOf(error);
  if (!voiceError) return true;
  switch (voiceError->kind()) {
    case VoiceError::Kind::noPermission:
    case VoiceError::Kind::tooShort:
    case VoiceError::Kind::tooLong:
    case VoiceError::Kind::cancelled: return false;
    default: return true;
  }
}

// Silent: every sample is exactly 0.0 (NaN is not).
bool isSilent(const VoiceClip& clip) {
  // Negative zero compares equal to 0.0 and counts as silence, and a clip without samples is
  // silent as well.
  for (const float x : clip.samples()) {
    if (!(x == 0.0F)) return false;
  }
  return true;
}

// Reports of concurrent child jobs, taken one at a time in arrival order.
template <class Report>
class ReportQueue {
 public:
  void push(Report report) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(report));
    }
    arrived_.notify_one();
  }
  // The next report; nothing when `stop` is requested first.
  std::optional<Report> pop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The wait ends with the state of the queue, so a report that is already queued is still
    // handed out after a stop request. The caller therefore checks separately that its turn is
    // current.
    if (!arrived_.wait(lock, stop, [&] { return !reports_.empty(); })) return std::nullopt;
    Report report = std::move(reports_.front());
    reports_.pop_front();
    return report;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any arrived_;
  std::deque<Report> reports_;
};

// One child's result: either the transcription or the error is set, and the index tells which
// chunk it belongs to, as reports arrive in any order.
struct ChunkReport {
  int index = 0;
  std::optional<Transcription> transcription;
  std::exception_ptr error;
};

}  // namespace

// The part of the session that background tasks refer to. They hold it weakly and lock it when
// needed, so a task can find the session gone and must then stop quietly.
struct VoiceSession::Core : std::enable_shared_from_this<VoiceSession::Core> {
  // Read and changed only inside actor.withLock; the static helpers that take a State& expect the
  // caller to be in there already.
  struct State {
    std::shared_ptr<VoiceTranscriber> cloud;
    std::shared_ptr<VoiceTranscriber> local;
    std::shared_ptr<VoicePolisher> polisher;
    VoiceStage stage = VoiceStage::idle;
    // Set from beginListening or retry until closeTurn; empty means that no turn is running.
    std::optional<std::uint64_t> liveID;
    // Raised before use, so the first turn gets 1. The value 0 is never a live turn and serves for
    // the request restored from disk.
    std::uint64_t nextID = 0;
    runtime::TaskSlot pipeline;
    // Outlives the turn that failed, and an ordinary new recording does not clear it. It goes when
    // a retry recognises its clip or is cancelled, when it is discarded, or when a later retryable
    // failure replaces it.
    std::optional<PendingRetry> pendingRetry;
    // True while the live turn was started by retry(). It decides whether a cancel or a successful
    // recognition also drops the hold.
    bool retryInFlight = false;
    runtime::EventStreamSource<VoiceSessionEvent> events;
  };

  Core(VoicePolishValidator validatorValue, Duration timeout, const runtime::Clock& clockRef,
       std::optional<PendingVoiceStore> store, PreserveRecognition hook)
      : validator(validatorValue),
        polishTimeout(timeout),
        clock(clockRef),
        pendingStore(std::move(store)),
        preserveRecognition(std::move(hook)) {}

  // These members are const and set once, so they can be read without the actor lock.
  const VoicePolishValidator validator;
  const Duration polishTimeout;
  // Held by reference and also used by the polish jobs, so the clock must outlive the session and
  // its tasks.
  const runtime::Clock& clock;
  const std::optional<PendingVoiceStore> pendingStore;
  const PreserveRecognition preserveRecognition;
  runtime::Actor<State> actor;

  // --- Steps on the actor (called with the state in hand) ---

  static void send(State& s, VoiceSessionEvent event) { s.events.yield(std::move(event)); }

  static void send(State& s, std::uint64_t id, VoiceStage stage) {
    VoiceSessionEvent event;
    event.requestID = id;
    event.stage = stage;
    send(s, std::move(event));
  }

  // Every ending of a turn: no live turn, the pipeline let go, the end stage,
  // then the end event.
  static void closeTurn(State& s, VoiceSessionEvent event) {
    s.liveID.reset();
    // This is cancel and not cancelAndJoin because run() also gets here on the pipeline's own
    // task, where a join would wait for itself.
    s.pipeline.cancel();
    s.retryInFlight = false;
    s.stage = event.stage;
    send(s, std::move(event));
  }

  static void closeTurn(State& s, std::uint64_t id, VoiceStage stage) {
    VoiceSessionEvent event;
    event.requestID = id;
    event.stage = stage;
    closeTurn(s, std::move(event));
  }

  // Drops the hold in memory and on disk together; otherwise the next start would load a clip that
  // was already dealt with. Without a hold in memory the store is left alone.
  void releaseHold(State& s, const char* reason) const {
    if (!s.pendingRetry) return;
    s.pendingRetry.reset();
    if (pendingStore) pendingStore->clear();
    BrevantoLog::voice().notice("pendingRetry released reason=%s", reason);
  }

  // Must be called with the actor lock held, and does nothing without a live turn.
  void cancelLocked(State& s) const {
    if (!s.liveID) return;
    // Has to come before closeTurn, which resets retryInFlight. Cancelling a retry gives up its
    // clip, while cancelling an ordinary turn leaves an older hold in place.
    if (s.retryInFlight) releaseHold(s, "cancelledRetry");
    s.pipeline.cancel();
    const std::uint64_t id = *s.liveID;
    // Logged before closeTurn, which overwrites the stage the turn was cancelled in.
    BrevantoLog::voice().notice("cancelled id=%llu at=%{public}s", logID(id), std::string(rawValue(s.stage)).c_str());
    closeTurn(s, id, VoiceStage::cancelled);
  }

  // Without `chunks` the pipeline cuts the clip itself; `done` holds chunk results that need no
  // new recognition.
  void startPipeline(State& s, VoiceRequest request, std::optional<std::vector<VoiceClip>> chunks, DoneMap done) {
    // The task is stored inside the Core's own state, so a strong pointer in its capture would
    // form a cycle.
    std::weak_ptr<Core> weak = weak_from_this();
    s.pipeline.start([weak, request = std::move(request), chunks = std::move(chunks),
                      done = std::move(done)](std::stop_token stop) mutable {
      run(weak, stop, std::move(request), std::move(chunks), std::move(done));
    });
  }

  // --- The pipeline (on its own task) ---

  // The turn is still current: not cancelled, and still the live one.
  static bool isCurrent(const State& s, const std::stop_token& stop, std::uint64_t id) {
    // An empty liveID equals no id, so a closed turn fails this check even before its task has
    // seen the stop request.
    return !stop.stop_requested() && s.liveID == id;
  }

  static void run(const std::weak_ptr<Core>& weak, std::stop_token stop, VoiceRequest request,
                  std::optional<std::vector<VoiceClip>> givenChunks, DoneMap done);

  // The turn's transcription; a ChunkFailure; or nothing when the turn was
  // cancelled or replaced meanwhile.
  struct Recognition {
    // Exactly one of the two members is set.
    std::optional<Transcription> transcription;
    std::optional<ChunkFailure> failure;
  };
  static std::optional<Recognition> transcribe(const std::weak_ptr<Core>& weak, const std::stop_token& stop,
                                               const VoiceRequest& request, const std::vector<VoiceClip>& chunks,
                                               DoneMap done);
  static Transcription transcribeOne(const std::weak_ptr<Core>& weak, const VoiceRequest& chunkRequest,
                                     std::stop_token stop);
  static std::optional<std::string> polishPhase(const std::shared_ptr<VoicePolisher>& polisher,
                                                const std::weak_ptr<Core>& weak, const std::stop_token& stop,
                                                const VoiceRequest& request, const Transcription& transcription);

  // The hook, outside the actor; true without a hook.
  bool preserve(int index, const std::string& text) const {
    return !preserveRecognition || preserveRecognition(index, text);
  }
};

namespace {

using Core = VoiceSession::Core;

}  // namespace

// Tries the cloud transcriber first and turns to the local one when the cloud fails. Without a
// cloud the local one is used directly, and its errors go to the caller.
Transcription Core::transcribeOne(const std::weak_ptr<Core>& weak, const VoiceRequest& chunkRequest,
                                  std::stop_token stop) {
  // The slots are read when they are needed, so a transcriber set meanwhile
  // is used; the session itself is not held across a call.
  auto slots = [&weak] {
    const std::shared_ptr<Core> core = weak.lock();
    // A vanished session is reported as a cancellation, so no fallback is tried for it.
    if (!core) throw VoiceError::cancelled();
    return core->actor.withLock([](State& s) { return std::make_pair(s.cloud, s.local); });
  };
  const auto [cloud, local] = slots();
  if (cloud) {
    try {
      return {{cloud->transcribe(chunkRequest, stop)}, true, true};
    } catch (const VoiceError& error) {
      // A cancellation is no failure to work around: falling back would recognise speech for a
      // turn that is ending.
      if (error.is(VoiceError::Kind::cancelled)) throw;
      const std::shared_ptr<VoiceTranscriber> fallback = slots().second;
      // With no local transcriber the cloud's own error is passed on; with one, an error from the
      // fallback takes its place.
      if (!fallback) throw;
      BrevantoLog::voice().notice("fallback id=%llu reason=%{public}s", logID(chunkRequest.requestID),
                                  error.description().c_str());
      return {{fallback->transcribe(chunkRequest, stop)}, false, true};
    } catch (...) {
      const std::shared_ptr<VoiceTranscriber> fallback = slots().second;
      if (!fallback) throw;
      BrevantoLog::voice().notice("fallback id=%llu reason=%{public}s", logID(chunkRequest.requestID), "unknown");
      return {{fallback->transcribe(chunkRequest, stop)}, false, true};
    }
  }
  if (local) return {{local->transcribe(chunkRequest, stop)}, false, true};
  throw VoiceError::backendFailed("noTranscriber");
}

std::optional<Core::Recognition> Core::transcribe(const std::weak_ptr<Core>& weak, const std::stop_token& stop,
                                                  const VoiceRequest& request, const std::vector<VoiceClip>& chunks,
                                                  DoneMap done) {
  const std::size_t count = chunks.size();
  if (count >= 2) {
    BrevantoLog::voice().notice("chunked id=%llu chunks=%ld already=%ld ms=%ld", logID(request.requestID),
                                logCount(count), logCount(done.size()), logMs(request.clip.duration()));
  }
  // Later code uses these keys as indexes into `chunks`, so foreign ones must go. With three
  // chunks, keys -1 and 3 are removed and 0 to 2 stay.
  std::erase_if(done, [count](const auto& entry) { return entry.first < 0 || entry.first >= static_cast<int>(count); });

  // Whether the session still lives and the turn is current; after every wait.
  auto stillCurrent = [&weak, &stop, &request] {
    // Takes the actor lock, so it must not be called from inside withLock.
    const std::shared_ptr<Core> core = weak.lock();
    return core && core->actor.withLock([&](State& s) { return isCurrent(s, stop, request.requestID); });
  };
  auto callHook = [&weak](int index, const std::string& text) {
    const std::shared_ptr<Core> core = weak.lock();
    // The answer for a vanished session does not matter, as the stillCurrent check that follows
    // each call ends the work.
    return !core || core->preserve(index, text);
  };

  bool allPreserved = true;
  for (const auto& [index, transcription] : done) {
    // Results brought along are shown to the hook too, again on each retry. A refusal does not
    // stop the recognition; it only rules out polishing later.
    if (!callHook(index, joinedPieces(transcription))) allPreserved = false;
    if (!stillCurrent()) return std::nullopt;
  }

  // One child job per chunk still to recognise, all at once.
  auto reports = std::make_shared<ReportQueue<ChunkReport>>();
  std::vector<runtime::Task<void>> children;
  for (std::size_t i = 0; i < count; ++i) {
    const int index = static_cast<int>(i);
    if (done.contains(index)) continue;
    VoiceRequest chunkRequest(request.requestID, chunks[i], request.hotwords, request.precedingContext);
    children.push_back(runtime::spawn([weak, reports, index, chunkRequest = std::move(chunkRequest)](
                                          std::stop_token childStop) {
      ChunkReport report;
      report.index = index;
      try {
        // Whatever is thrown becomes a report, so each child pushes exactly one. The loop below
        // counts on that: a missing report would leave it waiting until the turn is stopped.
        report.transcription = transcribeOne(weak, chunkRequest, childStop);
      } catch (...) {
        report.error = std::current_exception();
      }
      reports->push(std::move(report));
    }));
  }
  // Cancelling the pipeline cancels every child (their handles join them
  // when this function leaves).
  std::stop_callback cancelChildren(stop, [&children] {
    // Registered once the vector is complete, as the callback may run on another thread while
    // children are read. If stop was requested earlier it runs at once. Being declared after
    // `children`, it is unregistered before the vector is destroyed.
    for (const runtime::Task<void>& child : children) child.cancel();
  });

  std::exception_ptr firstError;
  // Goes on after an error, so that the other chunks can finish and be kept for the retry. With
  // four chunks and one brought along, it waits for three reports.
  for (std::size_t received = 0; received < children.size(); ++received) {
    std::optional<ChunkReport> report = reports->pop(stop);
    if (!report || !stillCurrent()) return std::nullopt;
    if (report->transcription) {
      // Taken before the next line moves the transcription out of the report.
      const std::string text = joinedPieces(*report->transcription);
      done[report->index] = std::move(*report->transcription);
      if (!callHook(report->index, text)) allPreserved = false;
      if (!stillCurrent()) return std::nullopt;
    } else if (!firstError) {
      // The first error to arrive, which need not be that of the lowest chunk.
      firstError = report->error;
    }
  }

  // With several chunks, an empty text from a chunk that held sound is a
  // failed recognition of that chunk, unless nothing at all was recognised.
  if (count >= 2) {
    const bool anyText = std::any_of(done.begin(), done.end(), [](const auto& entry) {
      return !platform::trimWhitespace(joinedPieces(entry.second)).empty();
    });
    // Take three chunks with sound that give "a", "" and "b": chunk 1 is removed from `done` and
    // the turn fails with 0 and 2 kept. If all three are blank and none failed, the turn passes as
    // an empty one. After any error, blank chunks with sound are removed too, so the retry repeats
    // them.
    if (firstError || anyText) {
      std::vector<int> emptyChunks;
      for (const auto& [index, transcription] : done) {
        if (platform::trimWhitespace(joinedPieces(transcription)).empty() &&
            !isSilent(chunks[static_cast<std::size_t>(index)])) {
          emptyChunks.push_back(index);
        }
      }
      if (!emptyChunks.empty()) {
        // Erased in a second pass, because erasing inside the loop over `done` would invalidate
        // its iterator.
        for (const int index : emptyChunks) done.erase(index);
        if (!firstError) firstError = std::make_exception_ptr(VoiceError::backendFailed("emptyRecognitionChunk"));
      }
    }
  }

  if (firstError) return Recognition{std::nullopt, ChunkFailure{firstError, std::move(done)}};
  Transcription turn;
  turn.viaCloud = true;
  // Walks the chunks by index, so the text follows the recording and not the order in which
  // reports arrived.
  for (std::size_t i = 0; i < count; ++i) {
    const auto it = done.find(static_cast<int>(i));
    if (it == done.end()) continue;
    for (const std::string& piece : it->second.pieces) turn.pieces.push_back(piece);
    if (!it->second.viaCloud) turn.viaCloud = false;
  }
  turn.originalsPreserved = allPreserved;
  return Recognition{std::move(turn), std::nullopt};
}

// Polishes each piece in its own job and joins the results by piece index. A piece whose answer is
// late, missing or refused keeps its recognised text, so one bad answer does not cost the others.
// Gives nothing when the session is gone or the turn was stopped.
std::optional<std::string> Core::polishPhase(const std::shared_ptr<VoicePolisher>& polisher,
                                             const std::weak_ptr<Core>& weak, const std::stop_token& stop,
                                             const VoiceRequest& request, const Transcription& transcription) {
  const std::shared_ptr<Core> core = weak.lock();
  if (!core) return std::nullopt;
  const Duration timeout = core->polishTimeout;
  const runtime::Clock& clock = core->clock;
  const VoicePolishValidator validator = core->validator;
  const std::uint64_t id = request.requestID;

  struct Job {
    std::size_t index;
    runtime::Task<std::string> task;
  };
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < transcription.pieces.size(); ++i) {
    const std::string piece(platform::trimWhitespace(transcription.pieces[i]));
    // Blank pieces get no job and add nothing to the output.
    if (piece.empty()) continue;
    VoicePolishRequest polishRequest(id, piece, request.hotwords, request.precedingContext);
    jobs.push_back({i, runtime::spawn([polisher, polishRequest = std::move(polishRequest), piece, i, id, timeout,
                                       &clock, validator](std::stop_token) {
                      // A throw counts as no answer, like the time running out.
                      const std::optional<std::optional<std::string>> raced = runtime::raceWithTimeout(
                          timeout, clock, [&polisher, &polishRequest](std::stop_token polishStop) {
                            try {
                              return std::optional<std::string>(polisher->polish(polishRequest, polishStop));
                            } catch (...) {
                              return std::optional<std::string>();
                            }
                          });
                      // The outer optional is empty when the time ran out, the inner one when the
                      // polisher threw.
                      if (!raced || !*raced) {
                        BrevantoLog::voice().notice("polishDeclined id=%llu chunk=%ld", logID(id), logCount(i));
                        return piece;
                      }
                      // The answer is checked against its own piece, not the whole transcript, so
                      // words moved from one piece to another do not pass unnoticed.
                      const VoicePolishGateOutcome outcome = validator.evaluate(**raced, piece);
                      if (outcome.isAccepted()) return outcome.acceptedText;
                      BrevantoLog::voice().notice("rejected id=%llu chunk=%ld reason=%{public}s", logID(id),
                                                  logCount(i), VoicePolishValidator::describe(*outcome.rejection).c_str());
                      return piece;
                    })});
  }
  std::stop_callback cancelJobs(stop, [&jobs] {
    for (const Job& job : jobs) job.task.cancel();
  });
  std::map<std::size_t, std::string> results;
  for (Job& job : jobs) results[job.index] = job.task.get();
  // Without this check, a stopped turn would hand on whatever text its jobs returned.
  if (stop.stop_requested()) return std::nullopt;
  std::string output;
  for (const auto& [index, text] : results) output += text;
  return output;
}

// The body of a turn: recognise, then either close the turn as failed, empty or inserted, or
// polish and close it after that. Each closing step checks isCurrent and acts within the same
// withLock, so a cancel cannot slip in between and a turn gets one ending.
void Core::run(const std::weak_ptr<Core>& weak, std::stop_token stop, VoiceRequest request,
               std::optional<std::vector<VoiceClip>> givenChunks, DoneMap done) {
  const runtime::Clock::Instant start = runtime::SteadyClock::shared().now();
  const std::uint64_t id = request.requestID;
  // A retry passes the chunks of the failed turn, so the indexes in `done` still fit them.
  const std::vector<VoiceClip> chunks = givenChunks ? std::move(*givenChunks) : request.clip.chunks();

  std::optional<Recognition> recognition = transcribe(weak, stop, request, chunks, std::move(done));
  if (!recognition) return;
  std::shared_ptr<Core> core = weak.lock();
  if (!core) return;

  if (recognition->failure) {
    ChunkFailure& failure = *recognition->failure;
    core->actor.withLock([&](State& s) {
      if (!isCurrent(s, stop, id)) return;
      // A backend that reports a cancellation ends the turn as cancelled, and no new hold is made.
      if (isKind(failure.error, VoiceError::Kind::cancelled)) {
        BrevantoLog::voice().notice("cancelledByBackend id=%llu", logID(id));
        closeTurn(s, id, VoiceStage::cancelled);
        return;
      }
      const bool retryable = isRetryable(failure.error);
      // Counted before the map is moved into the hold below.
      const std::size_t doneCount = failure.done.size();
      if (retryable) {
        s.pendingRetry = PendingRetry{request, chunks, std::move(failure.done)};
        if (core->pendingStore) {
          try {
            // Only the clip goes to disk; recognised chunks are kept in memory alone. If writing
            // fails, the hold still works for as long as this session lives.
            core->pendingStore->save(request.clip);
          } catch (const std::exception& error) {
            BrevantoLog::voice().error("pendingRetry not written to disk: %{public}s", typeid(error).name());
          }
        }
      }
      BrevantoLog::voice().error("failed id=%llu reason=%{public}s chunksDone=%ld/%ld retryable=%{bool}d latencyMs=%ld",
                                 logID(id), describe(failure.error).c_str(), logCount(doneCount),
                                 logCount(chunks.size()), retryable ? 1 : 0, latencySince(start));
      VoiceSessionEvent event;
      event.requestID = id;
      event.stage = VoiceStage::failed;
      // Listeners get a VoiceError in every case; a foreign exception is reported as
      // backendFailed("unknown").
      event.error = voiceErrorOf(failure.error).value_or(VoiceError::backendFailed("unknown"));
      event.canRetry = retryable;
      closeTurn(s, std::move(event));
    });
    return;
  }

  const Transcription& transcription = *recognition->transcription;
  std::string joined;
  for (const std::string& piece : transcription.pieces) joined += piece;
  const std::string transcript(platform::trimWhitespace(joined));

  struct Polish {
    std::shared_ptr<VoicePolisher> polisher;
  };
  // Closes the turn here when no polishing is due. An empty result means there is nothing left to
  // do; otherwise it carries the polisher chosen under the lock, so a later setPolisher does not
  // affect this turn.
  const std::optional<Polish> polish = core->actor.withLock([&](State& s) -> std::optional<Polish> {
    if (!isCurrent(s, stop, id)) return std::nullopt;
    // A retry that recognised its clip releases it, also when nothing was
    // said: keeping it would leave a clip no hint offers and a restart
    // would retry instead of recording.
    if (s.retryInFlight) core->releaseHold(s, "recognised");
    if (transcript.empty()) {
      BrevantoLog::voice().notice("empty id=%llu", logID(id));
      VoiceSessionEvent event;
      event.requestID = id;
      event.stage = VoiceStage::cancelled;
      // Lets listeners tell a recording without words from a turn that was cancelled, as both end
      // in the same stage.
      event.emptyRecognition = true;
      closeTurn(s, std::move(event));
      return std::nullopt;
    }
    BrevantoLog::voice().notice("transcribed id=%llu viaCloud=%{bool}d chars=%ld latencyMs=%ld", logID(id),
                                transcription.viaCloud ? 1 : 0, logCount(platform::graphemeCount(transcript)),
                                latencySince(start));
    // All three conditions are needed. If one of three chunks fell back to the local transcriber,
    // viaCloud is false and the plain transcript is inserted, with `text` equal to `transcript`.
    if (!(transcription.viaCloud && transcription.originalsPreserved && s.polisher)) {
      VoiceSessionEvent event;
      event.requestID = id;
      event.stage = VoiceStage::inserted;
      event.transcript = transcript;
      event.text = transcript;
      closeTurn(s, std::move(event));
      return std::nullopt;
    }
    // The turn stays live while polishing, so cancel() and beginListening() can still end it.
    s.stage = VoiceStage::polishing;
    send(s, id, VoiceStage::polishing);
    return Polish{s.polisher};
  });
  if (!polish) return;
  core.reset();

  const runtime::Clock::Instant polishStart = runtime::SteadyClock::shared().now();
  const std::optional<std::string> output = polishPhase(polish->polisher, weak, stop, request, transcription);
  core = weak.lock();
  if (!core || !output) return;
  core->actor.withLock([&](State& s) {
    // The turn may have been cancelled during polishing; its text must then not be inserted.
    if (!isCurrent(s, stop, id)) return;
    // An empty result must not swallow what was said, so the transcript takes its place.
    const std::string text = output->empty() ? transcript : *output;
    BrevantoLog::voice().notice(
        "polishJoined id=%llu chunks=%ld changed=%{bool}d sourceChars=%ld outputChars=%ld latencyMs=%ld", logID(id),
        logCount(transcription.pieces.size()), text != transcript ? 1 : 0,
        logCount(platform::graphemeCount(transcript)), logCount(platform::graphemeCount(text)),
        latencySince(polishStart));
    VoiceSessionEvent event;
    event.requestID = id;
    event.stage = VoiceStage::inserted;
    event.transcript = transcript;
    event.text = text;
    closeTurn(s, std::move(event));
  });
}

// --- The actor's operations ---

VoiceSession::VoiceSession(Configuration configuration) {
  if (configuration.clock == nullptr) configuration.clock = &runtime::SteadyClock::shared();
  core_ = std::make_shared<Core>(configuration.validator, configuration.polishTimeout, *configuration.clock,
                                 std::move(configuration.pendingStore), std::move(configuration.preserveRecognition));
  core_->actor.withLock([&](Core::State& s) {
    s.cloud = std::move(configuration.cloud);
    s.local = std::move(configuration.local);
    s.polisher = std::move(configuration.polisher);
    if (!core_->pendingStore) return;
    // Brings back the hold of an earlier run, so a retry is possible before anything has been
    // recorded.
    std::optional<VoiceClip> clip = core_->pendingStore->load();
    if (!clip) return;
    // Chunks and duration are read before the clip is moved into the request below.
    std::vector<VoiceClip> chunks = clip->chunks();
    const std::chrono::milliseconds duration = clip->duration();
    // Id, hotwords and context are placeholders, since retry() builds a new request and takes only
    // the clip from this one. `done` is empty, so every chunk is recognised again.
    s.pendingRetry = PendingRetry{VoiceRequest(0, std::move(*clip), {}, ""), std::move(chunks), {}};
    BrevantoLog::voice().notice("pendingRetry restored from disk ms=%ld", logMs(duration));
  });
}

VoiceSession::~VoiceSession() {
  // The pipeline may be about to enter the actor: wait for it outside.
  runtime::TaskSlot pipeline = core_->actor.withLock([](Core::State& s) { return std::move(s.pipeline); });
  // The running pipeline needs the actor lock to check its turn, so joining it with the lock held
  // would deadlock.
  pipeline.cancelAndJoin();
  core_->actor.withLock([](Core::State& s) {
    s.pipeline.cancelAndJoin();
    // Comes after the join, so no turn can send an event once the streams have ended.
    s.events.finish();
  });
}

runtime::EventStream<VoiceSessionEvent> VoiceSession::subscribe(std::uint64_t ticket) {
  return core_->actor.withLock([ticket](Core::State& s) { return s.events.subscribe(ticket); });
}

runtime::EventStream<VoiceSessionEvent> VoiceSession::subscribe() {
  return core_->actor.withLock([](Core::State& s) { return s.events.subscribe(); });
}

// Replaces both slots, and a null pointer empties one. A call already running keeps its
// transcriber through its own pointer, while chunks that read the slots later, also for a
// fallback, see the new ones.
void VoiceSession::setTranscribers(std::shared_ptr<VoiceTranscriber> cloud, std::shared_ptr<VoiceTranscriber> local) {
  core_->actor.withLock([&](Core::State& s) {
    s.cloud = std::move(cloud);
    s.local = std::move(local);
  });
}

void VoiceSession::setPolisher(std::shared_ptr<VoicePolisher> polisher) {
  core_->actor.withLock([&](Core::State& s) { s.polisher = std::move(polisher); });
}

VoiceStage VoiceSession::currentStage() const {
  return core_->actor.withLock([](const Core::State& s) { return s.stage; });
}

// Ends a live turn first, so its cancelled event comes before the new listening event. The
// returned id is the one the events of this turn carry.
std::uint64_t VoiceSession::beginListening() {
  return core_->actor.withLock([this](Core::State& s) {
    core_->cancelLocked(s);
    s.nextID += 1;
    s.liveID = s.nextID;
    s.stage = VoiceStage::listening;
    Core::send(s, s.nextID, VoiceStage::listening);
    return s.nextID;
  });
}

// Accepted only while listening, so a release that arrives after a cancel or a second release does
// nothing. Too short a press ends as cancelled, too long a clip as failed, and neither starts the
// pipeline.
void VoiceSession::finishListening(VoiceClip clip, const std::vector<std::string>& hotwords,
                                   std::string precedingContext, std::optional<runtime::Clock::Duration> heldFor,
                                   const std::map<int, std::string>& recognizedPieces) {
  core_->actor.withLock([&](Core::State& s) {
    if (s.stage != VoiceStage::listening || !s.liveID) {
      BrevantoLog::voice().debug("release ignored stage=%{public}s", std::string(rawValue(s.stage)).c_str());
      return;
    }
    const std::uint64_t id = *s.liveID;
    const std::chrono::milliseconds duration = clip.duration();
    // The time held counts before the clip's length, except when the clip is empty. A 900 ms clip
    // held for 200 ms is measured as 200 ms; a clip of 0 ms is measured as 0, whatever heldFor
    // says.
    const Duration measured =
        (!heldFor || duration.count() == 0) ? Duration(duration) : *heldFor;
    if (measured < VoiceClip::minDuration) {
      BrevantoLog::voice().notice("misfire id=%llu ms=%ld heldMs=%ld", logID(id), logMs(duration), logMs(measured));
      Core::closeTurn(s, id, VoiceStage::cancelled);
      return;
    }
    // Checks the clip itself, not the time held; a clip of exactly maxDuration passes.
    if (duration > VoiceClip::maxDuration) {
      BrevantoLog::voice().error("tooLong id=%llu ms=%ld", logID(id), logMs(duration));
      VoiceSessionEvent event;
      event.requestID = id;
      event.stage = VoiceStage::failed;
      event.error = VoiceError::tooLong();
      Core::closeTurn(s, std::move(event));
      return;
    }
    VoiceRequest request(id, std::move(clip), hotwords, std::move(precedingContext));
    s.stage = VoiceStage::transcribing;
    Core::send(s, id, VoiceStage::transcribing);
    BrevantoLog::voice().notice("request id=%llu ms=%ld bytes=%ld hotwords=%ld contextChars=%ld", logID(id),
                                logMs(duration), logCount(request.clip.wav().size()), logCount(request.hotwords.size()),
                                logCount(platform::graphemeCount(request.precedingContext)));
    DoneMap done;
    for (const auto& [index, text] : recognizedPieces) {
      // A blank piece is left out, so its chunk is recognised like any other.
      if (platform::trimWhitespace(text).empty()) continue;
      // Marked as not from the cloud, so a turn that uses even one such piece is inserted without
      // polishing.
      done[index] = Transcription{{text}, false, true};
    }
    core_->startPipeline(s, std::move(request), std::nullopt, std::move(done));
  });
}

void VoiceSession::retry(const std::vector<std::string>& hotwords, std::string precedingContext) {
  core_->actor.withLock([&](Core::State& s) {
    // Ignored without a hold, and also while any turn is live, so a retry never interrupts a
    // recording.
    if (!s.pendingRetry || s.liveID) return;
    s.nextID += 1;
    const std::uint64_t id = s.nextID;
    s.liveID = id;
    s.retryInFlight = true;
    s.stage = VoiceStage::transcribing;
    Core::send(s, id, VoiceStage::transcribing);
    // The clip comes from the hold, but hotwords and context come from this call, as they may have
    // changed since the failure.
    VoiceRequest request(id, s.pendingRetry->request.clip, hotwords, std::move(precedingContext));
    BrevantoLog::voice().notice("retry id=%llu chunks=%ld alreadyDone=%ld", logID(id),
                                logCount(s.pendingRetry->chunks.size()), logCount(s.pendingRetry->done.size()));
    // The hold is copied, not moved: it must survive until this turn has recognised the clip. If
    // the turn fails again in a retryable way, run() replaces it with one that includes the chunks
    // gained meanwhile.
    core_->startPipeline(s, std::move(request), s.pendingRetry->chunks, s.pendingRetry->done);
  });
}

// A retry already running goes on with its own copies, and its later release finds nothing to
// drop.
void VoiceSession::discardPendingRetry() {
  core_->actor.withLock([this](Core::State& s) { core_->releaseHold(s, "discarded"); });
}

bool VoiceSession::hasPendingRetry() const {
  return core_->actor.withLock([](const Core::State& s) { return s.pendingRetry.has_value(); });
}

// Without a live turn this does nothing and sends no event; a waiting hold stays.
void VoiceSession::cancel() {
  core_->actor.withLock([this](Core::State& s) { core_->cancelLocked(s); });
}

}  // namespace brevanto
