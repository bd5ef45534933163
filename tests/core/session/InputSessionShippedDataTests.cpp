// The session over the shipped data, as the application types with it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine/ConversionCandidateEngine.h"
#include "core/engine/EngineLoader.h"
#include "platform/ResourceBundle.h"
#include "tests/core/session/SessionTestSupport.h"

namespace brevanto::testing {
namespace {

using Lines = std::vector<std::string>;

class ShippedSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto& bundle = platform::ResourceBundle::core();
    if (!bundle.url("lexicon", "bin") || !bundle.url("bigram", "bin") ||
        !bundle.url("english_words", "tsv")) {
      return;
    }
    EngineLoader::Options options;
    options.useOverrides = false;  // the developer's own data must not change the answers
    const EngineLoader loader(options);
    engine_ = new ConversionEngine(loader.engine());
    english_ = new EnglishLexicon(loader.english());
  }
  static void TearDownTestSuite() {
    delete engine_;
    delete english_;
    engine_ = nullptr;
    english_ = nullptr;
  }
  void SetUp() override {
    if (engine_ == nullptr) {
      GTEST_SKIP() << "resources/lexicon.bin, bigram.bin or english_words.tsv missing";
    }
    prepare(h);
  }

  // A session over the shipped data, attached to the harness's field.
  static void prepare(SessionHarness& harness) {
    SessionDependencies deps = harness.dependencies();
    deps.engine = std::make_shared<ConversionCandidateEngine>(*engine_);
    deps.englishFormatter = CasingFormatter(*english_);
    harness.session = std::make_shared<InputSession>(deps, LearningSessionID::unique(), harness.loop);
    harness.attach();
  }

  SessionHarness h;

 private:
  static inline ConversionEngine* engine_ = nullptr;
  static inline EnglishLexicon* english_ = nullptr;
};

TEST_F(ShippedSession, TypesTwoClausesAndCommitsThemWithSpace) {
  h.type("nihc,wode");
  EXPECT_EQ(h.client->markedText(), "ni'hc，wo'de");
  EXPECT_TRUE(h.press(specialKey(SpecialKeyCode::space)));
  EXPECT_EQ(h.client->document(), "你好，我的");
  EXPECT_FALSE(h.client->hasMarkedText());
  const Lines commits = linesStartingWith(h.take(), {"observer.didCommit"});
  ASSERT_EQ(commits.size(), 1U);
  EXPECT_TRUE(commits[0].starts_with("observer.didCommit 你好，我的 spans=[你好:nihc:"))
      << commits[0];
}

TEST_F(ShippedSession, ClosesAnEnglishTokenInsideAChineseSentence) {
  // "Hello" cannot go on with "n", so the token closes and "ni" is a syllable.
  h.type("Hellonihc");
  ASSERT_FALSE(h.session->parts().empty());
  EXPECT_TRUE(h.session->parts().front().isEnglish());
  EXPECT_EQ(h.session->parts().front().text(), "Hello");
  h.press(specialKey(SpecialKeyCode::space));
  EXPECT_EQ(h.client->document(), "Hello你好");
}

// Whatever key commits the sentence, what lands is what row 0 showed just
// before; a word no list knows stays whole, as typed, even where its tail
// happens to spell syllables.
TEST_F(ShippedSession, EveryCommitKeyCommitsExactlyRowZero) {
  struct Case {
    std::string keys;
    std::string committed;
  };
  const std::vector<Case> cases = {
      {"Ollama", "Ollama"},
      {"Grafana", "Grafana"},
      {"Lazada", "Lazada"},
      {"Hokkaido", "Hokkaido"},
      {"woysFigmahxletu", "我用Figmahxletu"},
      {"wodeMacbookhkle", "我的Macbookhkle"},
      {"womfysChatgptzolezsjp", "我们用Chatgpt做了总结"},
      {"Hellonihc", "Hello你好"},
      {"woysGithub", "我用GitHub"},  // the listed spelling, shown while typing
  };
  const std::vector<std::pair<std::string, KeyEvent>> commitKeys = {
      {"Space", specialKey(SpecialKeyCode::space)},
      {"Tab", specialKey(SpecialKeyCode::tab)},
      {"Left", specialKey(123, KeyModifiers::function)},  // the left arrow
      {"0", keyDown('0')},
  };
  for (const auto& [name, key] : commitKeys) {
    for (const Case& c : cases) {
      SCOPED_TRACE(name + " after " + c.keys);
      SessionHarness fresh;
      prepare(fresh);
      fresh.type(c.keys);
      // A digit extends an open token (Win10) rather than committing.
      if (name == "0" && fresh.session->isTypingEnglishToken()) continue;
      ASSERT_TRUE(fresh.session->lastModel());
      const std::optional<std::string> rowZero = fresh.session->lastModel()->commitText(1);
      fresh.press(key);
      EXPECT_FALSE(fresh.session->isComposing());
      EXPECT_EQ(rowZero, fresh.client->document());
      EXPECT_EQ(fresh.client->document(), c.committed);
    }
  }
}

}  // namespace
}  // namespace brevanto::testing
