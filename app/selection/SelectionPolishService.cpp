/*
 * Polishes the selected text once per hot key press: run() reads the selection, checks it, asks
 * the provider for a rewrite, validates that and writes it back. It works on its own task and goes
 * through onMain() for the badge, the settings and running_, which belong to the main loop. Each
 * way out before the write calls discard() on the polisher, and every way out ends with finish(),
 * without which later presses would be ignored.
 */
#include "app/selection/SelectionPolishService.h"

#include <utility>
#include <variant>

#include "core/diagnostics/BrevantoLog.h"
#include "core/learning/LoopCall.h"
#include "core/llm/ProviderRequests.h"
#include "core/llm/CharacterText.h"
#include "platform/runtime/Continuation.h"

namespace brevanto {

SelectionPolishService::SelectionPolishService(Dependencies dependencies, runtime::MainLoop& mainLoop)
    : deps_(std::move(dependencies)), loop_(mainLoop) {}

SelectionPolishService::~SelectionPolishService() {
  hotKey_.unregister();
  // The run waits for the main loop, which no longer runs for it.
  task_.cancel();
  // A thread cannot join itself, so the join is skipped when the run's own thread destroys the
  // service.
  if (task_.valid() && !task_.isCurrentThread()) task_.join();
}

void SelectionPolishService::refreshRegistration() {
  const bool wanted = deps_.isEnabled();
  if (wanted == hotKey_.isRegistered()) return;
  if (wanted) {
    // No release action is given, so a press that comes through a grab calls press() only when the
    // key is released.
    hotKey_.registerKey(hotKeySym, hotKeyModifiers, [this] { press(); });
    BrevantoLog::polish().info("selection hotkey registered");
  } else {
    hotKey_.unregister();
    BrevantoLog::polish().info("selection hotkey released");
  }
}

std::string SelectionPolishService::message(const SelectionPolish::Refusal& refusal) {
  // Other kinds give an empty text. For chars 2500 and max 2000 the message reads "选中了 2500
  // 个字，一次最多 2000 个".
  if (refusal.kind != SelectionPolish::Refusal::Kind::tooLong) return {};
  return "选中了 " + std::to_string(refusal.chars) + " 个字，一次最多 " + std::to_string(refusal.max) + " 个";
}

std::int64_t SelectionPolishService::maxTokens(std::int64_t characters, const PolishStyle& style) {
  return PolishRequest::maxTokensFor(characters, style);
}

void SelectionPolishService::press() {
  // A press during a run is dropped, not queued.
  if (running_) return;
  running_ = true;
  // The last run has ended (running_ was false): joining it waits for
  // nothing but its return.
  task_ = runtime::spawn([this](std::stop_token stop) { run(std::move(stop)); });
}

void SelectionPolishService::onMain(std::function<void()> job) {
  // run() reads locals that its jobs fill, such as the anchor and the provider, so it counts on
  // the job being done on return.
  callOnLoop(loop_, [&job] {
    job();
    return true;
  });
}

void SelectionPolishService::run(std::stop_token stop) {
  SelectionPolisher& polisher = *deps_.polisher;
  const auto finish = [this] { onMain([this] { running_ = false; }); };

  runtime::Continuation<std::optional<SelectionPolisher::Selection>> read;
  polisher.readSelection([read](std::optional<SelectionPolisher::Selection> selection) { read.resume(selection); });
  // A wait that ends without a value counts as no selection and reaches precheck() as absent text.
  const std::optional<SelectionPolisher::Selection> selection = read.wait(stop).value_or(std::nullopt);

  const std::variant<std::string, SelectionPolish::Refusal> checked =
      SelectionPolish::precheck(selection ? std::optional<std::string>(selection->text) : std::nullopt);
  Rect anchor = Rect::zero();
  if (selection && selection->bounds) {
    anchor = *selection->bounds;
  } else {
    onMain([&] { anchor = deps_.screenCentre(); });
  }
  const auto flash = [&](const std::string& text) {
    onMain([&] { deps_.badge->flash(text, anchor, messageDuration); });
  };

  if (const auto* refusal = std::get_if<SelectionPolish::Refusal>(&checked)) {
    polisher.discard();
    if (SelectionPolish::isWorthReporting(*refusal)) flash(message(*refusal));
    finish();
    return;
  }
  const std::string& source = std::get<std::string>(checked);
  std::shared_ptr<LLMCorrectionProvider> provider;
  PolishStyle style;
  // One trip to the main loop takes provider and style together; the shared pointer keeps the
  // provider alive through polish(). The badge from show() has no timer, so the paths below each
  // replace it with a flash().
  onMain([&] {
    deps_.badge->show("润色中…", anchor);
    provider = deps_.provider();
    style = deps_.style();
  });
  if (!provider || provider->id() == LLMBackendID::null) {
    polisher.discard();
    flash("模型还在加载，稍后再试");
    finish();
    return;
  }
  // The limit is based on chartext::count(), not source.size(), which counts bytes: "润色" is 6
  // bytes in UTF-8.
  PolishRequest request(0, source, {}, {}, style.systemPrompt, style.shots,
                        maxTokens(static_cast<std::int64_t>(chartext::count(source)), style));
  // polish() gets no stop token, so a join in the destructor lasts at least until it returns.
  const std::optional<std::string> rewrite = provider->polish(request);
  if (!rewrite) {
    polisher.discard();
    flash("润色没出结果");
    finish();
    return;
  }
  const PolishGateOutcome gate = PolishValidator().evaluate(*rewrite, source, style, true);
  if (!gate.isAccepted()) {
    polisher.discard();
    flash("润色结果没通过检查");
    finish();
    return;
  }
  runtime::Continuation<SelectionPolisher::WriteOutcome> written;
  polisher.write(gate.acceptedText(), [written](SelectionPolisher::WriteOutcome outcome) { written.resume(outcome); });
  // No outcome, as after a stop, is treated as movedOn.
  const SelectionPolisher::WriteOutcome outcome = written.wait(stop).value_or(SelectionPolisher::WriteOutcome::movedOn());
  switch (outcome.kind) {
    case SelectionPolisher::WriteOutcome::Kind::movedOn:
      flash("选中的内容变了，没有改");
      break;
    case SelectionPolisher::WriteOutcome::Kind::refused:
      flash("这个输入框不让替换文字");
      break;
    case SelectionPolisher::WriteOutcome::Kind::wrote:
      BrevantoLog::polish().info("selection rewrite via=%{public}s source=%{public}ld out=%{public}ld",
                                 SelectionPolisher::rawValue(outcome.via),
                                 static_cast<long>(chartext::count(source)),
                                 static_cast<long>(chartext::count(gate.acceptedText())));
      flash("已润色");
      break;
  }
  finish();
}

}  // namespace brevanto
