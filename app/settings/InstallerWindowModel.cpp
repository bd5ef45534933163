/*
 * Drives the installer window as a state machine: a button press starts work off the main loop,
 * its result comes back as a new phase, and the window's blocks and buttons are derived from that
 * phase on request. A successful install leads into a poll that asks for the registration state
 * until both the parent and the mode are enabled; a failed one ends in a phase that offers a
 * retry. Every poll has a number, and raising it makes answers still on their way from earlier
 * polls worthless. Installer, timer and background calls are tied together by this number and by
 * the shared phase.
 */
#include "app/settings/InstallerWindowModel.h"

#include <utility>

#include "app/ibus/IBusInputSources.h"
#include "app/ibus/InstallLocation.h"
#include "app/settings/ProgramLauncher.h"
#include "core/diagnostics/BrevantoLog.h"

namespace brevanto::settings {
namespace {

using Block = InstallerBlock;
using Kind = InstallerPhase::Kind;

constexpr const char* kEngineProgramName = "brevanto-ibus";
// Shown when an InstallError has no description of its own, and for every other standard
// exception.
constexpr std::string_view kGenericFailure = "安装没能完成。可以点「重试」再试一次。";

Block text(std::string text, Block::Style style = Block::Style::callout) {
  Block block;
  block.text = std::move(text);
  block.style = style;
  return block;
}

Block headline(std::string iconName, std::string text, Block::Tone tone = Block::Tone::plain) {
  Block block;
  block.kind = Block::Kind::headline;
  block.iconName = std::move(iconName);
  block.text = std::move(text);
  block.tone = tone;
  return block;
}

Block bullet(std::string iconName, std::string text) {
  Block block;
  block.kind = Block::Kind::bullet;
  block.iconName = std::move(iconName);
  block.text = std::move(text);
  return block;
}

// Starts from a default phase, so elapsed, message and detail of the previous phase never carry
// over; only a report passed in survives.
InstallerPhase phaseOf(Kind kind, InstallReport report = {}) {
  InstallerPhase phase;
  phase.kind = kind;
  phase.report = std::move(report);
  return phase;
}

// What the install ended with, carried back to the main loop.
struct InstallOutcome {
  // Set exactly when the install succeeded; message and detail are filled only when it is empty.
  std::optional<InstallReport> report;
  std::string message;
  std::string detail;
};

}  // namespace

InstallerOperations InstallerOperations::forEngineBeside(const std::filesystem::path& programFolder) {
  // The installer keeps a pointer to the sources: both live as long as any
  // copy of the operations.
  struct Owned {
    // Declared before the installer, so it is destroyed after it and the installer's pointer stays
    // valid to the end.
    IBusInputSources sources;
    std::optional<InputSourceInstaller> installer;
  };
  // Allocated first and never moved, so the address of sources handed to the setup below stays the
  // same.
  auto owned = std::make_shared<Owned>();
  InputSourceInstaller::Setup setup = InputSourceInstaller::setupForThisProcess(owned->sources);
  // The running program is this one; what gets installed is the engine.
  setup.runningProgram = programFolder / kEngineProgramName;
  owned->installer.emplace(std::move(setup), [](InputSourceInstaller::Stream, const std::string& line) {
    BrevantoLog::session().notice("installer: %{public}s", line.c_str());
  });
  // This shared pointer points at the installer but counts references on the whole Owned, so
  // holding the installer also keeps its sources alive.
  return over(std::shared_ptr<const InputSourceInstaller>(owned, &*owned->installer));
}

// Each function captures its own shared pointer, so the installer lives until the last copied
// operation is gone. The destination is read once, here.
InstallerOperations InstallerOperations::over(std::shared_ptr<const InputSourceInstaller> installer) {
  InstallerOperations operations;
  operations.destination = installer->installedProgram().parent_path();
  operations.install = [installer] { return installer->installToUser(); };
  operations.registration = [installer] { return installer->registrationState(); };
  operations.enableBoth = [installer] {
    installer->enableSource(InputSourceInstaller::kParentLabel);
    installer->enableSource(InputSourceInstaller::kModeLabel);
  };
  operations.select = [installer] { installer->select(); };
  return operations;
}

// Any one sign of a usable engine is enough to skip the installer. A missing registration counts
// as not registered, so for a program outside the install folder the answer then depends on
// engineAnswers alone.
bool needsInstall(const std::filesystem::path& programPath, const std::filesystem::path& homeDirectory,
                  const std::optional<IBusRegistrationState>& registration, bool engineAnswers) {
  if (InstallLocation::isInsideInstallFolder(programPath, homeDirectory)) return false;
  if (registration && registration->registered) return false;
  return !engineAnswers;
}

InstallerWindowModel::InstallerWindowModel(SettingsContext& context, InstallerOperations operations)
    : context_(context),
      operations_(std::make_shared<InstallerOperations>(std::move(operations))),
      nextCheck_(context.loop),
      calls_(context.loop) {
  // The done and failed phases show their details only in developer mode.
  context_.developerMode.observe([alive = std::weak_ptr<bool>(alive_), this](const bool&) {
    if (!alive.expired()) changed();
  });
}

InstallerWindowModel::~InstallerWindowModel() { *alive_ = false; }

void InstallerWindowModel::changed() const {
  if (onChange) onChange();
}

void InstallerWindowModel::setPhase(InstallerPhase phase) {
  phase_ = std::move(phase);
  changed();
}

// A second press during an install does nothing; from every other phase an install starts afresh,
// ending any poll that still runs.
void InstallerWindowModel::install() {
  if (phase_.kind == Kind::installing) return;
  nextCheck_.cancel();
  // Cancelling the timer stops only the next check. One already running is made stale by the new
  // number, or its late answer could replace the installing phase.
  ++poll_;
  setPhase(phaseOf(Kind::installing));
  calls_.run(
      [operations = operations_] {
        InstallOutcome outcome;
        // Exceptions are turned into plain data here, because the outcome is handed to the main
        // loop as a value. The task captures the operations and not the model.
        try {
          outcome.report = operations->install();
        } catch (const InstallError& error) {
          outcome.message = error.errorDescription().empty() ? std::string(kGenericFailure) : error.errorDescription();
          outcome.detail = error.failureDetail();
        } catch (const std::exception& error) {
          outcome.message = kGenericFailure;
          outcome.detail = error.what();
        }
        return outcome;
      },
      [this](InstallOutcome outcome) {
        if (outcome.report) {
          // The poll's first check sets the next phase.
          startConsentPoll(std::move(*outcome.report));
          return;
        }
        InstallerPhase failed = phaseOf(Kind::failed);
        failed.message = std::move(outcome.message);
        failed.detail = std::move(outcome.detail);
        setPhase(std::move(failed));
      });
}

// Leaves the phase's kind alone until the first check answers, so the window keeps showing the
// installing or timed-out state. The report is stored beforehand because check() copies it into
// each following phase.
void InstallerWindowModel::startConsentPoll(InstallReport report) {
  nextCheck_.cancel();
  const std::uint64_t poll = ++poll_;
  pollStart_ = context_.loop.clock().now();
  phase_.report = std::move(report);
  check(poll);
}

// Makes one query and plans the next only after its answer has been handled, so the checks of one
// poll never overlap. The second between them is counted from the answer, not from the question.
void InstallerWindowModel::check(std::uint64_t poll) {
  calls_.run([operations = operations_] { return operations->registration(); },
             [this, poll](const IBusRegistrationState& state) {
               // For example, if check 3 is still running when the user asks to enable again,
               // poll_ is already 4 and the answer to 3 is dropped without planning another check.
               if (poll != poll_) return;
               const double elapsed =
                   std::chrono::duration<double>(context_.loop.clock().now() - pollStart_).count();
               // Both must be enabled; one alone keeps the poll going. This branch returns before
               // the timer is started, which ends the poll.
               if (state.parentEnabled && state.modeEnabled) {
                 // Built anew from what IBus says now; the path from the install.
                 InstallerPhase done = phaseOf(Kind::done);
                 done.report = {phase_.report.installedPath, state.line(), state.parentEnabled, state.modeEnabled};
                 setPhase(std::move(done));
                 return;
               }
               // With the limit of 10 seconds, an answer at 9.8 still shows waiting, and one at
               // 10.0 shows the timeout.
               if (elapsed < std::chrono::duration<double>(consentLimit).count()) {
                 InstallerPhase waiting = phaseOf(Kind::waitingForConsent, phase_.report);
                 waiting.elapsed = elapsed;
                 setPhase(std::move(waiting));
               } else if (phase_.kind != Kind::consentTimedOut) {
                 // Set once per timeout; later checks find the phase already there and cause no
                 // redraw.
                 setPhase(phaseOf(Kind::consentTimedOut, phase_.report));
               }
               // Runs after the timeout too, so an approval that comes late still leads to the
               // done phase.
               nextCheck_.start(pollInterval, [this, poll] { check(poll); });
             });
}

void InstallerWindowModel::press(InstallerAction action) {
  switch (action) {
    case InstallerAction::install:
    case InstallerAction::retry: install(); return;
    case InstallerAction::retryEnable: {
      // The requests first, then a new count from zero.
      const InstallReport report = phase_.report;
      // Ends the old poll before the requests go out, so its answers cannot change the phase
      // meanwhile. The timed-out phase stays visible until the new poll's first check.
      nextCheck_.cancel();
      ++poll_;
      calls_.run(
          [operations = operations_] {
            operations->enableBoth();
            return true;
          },
          [this, report](bool) { startConsentPoll(report); });
      return;
    }
    case InstallerAction::selectNow:
      // The phase stays as it is and the result is ignored, so the window remains open on the done
      // page.
      calls_.run(
          [operations = operations_] {
            operations->select();
            return true;
          },
          [](bool) {});
      return;
    case InstallerAction::openInputSourceSettings: openInputSourceSettings(launcherOf(context_)); return;
    case InstallerAction::quit:
    case InstallerAction::finish:
      if (onQuit) onQuit();
      return;
  }
}

std::vector<InstallerButton> InstallerWindowModel::buttons() const {
  switch (phase_.kind) {
    case Kind::ready: return {{"安装", InstallerAction::install, true, true, true}};
    // No buttons while work or polling is under way; the next phase brings them back.
    case Kind::installing:
    case Kind::waitingForConsent: return {};
    case Kind::consentTimedOut:
      return {{"重试启用", InstallerAction::retryEnable, true, true, false},
              {"退出", InstallerAction::quit, false, false, true}};
    case Kind::done: return {{"完成", InstallerAction::finish, true, true, true}};
    case Kind::failed:
      // Neither button is the default, so Return does not repeat a failed install.
      return {{"重试", InstallerAction::retry, false, false, false}, {"退出", InstallerAction::quit, false, false, true}};
  }
  return {};
}

// Builds the list anew on each call from the phase and the current developer mode, and keeps
// nothing, so a redraw after changed() is enough to show either change.
std::vector<InstallerBlock> InstallerWindowModel::content() const {
  const bool developer = context_.developerMode.isOn();
  std::vector<Block> blocks;
  switch (phase_.kind) {
    case Kind::ready:
      blocks.push_back(text("输入法必须装在 IBus 读得到的目录里才能被加载，所以现在这份 Brevanto 还不能用来打字。"
                            "点击「安装」会："));
      blocks.push_back(bullet("edit-copy-symbolic", "把 Brevanto 复制到 " + operations_->destination.string() +
                                                        "（若已存在则先退出正在运行的旧版本再替换）"));
      blocks.push_back(bullet("emblem-ok-symbolic", "注册并启用「Brevanto」输入源"));
      blocks.push_back(bullet("dialog-information-symbolic",
                              "不会切换你当前正在使用的输入法——安装后由你自己在系统设置里添加、在输入菜单里切换"));
      break;
    case Kind::installing: {
      Block spinner = text("正在安装…");
      spinner.kind = Block::Kind::spinner;
      blocks.push_back(std::move(spinner));
      break;
    }
    case Kind::waitingForConsent: {
      blocks.push_back(headline("", "等待系统确认…"));
      Block bar;
      bar.kind = Block::Kind::progress;
      // 3 seconds of 10 give 0.3. The waiting phase is only set below the limit, so the bar never
      // reaches 1.
      bar.fraction = phase_.elapsed / std::chrono::duration<double>(consentLimit).count();
      blocks.push_back(std::move(bar));
      blocks.push_back(bullet("preferences-system-notifications-symbolic",
                              "IBus 需要确认一次：它重新读取输入法组件、把 Brevanto 列进已启用的输入法之后，"
                              "这里会自动继续。"));
      blocks.push_back(bullet("window-new-symbolic",
                              "等得久了？桌面的输入法服务可能正忙——不要关闭本窗口，这里每秒检查一次，会自动继续。"));
      break;
    }
    case Kind::consentTimedOut:
      blocks.push_back(headline("preferences-system-notifications-symbolic", "还在等系统确认"));
      blocks.push_back(text("文件已经装好，输入源也注册了，只差系统确认这一步。IBus 还没有把 Brevanto "
                            "列进已启用的输入法——这里会一直自动检查；点「重试启用」会再请它启用一次。"));
      break;
    case Kind::done: {
      blocks.push_back(headline("emblem-ok-symbolic", "安装完成，输入法已启用", Block::Tone::green));
      blocks.push_back(text("Brevanto 已经装进你的「输入法」目录，IBus 也登记了它。", Block::Style::calloutSecondary));
      if (developer) {
        Block raw;
        raw.kind = Block::Kind::raw;
        raw.text = phase_.report.installedPath + "\n" + phase_.report.verifyLine;
        blocks.push_back(std::move(raw));
      }
      blocks.push_back(text("开始使用", Block::Style::calloutBold));
      const InputSourceSettings settings = inputSourceSettings(launcherOf(context_));
      // The wording for a desktop with neither known settings program; the two branches below
      // replace it, and only they also add a button that opens the settings.
      std::string howToSwitch = "Brevanto 已加进 IBus 的输入法列表——点「现在就切到 Brevanto」，或在终端里运行 "
                                "ibus engine brevanto 即可打字。";
      if (settings == InputSourceSettings::gnome) {
        howToSwitch = "Brevanto 已出现在输入法菜单里——用顶栏的输入法菜单或 Super+Space 切到 Brevanto 即可打字。";
      } else if (settings == InputSourceSettings::ibusSetup) {
        howToSwitch = "Brevanto 已加进 IBus 的输入法列表——点「现在就切到 Brevanto」，或用 IBus 的切换键"
                      "（默认 Super+Space）切过去即可打字。";
      }
      blocks.push_back(bullet("input-keyboard-symbolic", howToSwitch));
      Block start;
      start.kind = Block::Kind::buttons;
      start.indent = 26;
      start.buttons = {{"现在就切到 Brevanto", InstallerAction::selectNow}};
      if (settings == InputSourceSettings::gnome) {
        start.buttons.push_back({"没看到？打开系统设置检查输入法列表", InstallerAction::openInputSourceSettings});
      } else if (settings == InputSourceSettings::ibusSetup) {
        start.buttons.push_back({"没看到？打开 IBus 首选项检查输入法列表", InstallerAction::openInputSourceSettings});
      }
      blocks.push_back(std::move(start));
      blocks.push_back(bullet("preferences-desktop-accessibility-symbolic",
                              "（可选）辅助功能权限：打字本身从不需要它。授权后 Brevanto 才能读取光标附近更完整的"
                              "上下文帮模型判断同音错字，并在你发送后学习用词习惯。"));
      Block where = text("授权入口：切到 Brevanto 之后，从输入法菜单里的「设置…」打开 设置 › 权限，"
                         "点「去系统设置授权」，再按提示打开桌面的辅助功能。",
                         Block::Style::calloutSecondary);
      where.indent = 26;
      blocks.push_back(std::move(where));
      break;
    }
    case Kind::failed:
      blocks.push_back(headline("dialog-warning-symbolic", "安装失败", Block::Tone::red));
      blocks.push_back(text(phase_.message, Block::Style::selectableCallout));
      if (developer) {
        Block raw;
        raw.kind = Block::Kind::raw;
        raw.text = phase_.detail;
        blocks.push_back(std::move(raw));
      }
      break;
  }
  return blocks;
}

}  // namespace brevanto::settings
