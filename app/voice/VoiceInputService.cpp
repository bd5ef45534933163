/*
 * Runs a dictation turn from the hot key to the written text. Key presses, timers and session
 * events are handled on the main loop, which owns the turn's flags. Slow steps go through enqueue
 * to the chain, which runs them in order on its own task; they touch the flags through onMain. The
 * session answers with events that update the badge and end in insert, failed or a cancel.
 * Generation counters are raised to void timers and context that belong to an earlier turn.
 */
#include "app/voice/VoiceInputService.h"

#include <utility>

#include "app/voice/VoiceErrorText.h"
#include "core/diagnostics/BrevantoLog.h"
#include "core/learning/LoopCall.h"
#include "core/llm/CharacterText.h"
#include "platform/runtime/Continuation.h"
#include "platform/LinuxWording.h"

namespace brevanto {
namespace {

std::string refusalText(VoiceInsertTarget::Refusal refusal) {
  switch (refusal) {
    case VoiceInsertTarget::Refusal::notTrusted:
      return "先在「设置 › 权限」里开启辅助功能，才能把说的话写进来";
    case VoiceInsertTarget::Refusal::secureField:
      return "密码框里不录音";
    case VoiceInsertTarget::Refusal::notTextField:
      return "光标不在能写字的地方";
  }
  return {};
}

long wholeMilliseconds(runtime::Clock::Duration duration) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

}  // namespace

VoiceInputService::VoiceInputService(Dependencies dependencies, runtime::MainLoop& mainLoop)
    : deps_(std::move(dependencies)),
      loop_(mainLoop),
      alive_(std::make_shared<VoiceInputService*>(this)),
      chainPending_(std::make_shared<std::atomic<int>>(0)) {
  for (auto& key : escapeKeys_) key = std::make_unique<GlobalHotKey>();
  // The chain's steps wait for the main loop, so they need a task of their own.
  chainTask_ = runtime::spawn([this] { chain_.run(); });
}

// The keys go first so that no new press comes in. Clearing the shared slot turns guarded jobs
// still in the loop into no-ops. The join must come before the members are destroyed, since
// chained steps hold this.
VoiceInputService::~VoiceInputService() {
  hotKey_.unregister();
  disarmEscape();
  *alive_ = nullptr;
  events_.cancel();
  chainTask_.cancel();
  chain_.stop();
  chainTask_.join();
  if (deps_.recorder) deps_.recorder->teardown();
}

// A job for the loop that runs only while the service lives.
template <class F>
static auto guarded(const std::shared_ptr<VoiceInputService*>& alive, F job) {
  // Two things can end the job: the slot is gone, or it is still held and its pointer was cleared
  // by the destructor.
  return [weak = std::weak_ptr<VoiceInputService*>(alive), job = std::move(job)]() mutable {
    const auto service = weak.lock();
    if (service && *service) job();
  };
}

void VoiceInputService::refreshRegistration() {
  const bool enabled = deps_.isEnabled();
  // Comparing with the key's present state makes repeated calls harmless: it is not registered
  // twice.
  if (enabled == hotKey_.isRegistered()) return;
  if (enabled) {
    hotKey_.registerKey(hotKeySym, hotKeyModifiers, [this] { press(); }, [this] { release(); });
    BrevantoLog::voice().info("voice hotkey registered");
  } else {
    hotKey_.unregister();
    BrevantoLog::voice().info("voice hotkey released");
  }
}

bool VoiceInputService::chainIdle() const { return chainPending_->load() == 0; }

// The count goes up before the post and down after the step, so chainIdle stays false while a step
// is waiting or running.
void VoiceInputService::enqueue(Chained step) {
  chainPending_->fetch_add(1);
  chain_.post([step = std::move(step), pending = chainPending_, &loop = loop_] {
    step();
    pending->fetch_sub(1);
    // Whoever waits on the main loop for the chain looks again.
    loop.post([] {});
  });
}

// Runs the job on the main loop and waits for it, which is why callers may capture their locals by
// reference. False means the job gave no result, and the caller must not rely on what it would
// have set.
bool VoiceInputService::onMain(const std::function<void()>& job) {
  return callOnLoop(loop_, [&job] {
           job();
           return true;
         }).has_value();
}

void VoiceInputService::press() {
  const runtime::Clock::Instant now = loop_.clock().now();
  const runtime::Clock::Duration since =
      lastPressAt_ ? now - *lastPressAt_ : runtime::Clock::Duration(VoiceToggle::noEarlierPress);
  lastPressAt_ = now;
  // canStopOnNextPress_ is cleared at a start and set by a release, so it tells a fresh press from
  // one that follows without the key having come up, as key repeat produces.
  const VoiceToggle::PressState state{canStopOnNextPress_, deps_.recorder->isRecording(), isStarting_,
                                      sessionTurnLive_, retryPending_};
  const VoiceToggle::PressAction action = VoiceToggle::decide(state, since);
  BrevantoLog::voice().notice("press decision=%{public}s sawRelease=%{bool}d sinceMs=%ld",
                              std::string(VoiceToggle::caseName(action)).c_str(), canStopOnNextPress_,
                              wholeMilliseconds(since));
  switch (action) {
    case VoiceToggle::PressAction::start:
      canStopOnNextPress_ = false;
      stopRequested_ = false;
      pressedAt_ = now;
      // Set here and not in the chained step, so that a second press before the microphone opens
      // already sees a turn starting.
      isStarting_ = true;
      deps_.warmUp();
      enqueue([this] { beginTurn(); });
      break;
    case VoiceToggle::PressAction::stop:
      stopAndFinish();
      break;
    case VoiceToggle::PressAction::rememberStop:
      // The microphone may not be open yet; beginTurn looks at this flag just before opening it
      // and then abandons the turn without a hint.
      stopRequested_ = true;
      break;
    case VoiceToggle::PressAction::ignore:
      break;
    case VoiceToggle::PressAction::retry:
      retryPending_ = false;
      canStopOnNextPress_ = false;
      // Voids the timer of the retry hint, which could otherwise take down the badge during the
      // retry.
      ++retryHintGeneration_;
      enqueue([this] { beginRetry(); });
      break;
    case VoiceToggle::PressAction::busy:
      flash("上一段还在整理，稍等一下");
      break;
  }
}

void VoiceInputService::release() {
  canStopOnNextPress_ = true;
  BrevantoLog::voice().notice("hotkey release delivered");
}

// Turns the inserter's callback into a wait, so it belongs on the chain. If no target comes, the
// turn is refused as if the cursor were not in a text field.
VoiceInsertTarget VoiceInputService::prepareTarget() {
  runtime::Continuation<VoiceInsertTarget> prepared;
  deps_.inserter->prepare([prepared](VoiceInsertTarget target) { prepared.resume(std::move(target)); });
  return prepared.wait().value_or(VoiceInsertTarget::refused(VoiceInsertTarget::Refusal::notTextField));
}

void VoiceInputService::setCaret(const VoiceInsertTarget& target) {
  caret_ = target.caret ? *target.caret : deps_.screenCentre();
}

// Prepares the target on the chain, checks and opens the microphone on the main loop, then returns
// to the chain for the session and the context. Stopping queues its own step behind this one, so
// the session hears beginListening before finishListening.
void VoiceInputService::beginTurn() {
  const VoiceInsertTarget target = prepareTarget();
  bool recording = false;
  std::uint64_t contextGeneration = 0;
  const bool reached = onMain([&] {
    // The caret is set before the checks, because a refusal flashes its hint there too.
    setCaret(target);
    if (target.refusal) {
      BrevantoLog::voice().notice("turn abandoned reason=%{public}s", std::string(caseName(*target.refusal)).c_str());
      abandon(refusalText(*target.refusal));
    } else if (deps_.isComposing()) {
      abandon("先把正在打的字上屏，再按快捷键说话");
    } else if (stopRequested_) {
      abandon(std::nullopt);
    } else {
      // The microphone needs no permission on Linux.
      try {
        deps_.recorder->start(deps_.prefersExternalMicrophone());
        recording = true;
      } catch (const VoiceError& error) {
        const std::string reason = error.is(VoiceError::Kind::backendFailed) ? error.reason() : "voiceError";
        BrevantoLog::voice().error("recorder start failed reason=%{public}s", reason.c_str());
        abandon("打不开麦克风，检查一下输入设备");
      } catch (const std::exception&) {
        BrevantoLog::voice().error("recorder start failed reason=%{public}s", "unknown");
        abandon("打不开麦克风，检查一下输入设备");
      }
    }
    if (!recording) {
      isStarting_ = false;
      return;
    }
    target_ = target.element;
    microphoneSuffix_ = VoiceErrorText::suffix(deps_.recorder->activeInput());
    contextGeneration = ++contextGeneration_;
    context_.reset();
    const std::uint64_t ceilingRun = ++ceilingGeneration_;
    // Stopping, abandoning and Esc raise the number. A timer from a turn that ended early then
    // finds another one and leaves the next recording alone.
    loop_.postAfter(ceiling, guarded(alive_, [this, ceilingRun] {
      if (ceilingRun != ceilingGeneration_) return;
      BrevantoLog::voice().notice("ceiling reached — closing the microphone");
      stopAndFinish();
    }));
    armEscape();
  });
  if (!reached || !recording) return;
  deps_.session->beginListening();
  onMain([this] { isStarting_ = false; });
  // While the user speaks; the stop's finish waits for it on the chain.
  Context gathered{deps_.hotwords(), deps_.precedingContext()};
  onMain([&] {
    // Stored only if the turn is still the same; abandon and the finishing step both raise the
    // number.
    if (contextGeneration == contextGeneration_) context_ = std::move(gathered);
  });
}

// A press, the time limit and a device change all end here. Whichever comes first stops the
// recorder, and a later call finds it not recording and returns.
void VoiceInputService::stopAndFinish() {
  ++ceilingGeneration_;
  if (!deps_.recorder->isRecording()) return;
  canStopOnNextPress_ = false;
  VoiceClip clip = deps_.recorder->stop();
  std::optional<runtime::Clock::Duration> heldFor;
  if (pressedAt_) heldFor = loop_.clock().now() - *pressedAt_;
  enqueue([this, clip = std::move(clip), heldFor] {
    Context context;
    // The context is taken and cleared in one go on the main loop, so it cannot leak into the next
    // turn. If none was stored, the clip goes on with empty hotwords and empty context.
    if (!onMain([&] {
          context = context_.value_or(Context{});
          context_.reset();
          ++contextGeneration_;
        })) {
      return;
    }
    deps_.session->finishListening(clip, context.hotwords, context.preceding, heldFor, {});
  });
}

// The press has already cleared retryPending_. Both early exits set it again, so the next press
// can still retry the clip.
void VoiceInputService::beginRetry() {
  const VoiceInsertTarget target = prepareTarget();
  bool retrying = false;
  onMain([&] {
    setCaret(target);
    if (target.refusal) {
      retryPending_ = true;
      flash(refusalText(*target.refusal) + "，这段话还留着");
      return;
    }
    if (deps_.isComposing()) {
      retryPending_ = true;
      flash("先把正在打的字上屏，再按快捷键重试");
      return;
    }
    target_ = target.element;
    armEscape();
    BrevantoLog::voice().notice("retry requested");
    retrying = true;
  });
  if (!retrying) return;
  const std::vector<std::string> hotwords = deps_.hotwords();
  deps_.session->retry(hotwords, deps_.precedingContext());
}

// With a live session turn, the cancel is queued and the badge and Esc wait for the session's
// cancelled event. Otherwise they are cleared here, and the session is told either to discard the
// pending clip or to cancel.
void VoiceInputService::escape() {
  if (!escapeArmed()) return;
  canStopOnNextPress_ = false;
  // Also stops a turn that is still waiting for its target: beginTurn finds the flag and opens no
  // microphone.
  stopRequested_ = true;
  ++ceilingGeneration_;
  deps_.recorder->teardown();
  target_.reset();
  if (sessionTurnLive_) {
    enqueue([this] { deps_.session->cancel(); });
    return;
  }
  disarmEscape();
  hide();
  if (retryPending_) {
    retryPending_ = false;
    ++retryHintGeneration_;
    enqueue([this] { deps_.session->discardPendingRetry(); });
  } else {
    enqueue([this] { deps_.session->cancel(); });
  }
}

void VoiceInputService::armEscape() {
  // One registration per modifier set, so Esc is also caught in the other listed combinations.
  for (std::size_t i = 0; i < escapeKeys_.size(); ++i) {
    escapeKeys_[i]->registerKey(escapeKeySym, escapeModifiers[i], [this] { escape(); });
  }
}

void VoiceInputService::disarmEscape() {
  for (auto& key : escapeKeys_) key->unregister();
}

void VoiceInputService::abandon(const std::optional<std::string>& hint) {
  canStopOnNextPress_ = false;
  stopRequested_ = false;
  ++ceilingGeneration_;
  ++contextGeneration_;
  context_.reset();
  // A live session turn still needs its target and Esc, so they are kept when a newer attempt is
  // abandoned.
  if (!sessionTurnLive_) {
    disarmEscape();
    target_.reset();
  }
  if (hint) flash(*hint);
}

// What was recorded before the change is finished like a normal stop, not thrown away.
void VoiceInputService::interrupted() {
  if (!deps_.recorder->isRecording()) return;
  BrevantoLog::voice().notice("input device changed mid-turn — closing the microphone");
  stopAndFinish();
}

void VoiceInputService::flash(const std::string& text) { deps_.badge->flash(text, caret_, flashDuration); }
void VoiceInputService::show(const std::string& text) { deps_.badge->show(text, caret_); }
void VoiceInputService::hide() { deps_.badge->hide(); }

// --- The session's events ---

void VoiceInputService::observeSession() {
  // A clip left from an earlier run makes the next press a possible retry.
  loop_.post(guarded(alive_, [this] {
    if (!deps_.session->hasPendingRetry()) return;
    retryPending_ = true;
    BrevantoLog::voice().notice("pending dictation found at launch");
  }));
  events_.cancel();
  ++subscriberTicket_;
  events_ = deps_.session->subscribe();
  events_.listen(loop_, [this](VoiceSessionEvent event) {
    waitingEvents_.push_back(std::move(event));
    drainEvents();
  });
}

void VoiceInputService::drainEvents() {
  // An insertion ends later, in a callback, so events wait in the queue until then and keep their
  // order. The callback calls drainEvents again.
  while (!inserting_ && !waitingEvents_.empty()) {
    VoiceSessionEvent event = std::move(waitingEvents_.front());
    waitingEvents_.pop_front();
    handle(event);
  }
}

void VoiceInputService::handle(const VoiceSessionEvent& event) {
  switch (event.stage) {
    case VoiceStage::idle:
      break;
    case VoiceStage::listening:
      sessionTurnLive_ = true;
      show("录制中…" + microphoneSuffix_);
      break;
    case VoiceStage::transcribing:
      sessionTurnLive_ = true;
      show("整理中…");
      break;
    case VoiceStage::polishing:
      show("整理中…");
      break;
    case VoiceStage::inserted:
      sessionTurnLive_ = false;
      insert(event);
      break;
    case VoiceStage::cancelled:
      sessionTurnLive_ = false;
      // When overtaken() holds, the badge, Esc and the target are left as they are.
      if (overtaken()) break;
      disarmEscape();
      target_.reset();
      hide();
      break;
    case VoiceStage::failed:
      sessionTurnLive_ = false;
      if (!overtaken()) failed(event);
      break;
  }
}

// The target is dropped even when a retry is possible, because beginRetry prepares a new one. Esc
// stays armed in that case, so it can discard the clip while the hint is up.
void VoiceInputService::failed(const VoiceSessionEvent& event) {
  target_.reset();
  const std::string message = VoiceErrorText::message(event.error, deps_.developerMode());
  if (!event.canRetry) {
    disarmEscape();
    if (message.empty()) {
      hide();
    } else {
      flash(message);
    }
    return;
  }
  retryPending_ = true;
  show((message.empty() ? std::string("识别失败") : message) + std::string(wording::retryHintTail.onLinux));
  const std::uint64_t hint = ++retryHintGeneration_;
  loop_.postAfter(retryHintDuration, guarded(alive_, [this, hint] {
    // A new hint, a retry or a discard has raised the number since, and the badge is no longer
    // this timer's to hide.
    if (hint != retryHintGeneration_) return;
    // The clip stays: the hot key still retries it, Esc no longer discards it.
    if (!sessionTurnLive_ && !overtaken()) {
      disarmEscape();
      hide();
    }
  }));
}

void VoiceInputService::insert(const VoiceSessionEvent& event) {
  const bool quiet = overtaken();
  if (!quiet) disarmEscape();
  if (!event.text || event.text->empty()) {
    if (!quiet) hide();
    return;
  }
  // Copied because the insertion's callback runs after the event may be gone.
  const std::string text = *event.text;
  if (!target_) {
    BrevantoLog::voice().error("insert with no target id=%llu", static_cast<unsigned long long>(event.requestID));
    rescue(text, quiet);
    return;
  }
  // Set before the call, so that events arriving in the meantime are queued and not handled.
  inserting_ = true;
  deps_.inserter->insert(text, target_, [this, text, quiet, weak = std::weak_ptr<VoiceInputService*>(alive_)](
                                            VoiceInsertOutcome outcome) {
    // The outcome is handled on the main loop, where inserting_ and the queue are used, and only
    // if the service still exists.
    loop_.post([this, text, quiet, weak, outcome] {
      const auto service = weak.lock();
      if (!service || !*service) return;
      inserting_ = false;
      if (outcome.kind == VoiceInsertOutcome::Kind::wrote) {
        BrevantoLog::voice().info("voice insert via=%{public}s chars=%{public}ld",
                                  std::string(rawValue(outcome.via)).c_str(),
                                  static_cast<long>(chartext::count(text)));
        if (!quiet) hide();
      } else {
        rescue(text, quiet);
      }
      drainEvents();
    });
  });
}

// The text is put on the clipboard even when quiet; only the message is held back then, so the
// words are not lost silently without an attempt to keep them.
void VoiceInputService::rescue(const std::string& text, bool quiet) {
  const bool placed = deps_.placeOnClipboard(text);
  BrevantoLog::voice().info("voice insert rescued chars=%{public}ld pasteboard=%{bool,public}d",
                            static_cast<long>(chartext::count(text)), placed);
  if (quiet) return;
  // Ctrl+V is Linux's paste (⌘V on the Mac).
  flash(placed ? std::string(wording::rescueOnClipboard.onLinux) : std::string("这段话没能插入"));
}

}  // namespace brevanto
