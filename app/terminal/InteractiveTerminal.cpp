/*
 * Joins a reader task and a main loop: the reader polls the terminal, decodes bytes into keys and
 * posts them, and the loop presses them on the TerminalHost and draws the result. The reader
 * reaches the session's state through posted jobs alone, so that state needs no lock. Redraws
 * asked for by observers are gathered into one job, and a batch of keys redraws once at its end
 * unless it quits. The reader uses FrontEnd's members, so it must be joined before the object goes
 * away.
 */
#include "app/terminal/InteractiveTerminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/host/EngineData.h"
#include "app/terminal/LogRouting.h"
#include "app/terminal/RawTerminal.h"
#include "app/terminal/TerminalHost.h"
#include "app/terminal/TerminalKeyDecoder.h"
#include "app/terminal/TerminalScreen.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto::terminal {
namespace {

// How long a lone Escape waits for the rest of a sequence.
constexpr int kEscapeWaitMs = 30;
constexpr auto kNoticeTime = std::chrono::milliseconds(1500);

// Compares the letter without modifiers, since Control turns the typed text into a control
// character. Other modifiers held as well do not prevent a match.
bool isControl(const Keystroke& key, std::string_view letter) {
  const KeyEvent* event = key.keyDown();
  return event != nullptr && event->modifiers.contains(KeyModifiers::control) &&
         event->charactersIgnoringModifiers == letter;
}

class FrontEnd {
 public:
  FrontEnd(const EngineData& data, RawTerminal& terminal)
      : terminal_(terminal), host_(data, loop_) {
    // Signed in: the account is read again and the dictionary synced.
    host_.environment().startAccountLaunchTask();
  }

  // Until a quit key or the end of input.
  void run() {
    host_.window().setOnRowUpdate([this] { postRedraw(); });
    // The status line follows the back-end's state as it changes.
    AppEnvironment& environment = host_.environment();
    environment.activeBackend.observe([this](const auto&) { postRedraw(); });
    environment.activeBackendAvailability.observe([this](const auto&) { postRedraw(); });
    environment.llmLifecycle.observe([this](const auto&) { postRedraw(); });
    environment.lastRank.observe([this](const auto&) { postRedraw(); });
    redraw(true);
    runtime::Task<void> reader =
        runtime::spawn([this](std::stop_token stop) { readTerminal(stop); });
    // Cancelling alone would leave the reader blocked in poll, so a wake byte follows; join comes
    // last because it waits for the reader to return.
    auto stopReader = [&] {
      reader.cancel();
      terminal_.wake('q');
      reader.join();
    };
    try {
      loop_.run();
    } catch (...) {
      stopReader();
      throw;
    }
    stopReader();
    // The reader is already joined, so no new keys can arrive while the session ends and the loop
    // works off what is left, before the caller reads document().
    host_.end();
    loop_.runUntilIdle();
  }

  const std::string& document() { return host_.field().document(); }

 private:
  // Once per batch of updates, after the job that made them.
  void postRedraw() {
    // The exchange sets the flag and tells whether a redraw is already waiting. The job clears it
    // before drawing, so a later change can post another.
    if (std::exchange(redrawPosted_, true)) return;
    loop_.post([this] {
      redrawPosted_ = false;
      redraw(false);
    });
  }

  // The reader task: bytes to keys, posted to the loop. A stop is seen when
  // the wake pipe wakes it.
  void readTerminal(const std::stop_token& stop) {
    TerminalKeyDecoder decoder;
    while (!stop.stop_requested()) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {terminal_.wakeFd(), POLLIN, 0}};
      // Waits without limit unless the decoder holds the start of a possible sequence.
      const int ready = poll(fds, 2, decoder.hasPending() ? kEscapeWaitMs : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return quitFromReader();
      }
      if (ready == 0) {
        // The wait ran out with bytes still pending, so they are flushed as keys; this is how a
        // lone Escape gets through.
        post(decoder.flush());
        continue;
      }
      if (fds[1].revents & POLLIN) {
        char bytes[64];
        const ssize_t n = ::read(terminal_.wakeFd(), bytes, sizeof bytes);
        for (ssize_t i = 0; i < n; ++i) {
          // On the wake pipe 'q' ends the reader, 'c' asks for a redraw that clears the screen
          // first, and other bytes ask for a plain one.
          if (bytes[i] == 'q' || stop.stop_requested()) return;
          const bool full = bytes[i] == 'c';
          loop_.post([this, full] { redraw(full); });
        }
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char bytes[4096];
        const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes is the end of input; it stops the loop just as a read error does.
        if (n <= 0) return quitFromReader();
        post(decoder.feed(std::string_view(bytes, static_cast<std::size_t>(n))));
      }
    }
  }

  void quitFromReader() {
    loop_.post([this] { loop_.stop(); });
  }

  void post(std::vector<Keystroke> keys) {
    if (keys.empty()) return;
    loop_.post([this, keys = std::move(keys)] { press(keys); });
  }

  void press(const std::vector<Keystroke>& keys) {
    bool full = false;
    for (const Keystroke& key : keys) {
      if (isControl(key, "z")) {
        if (!terminal_.suspend()) showNotice("没有作业控制，Ctrl-Z 不挂起");
        continue;
      }
      if (isControl(key, "l")) {
        full = true;
        continue;
      }
      const std::int32_t focused = host_.field().number();
      const TerminalHost::Press result = host_.press(key);
      if (host_.field().number() != focused) {
        showNotice("已切换到输入框 " + std::to_string(host_.field().number()));
      }
      for (const std::string& sent : host_.field().takeSent()) showNotice("已发送：" + sent);
      // Commits are taken and dropped here, as the screen is drawn from the field's document.
      static_cast<void>(host_.field().takeCommits());
      if (const std::optional<InputLanguageMode> mode = host_.window().takeFlash()) {
        showNotice(*mode == InputLanguageMode::english ? "已切换到英文" : "已切换到中文");
      }
      if (result.quit) {
        loop_.stop();
        // Keys after the quit in the same batch are dropped, and no redraw follows.
        return;
      }
      if (result.quitArmed) {
        showNotice(std::string(TerminalHost::kQuitArmedNotice), TerminalHost::kQuitEscapeWindow);
      }
    }
    redraw(full);
  }

  void showNotice(std::string text, runtime::Clock::Duration shownFor = kNoticeTime) {
    notice_ = std::move(text);
    // Each notice gets a new generation, so the timer of a replaced one does nothing: if a second
    // notice comes 1000 ms after the first, the first timer fires at 1500 ms, finds generation 2
    // instead of 1 and leaves the new text up.
    const std::uint64_t generation = ++noticeGeneration_;
    loop_.postAfter(shownFor, [this, generation] {
      if (generation != noticeGeneration_) return;
      notice_.clear();
      redraw(false);
    });
  }

  void redraw(bool full) {
    TerminalTextClient& field = host_.field();
    ScreenContent content;
    content.document = field.document();
    content.caret = field.caret();
    content.marked = field.markedText();
    content.markedCursor = field.markedCursor();
    content.candidates = host_.window().shown();
    content.englishMode = host_.session().isEnglishMode();
    // A passing notice first; else what the model back-end is doing.
    const std::string standing = notice_.empty() ? host_.statusNotice() : std::string();
    // notice is a view, so standing must stay alive until composeScreen has used it.
    content.notice = notice_.empty() ? std::string_view(standing) : std::string_view(notice_);
    const auto [width, height] = terminal_.size();
    const Frame frame = composeScreen(content, width, height);
    terminal_.write((full ? std::string("\x1b[2J") : std::string()) + frame.ansi());
  }

  RawTerminal& terminal_;
  // Declared before host_, which is constructed with it and so must be destroyed first.
  runtime::MainLoop loop_;
  TerminalHost host_;
  std::string notice_;
  std::uint64_t noticeGeneration_ = 0;
  bool redrawPosted_ = false;
};

}  // namespace

int runInteractiveTerminal(std::ostream& err) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    err << "Brevanto: the terminal front end needs a terminal; use --keys or --keys-file "
           "(see --help)\n";
    return 1;
  }
  // Comes before the data is loaded and the session starts, so that log lines from either stay off
  // the screen.
  sendLogsAwayFromTheScreen();
  std::optional<EngineData> data;
  try {
    data.emplace(EngineData::load());
  } catch (const EngineData::LoadFailure& failure) {
    err << failure.what() << '\n';
    return 1;
  }
  std::string committed;
  try {
    RawTerminal terminal;
    FrontEnd frontEnd(*data, terminal);
    frontEnd.run();
    // Copied out because the field dies with frontEnd; the text is printed after the RawTerminal
    // has gone out of scope.
    committed = frontEnd.document();
  } catch (const std::exception& error) {
    err << "Brevanto: " << error.what() << '\n';
    return 1;
  }
  if (!committed.empty()) std::cout << committed << '\n' << std::flush;
  return 0;
}

}  // namespace brevanto::terminal
