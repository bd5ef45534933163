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
    SessionDependencies deps = h.dependencies();
    deps.engine = std::make_shared<ConversionCandidateEngine>(*engine_);
    deps.englishFormatter = CasingFormatter(*english_);
    h.session = std::make_shared<InputSession>(deps, LearningSessionID::unique(), h.loop);
    h.attach();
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

}  // namespace
}  // namespace brevanto::testing
