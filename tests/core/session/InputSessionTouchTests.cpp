// Touch-keyboard corrections of the last letters: when a suggestion is made,
// what it would commit, and when taking it is still allowed.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/session/SessionTestSupport.h"

namespace brevanto::testing {
namespace {

using Lines = std::vector<std::string>;
using Suggestion = InputSession::TouchCorrectionSuggestion;

KeyEvent backspace() { return specialKey(SpecialKeyCode::deleteKey); }

// The keys are the whole Chinese run at the end, marks included; the letters are only what follows
// the last mark. An empty string of letters, as after nihc and a comma, differs from nullopt,
// which both calls return when nothing is composed or an English token comes last.
TEST(InputSessionTouch, TrailingKeysAndLettersFollowTheLastPart) {
  struct Case {
    const char* typed;
    std::optional<std::string> keys;
    std::optional<std::string> letters;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, std::nullopt},
      {"nihc", "nihc", "nihc"},
      {"nihc,", "nihc，", ""},
      {"nihc,wo", "nihc，wo", "wo"},
      {"nihcHello", std::nullopt, std::nullopt},  // an English token last
      {"Hello wo", "wo", "wo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SessionHarness h;
    h.attach();
    h.type(c.typed);
    EXPECT_EQ(h.session->trailingChineseKeys(), c.keys);
    EXPECT_EQ(h.session->trailingChineseLetters(), c.letters);
  }
}

// Replacing hc in nihc gives nide, which the fixture lexicon lacks as a word, so the text is put
// together from ni 你 and de 的. Transcript, revision, result and raw buffer are compared around the
// preview because it must leave no trace.
TEST(InputSessionTouch, APreviewChangesNothingAndTakingItCommitsTheWholeSentence) {
  SessionHarness h;
  h.attach();
  h.type("nihc");
  h.take();
  const std::uint64_t revision = h.session->editRevision();
  const EngineResult before = *h.session->lastResult();

  const std::optional<Suggestion> suggestion = h.session->touchCorrection("hc", "de");
  ASSERT_TRUE(suggestion);
  // The suggestion carries the letters it replaces, hc, not the new ones; session ID and revision
  // tie it to the composition it was made from.
  EXPECT_EQ(*suggestion, (Suggestion{"你的", h.session->sessionID(), revision, "hc"}));
  EXPECT_EQ(h.take(), Lines{});
  EXPECT_EQ(h.session->editRevision(), revision);
  EXPECT_EQ(*h.session->lastResult(), before);
  EXPECT_EQ(h.session->rawBuffer(), "nihc");

  EXPECT_TRUE(h.session->selectTouchCorrection(*suggestion));
  // The client gets the text before its preedit is cleared, and the engine's context is updated
  // only after the observer has been told. Empty spans mean no word is reported with its keys.
  EXPECT_EQ(h.take(), (Lines{
                          "client.commit 你的",
                          "client.clearPreedit",
                          "context.captureSnapshot for=client",
                          "observer.didCommit 你的 spans=[] session=s1",
                          "engine.updateContext before= after=",
                          "renderer.hide",
                      }));
  EXPECT_EQ(h.client->document(), "你的");
  EXPECT_FALSE(h.session->isComposing());
  // Taken once: the commit moved the revision on.
  EXPECT_FALSE(h.session->selectTouchCorrection(*suggestion));
}

TEST(InputSessionTouch, ReplacedLettersThatStartASyllableGiveTheConvertedSentence) {
  struct Case {
    const char* name;
    const char* typed;
    const char* suffix;
    const char* replacement;
    const char* text;
  };
  // The replaced stretch has to start at an even offset in the trailing letters, since a syllable
  // takes two keys. In nihcw the w sits at offset 4, where a new syllable starts, and a lone d
  // then converts to 的. In the last row wo is at offset 5 of what was typed but 0 of the letters,
  // so counting from the first key would refuse it.
  const std::vector<Case> cases = {
      {"the last syllable", "nihc", "hc", "de", "你的"},
      {"the whole run", "nihc", "nihc", "wode", "我的"},
      {"a trailing odd key", "nihcw", "w", "d", "你好的"},
      {"the last two of six", "nihcwo", "wo", "de", "你好的"},
      // Syllables count from the start of the letters, not of the keys.
      {"letters after punctuation", "nihc,wo", "wo", "de", "你好，的"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    h.attach();
    h.type(c.typed);
    const std::optional<Suggestion> suggestion =
        h.session->touchCorrection(c.suffix, c.replacement);
    ASSERT_TRUE(suggestion);
    EXPECT_EQ(suggestion->text, c.text);
    EXPECT_TRUE(h.session->selectTouchCorrection(*suggestion));
    EXPECT_EQ(h.client->document(), c.text);
  }
}

TEST(InputSessionTouch, ReplacementsThatAreNotAllowedOrChangeNothingGiveNoSuggestion) {
  struct Case {
    const char* name;
    const char* typed;
    const char* suffix;
    const char* replacement;
  };
  // De, d1 and d; are as long as hc, so their characters and not their length rule them out. In
  // nihcw, cw begins at offset 3, and in nihcwo the o is at offset 5, both in the middle of a
  // syllable. The row with v and q breaks none of these rules; it gives nothing because both
  // versions convert to the same sentence.
  const std::vector<Case> cases = {
      {"shorter replacement", "nihc", "hc", "d"},
      {"longer replacement", "nihc", "c", "de"},
      {"upper-case letter", "nihc", "hc", "De"},
      {"digit", "nihc", "hc", "d1"},
      {"punctuation", "nihc", "hc", "d;"},
      {"the same letters", "nihc", "hc", "hc"},
      {"nothing replaced", "nihc", "", ""},
      {"not the last letters", "nihc", "ni", "wo"},
      {"longer than the letters", "nihc,wo", "cwo", "dwo"},
      {"after punctuation", "nihc,", "hc", "de"},
      {"odd key of five letters", "nihcw", "cw", "de"},
      {"odd key of six letters", "nihcwo", "o", "e"},
      {"the same sentence", "nihcv", "v", "q"},  // neither key has a tail word
      {"an English token last", "nihcHello", "hc", "de"},
      {"an English token's letters", "nihcHello", "lo", "ly"},
      {"not composing", "", "hc", "de"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    h.attach();
    h.type(c.typed);
    EXPECT_EQ(h.session->touchCorrection(c.suffix, c.replacement), std::nullopt);
  }
}

// Clause 0 is nihc with its comma and clause 1 is wode, still being typed. The override for clause
// 1 belongs to letters that the replacement changes, so the preview drops it and keeps the one for
// clause 0.
TEST(InputSessionTouch, OnlyOverridesOfSettledClausesCarryIntoThePreview) {
  SessionHarness h({.correction = true});
  ScopedTranscriptLog log(h.transcript, {"session"});
  h.attach();
  h.type("nihc,wode");
  ASSERT_TRUE(h.correction->emitPartial(h.correction->lastRequestID(), {{0, "您好"}, {1, "我得"}}));
  h.settle();
  ASSERT_EQ(h.session->clauseCorrections().size(), 2U);

  // The clause being typed is converted anew; the earlier one keeps its model text.
  std::optional<Suggestion> suggestion = h.session->touchCorrection("de", "mf");
  ASSERT_TRUE(suggestion);
  EXPECT_EQ(suggestion->text, "您好，我们");

  // Against the recommended text with its overrides, not the engine's own.
  ASSERT_TRUE(h.correction->emitPartial(h.correction->lastRequestID(), {{1, "我们"}}));
  h.settle();
  // The recommended sentence already reads 您好，我们, just what mf would give, so nothing is left to
  // suggest. The 您好 in the next preview shows that a partial naming clause 1 alone leaves clause
  // 0's override in place.
  EXPECT_EQ(h.session->touchCorrection("de", "mf"), std::nullopt);

  h.take();
  suggestion = h.session->touchCorrection("de", "ui");
  ASSERT_TRUE(suggestion);
  EXPECT_EQ(suggestion->text, "您好，我是");
  EXPECT_TRUE(h.session->selectTouchCorrection(*suggestion));
  h.settle();
  // Committed as a sentence of its own: no spans and no accepted corrections.
  EXPECT_EQ(linesStartingWith(h.take(), {"observer."}),
            Lines{"observer.didCommit 您好，我是 spans=[] session=s1"});
}

TEST(InputSessionTouch, ASuggestionIsRefusedOnceTheSessionMovedOn) {
  struct Case {
    const char* name;
    std::function<void(SessionHarness&)> meanwhile;
  };
  // Both detours end with the letters nihc again, so comparing letters would let the old
  // suggestion through; only the changed revision gives it away.
  const std::vector<Case> cases = {
      {"a key typed and deleted",
       [](SessionHarness& h) {
         h.type("w");
         h.press(backspace());
       }},
      {"detached and attached again",
       [](SessionHarness& h) {
         h.session->detach();
         h.attach();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    h.attach();
    h.type("nihc");
    const std::optional<Suggestion> stale = h.session->touchCorrection("hc", "de");
    ASSERT_TRUE(stale);
    c.meanwhile(h);
    ASSERT_EQ(h.session->rawBuffer(), "nihc");

    EXPECT_FALSE(h.session->selectTouchCorrection(*stale));
    EXPECT_TRUE(h.session->isComposing());
    EXPECT_EQ(h.client->document(), "");
    // The same correction asked again is current.
    const std::optional<Suggestion> fresh = h.session->touchCorrection("hc", "de");
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->revision, stale->revision);
    EXPECT_TRUE(h.session->selectTouchCorrection(*fresh));
  }
}

TEST(InputSessionTouch, ASuggestionOfAnotherSessionIsRefused) {
  SessionHarness a;
  SessionHarness b;
  a.attach();
  b.attach();
  a.type("nihc");
  b.type("nihc");
  const std::optional<Suggestion> fromA = a.session->touchCorrection("hc", "de");
  ASSERT_TRUE(fromA);
  // Equal steps lead to equal revisions, so a revision does not identify a session. The owner ID
  // is the one thing that can tell these suggestions apart, as the changed copy below confirms.
  ASSERT_EQ(b.session->editRevision(), fromA->revision);

  EXPECT_FALSE(b.session->selectTouchCorrection(*fromA));
  EXPECT_TRUE(b.session->isComposing());
  Suggestion owned = *fromA;
  owned.owner = b.session->sessionID();
  EXPECT_TRUE(b.session->selectTouchCorrection(owned));
  EXPECT_EQ(b.client->document(), "你的");
}

TEST(InputSessionTouch, ACurrentSuggestionIsRefusedWhenItsLettersNoLongerEndTheComposition) {
  struct Case {
    const char* name;
    const char* typed;
    const char* suffix;
  };
  const std::vector<Case> cases = {
      {"other letters", "nihc", "de"},
      {"an English token last", "nihcHello", "hc"},
      {"punctuation last", "nihc,", "hc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    h.attach();
    h.type(c.typed);
    // Built by hand with the right owner and revision, so only the suffix can cause the refusal.
    // Selecting has to check the trailing letters itself: the hc of nihcHello stands before the
    // token, and a final comma leaves no letters at all.
    const Suggestion current{"你的", h.session->sessionID(), h.session->editRevision(), c.suffix};
    EXPECT_FALSE(h.session->selectTouchCorrection(current));
    EXPECT_TRUE(h.session->isComposing());
    EXPECT_EQ(h.client->document(), "");
  }
}

}  // namespace
}  // namespace brevanto::testing
