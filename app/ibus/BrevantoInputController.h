#pragma once

// The door through which every key of one IBus input context enters the
// system. The engine calls it for focus and enabling (activation, and
// suspension when the focus leaves), key events, resets (the framework's
// commit request) and destruction (closing). It turns each IBus key event into a KeyEvent and
// hands it to the InputSession of its client, found or made through the
// environment's session cache under the client adapter's address token.
//
// The controller holds its session weakly (the cache owns sessions) and owns
// the adapter of its last binding; it binds again whenever it is activated,
// when the client of an event differs from the adapter's, and when its
// session was dropped from the cache. Main thread only: each entry point
// checks that it runs on the environment's main loop thread and refuses to
// act (logging a programming error) otherwise.

#include <memory>
#include <optional>

#include "app/environment/SessionHost.h"
#include "app/ibus/IBusClientContext.h"
#include "app/ibus/IBusKeyTranslator.h"
#include "app/ibus/IBusTextClientAdapter.h"
#include "core/session/InputSession.h"

namespace brevanto {

class BrevantoInputController {
 public:
  explicit BrevantoInputController(SessionHost& environment);
  BrevantoInputController(const BrevantoInputController&) = delete;
  BrevantoInputController& operator=(const BrevantoInputController&) = delete;

  // Focus in, enable: binds to the client.
  void activateServer(const std::shared_ptr<IBusClientContext>& client);
  // Deactivation: commits the composition and detaches the session; the
  // session and adapter stay set.
  void deactivateServer();
  // Focus out, disable: detaches the session and keeps its composition. By
  // the time IBus reports these, the daemon has taken the marked text down
  // and drops what the engine commits, so a commit here would lose the
  // text; the next activation paints the composition again instead.
  void suspendServer();
  // True when the event was consumed and the client must not see it.
  bool handleEvent(const std::optional<IBusKeyPress>& event,
                   const std::shared_ptr<IBusClientContext>& client);
  // A key the client typed: as handleEvent, except that a printable key the
  // session lets pass (outside a composition, in either mode) is committed
  // here as its text, and Backspace deletes the character before the caret
  // where the field tells its text. Asynchronous client modules (GTK 4's,
  // XIM's) put a key handed back after text committed for a later key, so
  // digits, spaces and dots around committed punctuation would land out of
  // order. Keys with Control, Alt or Super, and the other keys without a
  // printable text (Return, Tab, the arrows), still go back to the client.
  bool handleTypedKey(const IBusKeyPress& press, const std::shared_ptr<IBusClientContext>& client);
  // Reset: the composition is committed as it stands; but after a
  // suspension, until the next activation, it is kept. gnome-shell resets
  // its context after it has let go of the window: a commit then reaches no
  // window, and the next focus paints the composition again.
  void commitComposition();

  // The panel's mouse and arrow actions, each the key that does the same:
  // a click on lookup-table row `row` is the digit that row is labelled
  // with; the page buttons are `-` and `=`, the cursor arrows Up and Down.
  // True when the session took the key.
  bool candidateClicked(std::int64_t row, const std::shared_ptr<IBusClientContext>& client);
  enum class PanelKey { pageUp, pageDown, cursorUp, cursorDown };
  bool panelKey(PanelKey key, const std::shared_ptr<IBusClientContext>& client);
  // The mode switch of the panel: the lone Shift tap (press and release).
  void toggleLanguageMode(const std::shared_ptr<IBusClientContext>& client);
  // The session's mode, false without a session.
  bool isEnglishMode() const;
  // Destroy: the composition is committed, the session ends and detaches;
  // it stays in the cache.
  void inputControllerWillClose();

  // The bound session, when it is still alive.
  std::shared_ptr<InputSession> session() const { return session_.lock(); }
  const std::shared_ptr<IBusTextClientAdapter>& adapter() const noexcept { return adapter_; }

 private:
  bool onMainThread(const char* entry) const;
  // The bound session unless another controller has bound it since. IBus
  // hands one input context from engine object to engine object (the
  // global engine moves to a context that gets the focus, and the engine
  // made for it then replaces it), and the earlier object's focus-out and
  // destroy can come after the later one took the context: they must not
  // end or detach the session its successor is typing into.
  std::shared_ptr<InputSession> heldSession() const;
  // A press and its release, as a client would send them.
  bool tap(std::uint32_t keyval, std::uint32_t state, const std::shared_ptr<IBusClientContext>& client);
  void bind(const std::shared_ptr<IBusClientContext>& client);
  // Backspace outside a composition; false leaves it to the client.
  bool deleteBeforeCaret(IBusClientContext& client);

  SessionHost& environment_;
  std::weak_ptr<InputSession> session_;
  std::shared_ptr<IBusTextClientAdapter> adapter_;
  IBusKeyTranslator translator_;
  // Between suspendServer and the next binding.
  bool suspended_ = false;
  // Printable keys still owed to a dead-key or Compose sequence.
  int keysLeftToCompose_ = 0;
};

}  // namespace brevanto
