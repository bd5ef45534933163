#pragma once

// A typing session over a small hand-made engine and the host fakes, all
// writing into one transcript, plus key-event builders with the platform's
// key codes.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/ConversionCandidateEngine.h"
#include "core/engine/ConversionEngine.h"
#include "core/engine/LatticeConfig.h"
#include "core/english/CasingFormatter.h"
#include "core/english/EnglishLexicon.h"
#include "core/english/EnglishWordListWriter.h"
#include "core/lexicon/AssociationWriter.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/LexiconWriter.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/scheme/FlypyScheme.h"
#include "core/session/InputSession.h"
#include "platform/SharedBytes.h"
#include "platform/runtime/MainLoop.h"
#include "tests/support/FakeCoordinators.h"
#include "tests/support/HostFakes.h"

namespace brevanto::testing {

// --- The fixture engine ---

// ni 你 泥 | hc 好 号 | nihc 你好 | wo 我 | de 的 得 | wode 我的 | mf 们 |
// womf 我们 | ui 是 | ceui 测试 | xi 西 | yi: fourteen words, three pages
inline std::vector<LexiconWriterKey> sessionLexiconKeys() {
  return {
      {"yi",
       {{"一", 6.0f},
        {"以", 5.9f},
        {"已", 5.8f},
        {"意", 5.7f},
        {"义", 5.6f},
        {"亿", 5.5f},
        {"易", 5.4f},
        {"医", 5.3f},
        {"移", 5.2f},
        {"依", 5.1f},
        {"衣", 5.0f},
        {"疑", 4.9f},
        {"艺", 4.8f},
        {"忆", 4.7f}}},
      {"ni", {{"你", 5.0f}, {"泥", 3.0f}}},
      {"hc", {{"好", 5.0f}, {"号", 3.0f}}},
      {"nihc", {{"你好", 6.0f}}},
      {"wo", {{"我", 6.0f}}},
      {"de", {{"的", 6.0f}, {"得", 4.0f}}},
      {"wode", {{"我的", 6.5f}}},
      {"mf", {{"们", 4.0f}}},
      {"womf", {{"我们", 6.0f}}},
      {"ui", {{"是", 5.0f}}},
      {"ceui", {{"测试", 5.0f}}},
      {"xi", {{"西", 3.0f}}},
  };
}

inline AssociationSource sessionAssociationSource() {
  AssociationSource source;
  source.words = {"你", "好", "你好", "我", "的", "我的", "们", "我们", "是", "测试"};
  const std::uint32_t start = 10;
  const std::uint32_t end = 11;
  source.pairs = {
      {start, 2, 0.5}, {start, 3, 0.25}, {start, 7, 0.25}, {2, 3, 0.5}, {2, 7, 0.5},
      {3, 4, 0.5},     {2, end, 0.25},   {5, end, 0.25},   {7, 8, 0.5}, {0, 1, 0.5},
  };
  source.backoffs = {-1.0, -1.0, -0.5, -1.0, -1.0, -0.5, -1.0, -0.5, -1.0, -1.0, -2.0};
  source.tokenTotal = 1000;
  return source;
}

// hello, json (JSON), win, paper, papers.
inline EnglishLexicon sessionEnglish() {
  return EnglishLexicon::fromTsv(writeEnglishWordList({
      {"hello", "hello", "", 5.0},
      {"json", "JSON", "", 4.0},
      {"paper", "paper", "", 4.5},
      {"papers", "papers", "", 4.0},
      {"win", "win", "", 4.5},
  }));
}

// The engine converts without English edges unless asked, so the Chinese
// sentences stay those of the lexicon above.
inline ConversionEngine sessionEngine(bool englishEdges = false) {
  auto lexicon = std::make_shared<const LexiconStore>(
      platform::SharedBytes::fromVector(writeLexicon(sessionLexiconKeys())), FlypyScheme::flypy());
  WordAssociationModel association(
      platform::SharedBytes::fromVector(writeAssociationV2(sessionAssociationSource())));
  return ConversionEngine(std::move(lexicon), FlypyScheme::flypy(), std::move(association),
                          LatticeConfig(),
                          englishEdges ? sessionEnglish() : EnglishLexicon::empty());
}

// The shared adapter, recording the context it is handed.
class RecordingEngine : public CandidateEngine {
 public:
  RecordingEngine(ConversionEngine engine, std::shared_ptr<Transcript> transcript)
      : inner_(std::move(engine)), transcript_(std::move(transcript)) {}

  EngineResult recompute(std::string_view rawKeys, const UserBoostOverlay& overlay) override {
    return inner_.recompute(rawKeys, overlay);
  }
  EngineResult recompute(const std::vector<CompositionSegment>& segments,
                         const UserBoostOverlay& overlay) override {
    return inner_.recompute(segments, overlay);
  }
  std::pair<std::int64_t, std::int64_t> contextWindow() const override {
    return inner_.contextWindow();
  }
  void updateContext(std::string_view before, std::string_view after) override {
    transcript_->add("engine.updateContext before=" + std::string(before) +
                     " after=" + std::string(after));
    inner_.updateContext(before, after);
  }
  const ConversionContext& conversionContext() const override { return inner_.conversionContext(); }

 private:
  ConversionCandidateEngine inner_;
  std::shared_ptr<Transcript> transcript_;
};

// --- Key events with the platform's key codes ---

inline std::uint16_t keyCodeOf(char c) {
  // clang-format off
  switch (c) {
    case 'a': return 0;   case 's': return 1;   case 'd': return 2;   case 'f': return 3;
    case 'h': return 4;   case 'g': return 5;   case 'z': return 6;   case 'x': return 7;
    case 'c': return 8;   case 'v': return 9;   case 'b': return 11;  case 'q': return 12;
    case 'w': return 13;  case 'e': return 14;  case 'r': return 15;  case 'y': return 16;
    case 't': return 17;  case '1': return 18;  case '2': return 19;  case '3': return 20;
    case '4': return 21;  case '6': return 22;  case '5': return 23;  case '=': return 24;
    case '9': return 25;  case '7': return 26;  case '-': return 27;  case '8': return 28;
    case '0': return 29;  case ']': return 30;  case 'o': return 31;  case 'u': return 32;
    case '[': return 33;  case 'i': return 34;  case 'p': return 35;  case 'l': return 37;
    case 'j': return 38;  case '\'': return 39; case 'k': return 40;  case ';': return 41;
    case '\\': return 42; case ',': return 43;  case '/': return 44;  case 'n': return 45;
    case 'm': return 46;  case '.': return 47;  case '`': return 50;
    default: return 0xFFFF;
  }
  // clang-format on
}

// The unshifted key that types `c` on a US layout, when `c` needs Shift.
inline std::optional<char> unshiftedOf(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  const std::string_view shifted = "~!@#$%^&*()_+{}|:\"<>?";
  const std::string_view base = "`1234567890-=[]\\;',./";
  const auto at = shifted.find(c);
  if (at == std::string_view::npos) return std::nullopt;
  return base[at];
}

// A key-down typing `c`: shifted characters carry Shift, and (as on the
// platform) Shift also shows in the text without modifiers.
inline KeyEvent keyDown(char c, KeyModifiers extra = {}) {
  const std::optional<char> base = unshiftedOf(c);
  KeyModifiers modifiers = extra;
  if (base) modifiers |= KeyModifiers::shift;
  const std::string text(1, c);
  return KeyEvent(KeyEvent::Kind::keyDown, keyCodeOf(base.value_or(c)), text, text, modifiers);
}

inline KeyEvent specialKey(std::uint16_t code, KeyModifiers modifiers = {}) {
  std::optional<std::string> text;
  if (code == SpecialKeyCode::space) text = " ";
  if (code == SpecialKeyCode::returnKey) text = "\r";
  return KeyEvent(KeyEvent::Kind::keyDown, code, text, text, modifiers);
}

inline KeyEvent flags(KeyModifiers modifiers, std::uint16_t code = SpecialKeyCode::shiftLeft) {
  return KeyEvent(KeyEvent::Kind::flagsChanged, code, std::nullopt, std::nullopt, modifiers);
}

inline KeyEvent mouseDown() { return KeyEvent(KeyEvent::Kind::mouseDown, 0); }

// --- The harness ---

struct SessionOptions {
  bool correction = false;
  bool polish = false;
  bool completion = false;
  bool polishOn = true;
  bool completionOn = true;
  bool modelInUse = true;
  bool bracketPaging = false;
  bool englishEdges = false;
  std::int64_t minCharsForLLM = 1;
  std::int64_t minHanziForPolish = 6;
};

class SessionHarness {
 public:
  explicit SessionHarness(SessionOptions options = {})
      : options_(options),
        transcript(std::make_shared<Transcript>()),
        client(std::make_shared<FakeTextClient>(transcript, "client")),
        renderer(std::make_shared<RecordingCandidateRenderer>(transcript)),
        context(std::make_shared<ScriptedContextReader>(transcript)),
        observer(std::make_shared<RecordingCommitObserver>(transcript)),
        engine(std::make_shared<RecordingEngine>(sessionEngine(options.englishEdges), transcript)) {
    if (options.correction) correction = std::make_shared<FakeCorrectionCoordinator>(transcript);
    if (options.polish) polish = std::make_shared<FakePolishCoordinator>(transcript);
    if (options.completion) completion = std::make_shared<FakeCompletionCoordinator>(transcript);
    session = makeSession();
  }

  ~SessionHarness() {
    if (session) session->waitForCoordinatorCalls();
  }

  SessionDependencies dependencies() {
    SessionDependencies deps(
        engine, correction, context, renderer, observer, [] { return UserBoostOverlay::empty(); },
        options_.minCharsForLLM, CasingFormatter(sessionEnglish()), polish,
        [this] { return options_.polishOn; }, completion, [this] { return options_.completionOn; },
        options_.minHanziForPolish, [this] { return options_.bracketPaging; });
    deps.modelInUse = [this] { return options_.modelInUse; };
    return deps;
  }

  std::shared_ptr<InputSession> makeSession() {
    return std::make_shared<InputSession>(dependencies(), LearningSessionID::unique(), loop);
  }

  // Attaches the client and forgets what that wrote.
  void attach() {
    session->attach(client);
    settle();
    transcript->clear();
  }

  // Lets queued coordinator calls return and delivers the events they or the
  // test sent.
  void settle() {
    // An event applied on the loop may queue further calls (polish after a
    // final correction), so wait until both sides are quiet.
    do {
      session->waitForCoordinatorCalls();
    } while (loop.runUntilIdle() > 0);
  }

  bool press(const KeyEvent& event) {
    const bool consumed = session->handle(event);
    settle();
    return consumed;
  }

  // Types the text key by key; capitals and shifted marks come with Shift
  // pressed before and released after, as a keyboard sends them.
  void type(std::string_view text) {
    for (const char c : text) {
      const bool shifted = unshiftedOf(c).has_value();
      if (shifted) press(flags(KeyModifiers::shift));
      press(keyDown(c));
      if (shifted) press(flags({}));
    }
  }

  // The transcript since the last call.
  std::vector<std::string> take() { return transcript->take(); }

  SessionOptions& options() { return options_; }

  runtime::MainLoop loop;

 private:
  SessionOptions options_;

 public:
  std::shared_ptr<Transcript> transcript;
  std::shared_ptr<FakeTextClient> client;
  std::shared_ptr<RecordingCandidateRenderer> renderer;
  std::shared_ptr<ScriptedContextReader> context;
  std::shared_ptr<RecordingCommitObserver> observer;
  std::shared_ptr<RecordingEngine> engine;
  std::shared_ptr<FakeCorrectionCoordinator> correction;
  std::shared_ptr<FakePolishCoordinator> polish;
  std::shared_ptr<FakeCompletionCoordinator> completion;
  std::shared_ptr<InputSession> session;
};

// The line the recording renderer writes for a shown model at the fake
// client's caret.
inline std::string shown(std::string_view slot1, std::string_view best, std::string_view words,
                         std::string_view tail = "", std::string_view page = "0/1",
                         std::string_view polish = "disabled",
                         std::string_view completion = "disabled") {
  return "renderer.show slot1=" + std::string(slot1) + " best=" + std::string(best) +
         " polish=" + std::string(polish) + " completion=" + std::string(completion) + " words=[" +
         std::string(words) + "] page=" + std::string(page) +
         " highlighted=0 tail=" + std::string(tail) + " at=(100,200,2,18)";
}

// Coordinator calls run on their own chains, off the main thread, so their
// lines interleave with the host's in no fixed order; tests compare the two
// sides apart. Each coordinator's own lines keep their order.
inline bool isCoordinatorLine(std::string_view line) {
  return line.starts_with("correction.") || line.starts_with("polish.") ||
         line.starts_with("completion.");
}

// The lines of the host objects, the engine and the log, in order.
inline std::vector<std::string> hostLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (!isCoordinatorLine(line)) out.push_back(line);
  }
  return out;
}

// Only the lines that begin with one of the prefixes.
inline std::vector<std::string> linesStartingWith(
    const std::vector<std::string>& lines, std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    for (const std::string_view prefix : prefixes) {
      if (line.starts_with(prefix)) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

}  // namespace brevanto::testing
