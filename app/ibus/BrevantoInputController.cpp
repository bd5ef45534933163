#include "app/ibus/BrevantoInputController.h"

#include <ibus.h>

#include "app/ibus/IBusCandidateRenderer.h"
#include "core/diagnostics/BrevantoLog.h"
#include "platform/Text.h"

namespace brevanto {

BrevantoInputController::BrevantoInputController(SessionHost& environment)
    : environment_(environment) {}

bool BrevantoInputController::onMainThread(const char* entry) const {
  if (environment_.mainLoop().isOnLoopThread()) return true;
  BrevantoLog::session().error("programming error: %{public}s called off the main thread", entry);
  return false;
}

void BrevantoInputController::bind(const std::shared_ptr<IBusClientContext>& client) {
  auto adapter = std::make_shared<IBusTextClientAdapter>(client);
  adapter_ = adapter;
  SessionHost& environment = environment_;
  std::shared_ptr<InputSession> session =
      environment.cache().session(adapter->addressToken(), [&environment, &adapter] {
        return std::make_shared<InputSession>(environment.makeDependencies(),
                                              LearningSessionID(adapter), environment.mainLoop());
      });
  session->attach(adapter);
  session_ = session;
  suspended_ = false;
}

void BrevantoInputController::activateServer(const std::shared_ptr<IBusClientContext>& client) {
  if (!onMainThread("activateServer")) return;
  bind(client);
}

std::shared_ptr<InputSession> BrevantoInputController::heldSession() const {
  std::shared_ptr<InputSession> session = session_.lock();
  if (session && session->isAttachedElsewhere(adapter_.get())) return nullptr;
  return session;
}

void BrevantoInputController::deactivateServer() {
  if (!onMainThread("deactivateServer")) return;
  if (const auto session = heldSession()) session->finalizeImplicitly();
  if (const auto session = heldSession()) session->detach();
}

void BrevantoInputController::suspendServer() {
  if (!onMainThread("suspendServer")) return;
  suspended_ = true;
  if (const auto session = heldSession()) session->detach();
}

bool BrevantoInputController::handleEvent(const std::optional<IBusKeyPress>& event,
                                          const std::shared_ptr<IBusClientContext>& client) {
  if (!onMainThread("handleEvent")) return false;
  if (!event) return false;
  const std::optional<KeyEvent> key = translator_.translate(*event);
  if (!key) return false;
  const bool clientChanged =
      client && adapter_ && adapter_->addressToken() != IBusTextClientAdapter::addressToken(*client);
  if (session_.expired() || !adapter_ || clientChanged) {
    if (!client) return false;
    bind(client);
  }
  const auto session = session_.lock();
  return session ? session->handle(*key) : false;
}

bool BrevantoInputController::handleTypedKey(const IBusKeyPress& press,
                                             const std::shared_ptr<IBusClientContext>& client) {
  if (handleEvent(press, client)) return true;
  if (!client || !onMainThread("handleTypedKey")) return false;
  constexpr std::uint32_t kShortcutMask =
      IBUS_RELEASE_MASK | IBUS_CONTROL_MASK | IBUS_MOD1_MASK | IBUS_MOD4_MASK | IBUS_SUPER_MASK |
      IBUS_HYPER_MASK | IBUS_META_MASK;
  if ((press.state & kShortcutMask) != 0) return false;
  // A key passed on while composing (one the session has no use for)
  // stays with the client, beside its marked text.
  if (const auto session = session_.lock(); !session || session->isComposing()) return false;
  if (press.keyval == IBUS_KEY_BackSpace) return deleteBeforeCaret(*client);
  // A dead key or Compose starts a sequence the client's own input method
  // composes (é from ´ and e): the keys of the sequence go to it too.
  if (press.keyval == IBUS_KEY_Multi_key) {
    keysLeftToCompose_ = 2;
    return false;
  }
  if (press.keyval >= IBUS_KEY_dead_grave && press.keyval <= IBUS_KEY_dead_greek) {
    keysLeftToCompose_ = 1;
    return false;
  }
  const gunichar scalar = ibus_keyval_to_unicode(press.keyval);
  if (scalar == 0 || !g_unichar_isprint(scalar)) return false;
  if (keysLeftToCompose_ > 0) {
    --keysLeftToCompose_;
    return false;
  }
  // Through the XIM bridge (ibus-x11 in its default synchronous mode) a
  // key handed back reaches the client within the bridge's answer to that
  // key, while committed text follows from the bridge's main loop, after
  // the keys queued behind it; and Xlib hands out commits it holds last
  // first. So there a key that types itself goes back, as with no engine.
  if (client->isBridged()) return false;
  std::string text;
  platform::appendUtf8(text, static_cast<char32_t>(scalar));
  client->commitText(text);
  return true;
}

bool BrevantoInputController::deleteBeforeCaret(IBusClientContext& client) {
  // Only where the field tells its text and nothing is selected: the
  // client's own Backspace may do more (remove a selection, join lines in
  // a terminal).
  const std::optional<IBusClientContext::SurroundingText> around = client.surroundingText();
  if (!around || around->cursor != around->anchor || around->cursor <= 0) return false;
  const std::vector<char32_t> scalars = platform::unicodeScalars(around->text);
  if (static_cast<std::size_t>(around->cursor) > scalars.size()) return false;
  std::string before;
  for (std::size_t i = 0; i < static_cast<std::size_t>(around->cursor); ++i) platform::appendUtf8(before, scalars[i]);
  const std::vector<std::string_view> characters = platform::graphemeClusters(before);
  const auto count = static_cast<std::int64_t>(platform::unicodeScalarCount(characters.back()));
  client.deleteSurroundingText(-count, count);
  return true;
}

void BrevantoInputController::commitComposition() {
  if (!onMainThread("commitComposition")) return;
  const auto session = heldSession();
  if (!session) return;
  if (suspended_) {
    if (session->isComposing()) BrevantoLog::session().debug("reset without the focus, composition kept");
    return;
  }
  session->finalizeImplicitly();
}

bool BrevantoInputController::tap(std::uint32_t keyval, std::uint32_t state,
                                  const std::shared_ptr<IBusClientContext>& client) {
  const bool taken = handleEvent(IBusKeyPress{keyval, 0, state}, client);
  handleEvent(IBusKeyPress{keyval, 0, state | IBUS_RELEASE_MASK}, client);
  return taken;
}

bool BrevantoInputController::candidateClicked(std::int64_t row, const std::shared_ptr<IBusClientContext>& client) {
  if (!onMainThread("candidateClicked")) return false;
  const auto session = session_.lock();
  if (!session || !session->lastModel() || row < 0) return false;
  // The rows the panel shows, so the click means what the label says.
  const std::vector<IBusCandidateSurface::Row> rows = IBusCandidateRenderer::rows(*session->lastModel());
  if (static_cast<std::size_t>(row) >= rows.size()) return false;
  const std::string& label = rows[static_cast<std::size_t>(row)].label;
  if (label.size() != 1 || label[0] < '0' || label[0] > '9') return false;
  return tap(static_cast<std::uint32_t>(label[0]), 0, client);
}

bool BrevantoInputController::panelKey(PanelKey key, const std::shared_ptr<IBusClientContext>& client) {
  if (!onMainThread("panelKey")) return false;
  switch (key) {
    case PanelKey::pageUp: return tap(IBUS_KEY_minus, 0, client);
    case PanelKey::pageDown: return tap(IBUS_KEY_equal, 0, client);
    case PanelKey::cursorUp: return tap(IBUS_KEY_Up, 0, client);
    case PanelKey::cursorDown: return tap(IBUS_KEY_Down, 0, client);
  }
  return false;
}

void BrevantoInputController::toggleLanguageMode(const std::shared_ptr<IBusClientContext>& client) {
  if (!onMainThread("toggleLanguageMode")) return;
  handleEvent(IBusKeyPress{IBUS_KEY_Shift_L, 0, 0}, client);
  handleEvent(IBusKeyPress{IBUS_KEY_Shift_L, 0, IBUS_SHIFT_MASK | IBUS_RELEASE_MASK}, client);
}

bool BrevantoInputController::isEnglishMode() const {
  const auto session = session_.lock();
  return session && session->isEnglishMode();
}

void BrevantoInputController::inputControllerWillClose() {
  if (!onMainThread("inputControllerWillClose")) return;
  if (const auto session = heldSession()) session->sessionWillEnd();
}

}  // namespace brevanto
