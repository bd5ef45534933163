#include <gtest/gtest.h>
#include <ibus.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/context/ClientContextReader.h"
#include "app/environment/SessionHost.h"
#include "app/ibus/BrevantoInputController.h"
#include "app/ibus/IBusCandidateRenderer.h"
#include "tests/app/ibus/FakeIBusContext.h"
#include "tests/core/session/SessionTestSupport.h"

namespace brevanto {
namespace {

using testing::FakeIBusContext;

// A controller over the session fixture's small engine, with the terminal's
// null model behaviour (no coordinators: the model rows stay unavailable).
class IBusControllerTest : public ::testing::Test {
 protected:
  IBusControllerTest()
      : renderer_(std::make_shared<testing::RecordingCandidateRenderer>()),
        environment_(dependencies(), loop_),
        controller_(environment_) {}

  SessionDependencies dependencies() {
    SessionDependencies deps;
    deps.engine = std::make_shared<ConversionCandidateEngine>(testing::sessionEngine());
    deps.context = std::make_shared<ClientContextReader>();
    deps.renderer = renderer_;
    return deps;
  }

  static std::shared_ptr<FakeIBusContext> context(const std::string& path) {
    return std::make_shared<FakeIBusContext>(path);
  }

  // Presses and releases each key; the verdicts of the presses.
  std::vector<bool> type(const std::string& keys, const std::shared_ptr<FakeIBusContext>& client) {
    std::vector<bool> verdicts;
    for (const char c : keys) {
      const std::uint32_t keyval = c == ' '    ? IBUS_KEY_space
                                   : c == '\x1b' ? IBUS_KEY_Escape
                                                 : static_cast<std::uint32_t>(c);
      verdicts.push_back(controller_.handleEvent(IBusKeyPress{keyval, 0, 0}, client));
      controller_.handleEvent(IBusKeyPress{keyval, 0, IBUS_RELEASE_MASK}, client);
    }
    return verdicts;
  }

  runtime::MainLoop loop_;
  std::shared_ptr<testing::RecordingCandidateRenderer> renderer_;
  SessionHost environment_;
  BrevantoInputController controller_;
};

TEST_F(IBusControllerTest, TypesASentenceWithPreeditUpdatesAndCommitsItOnSpace) {
  const auto client = context("/org/freedesktop/IBus/InputContext_1");
  controller_.activateServer(client);
  const std::vector<bool> verdicts = type("nihc,wode ", client);
  EXPECT_EQ(verdicts, std::vector<bool>(10, true));
  const std::vector<std::string> lines = client->take();
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines.front(), "preedit n cursor=1 underline=0-1");
  EXPECT_EQ(lines[lines.size() - 2], "commit 你好，我的");
  EXPECT_EQ(lines.back(), "preedit hidden");
  EXPECT_FALSE(renderer_->visible());
}

TEST_F(IBusControllerTest, AKeyOfAnotherClientRebindsBeforeItIsHandled) {
  const auto first = context("/org/freedesktop/IBus/InputContext_1");
  const auto second = context("/org/freedesktop/IBus/InputContext_2");
  controller_.activateServer(first);
  type("ni", first);
  const auto firstSession = controller_.session();
  first->take();

  type("wo", second);
  EXPECT_NE(controller_.session(), firstSession);
  EXPECT_EQ(controller_.session()->rawBuffer(), "wo");
  EXPECT_EQ(firstSession->rawBuffer(), "ni");  // never saw the other client's keys
  EXPECT_EQ(first->take(), std::vector<std::string>{});
  EXPECT_EQ(second->take().back(), "preedit wo cursor=2 underline=0-2");
  EXPECT_EQ(environment_.cache().count(), 2U);
}

// IBus hands one input context from engine object to engine object: the
// global engine moves to a context that takes the focus, and the engine made
// for that context replaces it. When the daemon is slow to get the new one,
// the first has a key in hand, and its focus-out, reset and destroy come
// after the new one took the context: the composition and every later
// commit belong to the new one.
TEST_F(IBusControllerTest, AReplacedEngineObjectLeavesTheContextsSessionToItsSuccessor) {
  const auto moved = context("/org/freedesktop/IBus/InputContext_3");
  const auto made = context("/org/freedesktop/IBus/InputContext_3");
  controller_.activateServer(moved);
  type("n", moved);
  BrevantoInputController successor(environment_);
  successor.activateServer(made);
  controller_.suspendServer();
  controller_.commitComposition();
  controller_.inputControllerWillClose();
  const auto commits = [](const std::shared_ptr<FakeIBusContext>& client) {
    std::vector<std::string> found;
    for (const std::string& line : client->take())
      if (line.rfind("commit ", 0) == 0) found.push_back(line);
    return found;
  };
  EXPECT_EQ(commits(made), std::vector<std::string>{});
  const auto typeInto = [&successor, &made](const std::string& keys) {
    for (const char c : keys) {
      const std::uint32_t keyval = c == ' ' ? IBUS_KEY_space : static_cast<std::uint32_t>(c);
      EXPECT_TRUE(successor.handleEvent(IBusKeyPress{keyval, 0, 0}, made)) << c;
      successor.handleEvent(IBusKeyPress{keyval, 0, IBUS_RELEASE_MASK}, made);
    }
  };
  typeInto("ihc ");
  EXPECT_EQ(commits(made), std::vector<std::string>{"commit 你好"});
  EXPECT_EQ(commits(moved), std::vector<std::string>{});
  // The successor's own close still ends the session.
  typeInto("ni");
  successor.inputControllerWillClose();
  EXPECT_EQ(commits(made), std::vector<std::string>{"commit 你"});
}

TEST_F(IBusControllerTest, KeysItDoesNotComposeGoToTheClient) {
  const auto client = context("/c/1");
  controller_.activateServer(client);
  EXPECT_FALSE(controller_.handleEvent(IBusKeyPress{IBUS_KEY_Return, 28, 0}, client));
  EXPECT_FALSE(controller_.handleEvent(IBusKeyPress{IBUS_KEY_c, 46, IBUS_CONTROL_MASK}, client));
  EXPECT_FALSE(controller_.handleEvent(std::nullopt, client));
  // A lone Shift is a modifier change: never consumed, but it toggles English.
  EXPECT_FALSE(controller_.handleEvent(IBusKeyPress{IBUS_KEY_Shift_L, 42, 0}, client));
  EXPECT_FALSE(controller_.handleEvent(
      IBusKeyPress{IBUS_KEY_Shift_L, 42, IBUS_SHIFT_MASK | IBUS_RELEASE_MASK}, client));
  EXPECT_TRUE(controller_.session()->isEnglishMode());
  EXPECT_EQ(renderer_->lastFlashedMode(), InputLanguageMode::english);
}

// Outside a composition the engine commits printable keys itself, in the
// order typed and beside the punctuation it maps; shortcuts, editing and
// navigation keys and releases still go back to the client.
TEST_F(IBusControllerTest, TypedTextOutsideACompositionIsCommittedInOrder) {
  const auto client = context("/c/1");
  controller_.activateServer(client);
  const auto typed = [&](std::uint32_t keyval, std::uint32_t state = 0) {
    const bool taken = controller_.handleTypedKey(IBusKeyPress{keyval, 0, state}, client);
    controller_.handleTypedKey(IBusKeyPress{keyval, 0, state | IBUS_RELEASE_MASK}, client);
    return taken;
  };
  const auto commits = [&] {
    std::vector<std::string> lines = client->take();
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("commit "); });
    return lines;
  };
  for (const char c : std::string("3.14 10:30,")) EXPECT_TRUE(typed(static_cast<std::uint32_t>(c))) << c;
  EXPECT_TRUE(typed(IBUS_KEY_KP_5));
  EXPECT_TRUE(typed(IBUS_KEY_A, IBUS_SHIFT_MASK));  // opens an English token
  EXPECT_TRUE(typed(IBUS_KEY_space));
  EXPECT_EQ(commits(), (std::vector<std::string>{"commit 3", "commit .", "commit 1", "commit 4", "commit  ",
                                                 "commit 1", "commit 0", "commit :", "commit 3", "commit 0",
                                                 "commit ，", "commit 5", "commit A"}));

  // Backspace deletes through the same channel as the commits, where the
  // field tells its text and nothing is selected; the last character may be
  // more than one scalar.
  client->surrounding = IBusClientContext::SurroundingText{"a👍🏽", 3, 3};
  EXPECT_TRUE(typed(IBUS_KEY_BackSpace));
  client->surrounding = IBusClientContext::SurroundingText{"ab你", 3, 3};
  EXPECT_TRUE(typed(IBUS_KEY_BackSpace));
  EXPECT_EQ(client->take(), (std::vector<std::string>{"delete -2 2", "delete -1 1"}));
  for (const auto& around :
       {IBusClientContext::SurroundingText{"ab你", 3, 1}, IBusClientContext::SurroundingText{"ab", 0, 0}}) {
    client->surrounding = around;
    EXPECT_FALSE(typed(IBUS_KEY_BackSpace)) << around.cursor << " " << around.anchor;
  }
  client->surrounding.reset();

  for (const std::uint32_t keyval : {IBUS_KEY_Return, IBUS_KEY_BackSpace, IBUS_KEY_Tab, IBUS_KEY_Left}) {
    EXPECT_FALSE(typed(keyval)) << keyval;
  }
  EXPECT_FALSE(typed(IBUS_KEY_c, IBUS_CONTROL_MASK));
  EXPECT_FALSE(typed(IBUS_KEY_x, IBUS_MOD1_MASK));
  EXPECT_FALSE(typed(IBUS_KEY_d, IBUS_SUPER_MASK | IBUS_MOD4_MASK));
  EXPECT_EQ(commits(), std::vector<std::string>{});
  // Shift+= has no mapping: it ends the composition and lands after it.
  EXPECT_TRUE(typed(IBUS_KEY_n));
  EXPECT_TRUE(typed(IBUS_KEY_plus, IBUS_SHIFT_MASK));
  EXPECT_EQ(commits(), (std::vector<std::string>{"commit 你", "commit +"}));

  // A dead key and Compose leave their sequences to the client's composing
  // (´ and Space, ½ from Compose 1 2).
  EXPECT_FALSE(typed(IBUS_KEY_dead_acute));
  EXPECT_FALSE(typed(IBUS_KEY_space));
  EXPECT_FALSE(typed(IBUS_KEY_Multi_key));
  EXPECT_FALSE(typed(IBUS_KEY_1));
  EXPECT_FALSE(typed(IBUS_KEY_2));
  EXPECT_TRUE(typed(IBUS_KEY_3));
  EXPECT_EQ(commits(), std::vector<std::string>{"commit 3"});

  // English mode: letters are typed text too.
  controller_.toggleLanguageMode(client);
  EXPECT_TRUE(typed(IBUS_KEY_o));
  EXPECT_TRUE(typed(IBUS_KEY_k));
  EXPECT_EQ(commits(), (std::vector<std::string>{"commit o", "commit k"}));
}

// Through the XIM bridge a key that types itself goes back to the client,
// as with no engine; what the engine makes of keys (a composition, a mapped
// dot after a digit) is still committed.
TEST_F(IBusControllerTest, AnXimClientGetsKeysThatTypeThemselvesBack) {
  const auto client = context("/c/xim");
  client->name = std::string("xterm");
  client->bridged = true;
  controller_.activateServer(client);
  for (const char c : std::string("314 10")) {
    EXPECT_FALSE(controller_.handleTypedKey(IBusKeyPress{static_cast<std::uint32_t>(c), 0, 0}, client)) << c;
  }
  EXPECT_EQ(client->take(), std::vector<std::string>{});
  EXPECT_EQ(type("nihc ", client), std::vector<bool>(5, true));
  const std::vector<std::string> lines = client->take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "commit 你好"), lines.end());
}

TEST_F(IBusControllerTest, DeactivationCommitsAndHidesAndTheNextActivationFindsTheSameSession) {
  const auto client = context("/c/1");
  controller_.activateServer(client);
  type("nihc", client);
  const auto session = controller_.session();
  EXPECT_TRUE(renderer_->visible());
  client->take();

  controller_.deactivateServer();
  EXPECT_EQ(client->take(), (std::vector<std::string>{"commit 你好", "preedit hidden"}));
  EXPECT_FALSE(renderer_->visible());
  EXPECT_FALSE(session->isComposing());

  controller_.activateServer(client);
  EXPECT_EQ(controller_.session(), session);
}

TEST_F(IBusControllerTest, PanelClicksAndButtonsDoWhatTheirKeysDo) {
  const auto client = context("/c/1");
  controller_.activateServer(client);
  // A click on a row commits what that row shows, as its digit would.
  for (const std::int64_t row : {0, 2, 3}) {
    type("nihc", client);
    const std::vector<IBusCandidateSurface::Row> rows = IBusCandidateRenderer::rows(*controller_.session()->lastModel());
    ASSERT_GT(rows.size(), static_cast<std::size_t>(row));
    client->take();
    EXPECT_TRUE(controller_.candidateClicked(row, client)) << row;
    const std::vector<std::string> lines = client->take();
    ASSERT_FALSE(lines.empty()) << row;
    EXPECT_EQ(lines.front(), "commit " + rows[static_cast<std::size_t>(row)].text) << row;
    if (controller_.session()->isComposing()) type("\x1b", client);
  }
  // A row the panel does not show, or no candidates at all: nothing.
  EXPECT_FALSE(controller_.candidateClicked(0, client));
  type("yi", client);
  EXPECT_FALSE(controller_.candidateClicked(40, client));
  EXPECT_TRUE(controller_.session()->isComposing());

  using PanelKey = BrevantoInputController::PanelKey;
  const auto page = [this] { return controller_.session()->lastModel()->page; };
  EXPECT_TRUE(controller_.panelKey(PanelKey::pageDown, client));
  EXPECT_EQ(page(), 1);
  EXPECT_TRUE(controller_.panelKey(PanelKey::cursorDown, client));
  EXPECT_EQ(page(), 2);
  EXPECT_TRUE(controller_.panelKey(PanelKey::cursorUp, client));
  EXPECT_TRUE(controller_.panelKey(PanelKey::pageUp, client));
  EXPECT_EQ(page(), 0);
  type("\x1b", client);

  // The mode switch is the lone Shift tap, both ways.
  EXPECT_FALSE(controller_.isEnglishMode());
  controller_.toggleLanguageMode(client);
  EXPECT_TRUE(controller_.isEnglishMode());
  controller_.toggleLanguageMode(client);
  EXPECT_FALSE(controller_.isEnglishMode());
}

TEST_F(IBusControllerTest, LosingTheFocusKeepsTheCompositionForTheNextActivation) {
  const auto client = context("/c/1");
  controller_.activateServer(client);
  type("wo", client);
  client->take();
  controller_.suspendServer();
  EXPECT_EQ(client->take(), std::vector<std::string>{});  // nothing committed into the void
  EXPECT_FALSE(renderer_->visible());
  EXPECT_TRUE(controller_.session()->isComposing());

  controller_.activateServer(client);
  EXPECT_EQ(client->take(), std::vector<std::string>{"preedit wo cursor=2 underline=0-2"});
  EXPECT_TRUE(renderer_->visible());
  type(" ", client);
  EXPECT_EQ(client->take().front(), "commit 我");
}

// gnome-shell's one context serves every Wayland window: at each change it
// takes the focus away, then resets, then focuses again for the next window.
// Nothing is committed while no window has the focus; each window has its own
// session, so the composition waits for its own window and lands there.
TEST_F(IBusControllerTest, AResetAfterTheFocusLeftKeepsTheCompositionForItsOwnWindow) {
  const auto shell = context("/ctx/2#gedit:41");
  controller_.activateServer(shell);
  type("wo", shell);
  shell->take();

  controller_.suspendServer();
  controller_.commitComposition();
  EXPECT_EQ(shell->take(), std::vector<std::string>{});
  shell->setPath("/ctx/2#gnome-terminal-server:52");
  controller_.activateServer(shell);
  EXPECT_EQ(shell->take(), std::vector<std::string>{});  // another window: not painted there
  EXPECT_FALSE(controller_.session()->isComposing());

  controller_.suspendServer();
  controller_.commitComposition();
  shell->setPath("/ctx/2#gedit:41");
  controller_.activateServer(shell);
  EXPECT_EQ(shell->take(), std::vector<std::string>{"preedit wo cursor=2 underline=0-2"});
  // A reset while the field has the focus commits as before.
  controller_.commitComposition();
  EXPECT_EQ(shell->take(), (std::vector<std::string>{"commit 我", "preedit hidden"}));
}

TEST_F(IBusControllerTest, ResetCommitsAndClosingEndsTheSessionButKeepsItCached) {
  const auto client = context("/c/1");
  controller_.activateServer(client);
  type("wo", client);
  client->take();
  controller_.commitComposition();
  EXPECT_EQ(client->take(), (std::vector<std::string>{"commit 我", "preedit hidden"}));

  type("de", client);
  client->take();
  const auto session = controller_.session();
  controller_.inputControllerWillClose();
  EXPECT_EQ(client->take(), (std::vector<std::string>{"commit 的", "preedit hidden"}));
  EXPECT_EQ(environment_.cache().peek(controller_.adapter()->addressToken()), session);
}

TEST_F(IBusControllerTest, ASessionDroppedFromTheCacheIsMadeAfreshAtTheNextKey) {
  const auto client = context("/c/1");
  controller_.activateServer(client);
  const std::int64_t token = controller_.adapter()->addressToken();
  const std::weak_ptr<InputSession> first = controller_.session();
  environment_.cache().remove(token);
  // The controller holds its session weakly: the cache was its only owner.
  ASSERT_TRUE(first.expired());
  EXPECT_TRUE(controller_.handleEvent(IBusKeyPress{IBUS_KEY_n, 49, 0}, client));
  ASSERT_NE(environment_.cache().peek(token), nullptr);
  EXPECT_EQ(environment_.cache().peek(token)->rawBuffer(), "n");
}

TEST_F(IBusControllerTest, EntryPointsRefuseToActOffTheMainThread) {
  const auto client = context("/c/1");
  bool consumed = true;
  std::thread other([&] { consumed = controller_.handleEvent(IBusKeyPress{IBUS_KEY_n, 49, 0}, client); });
  other.join();
  EXPECT_FALSE(consumed);
  EXPECT_EQ(controller_.session(), nullptr);
  EXPECT_EQ(environment_.cache().count(), 0U);
}

}  // namespace
}  // namespace brevanto
