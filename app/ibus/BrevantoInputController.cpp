#include "app/ibus/BrevantoInputController.h"

#include "core/diagnostics/BrevantoLog.h"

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
}

void BrevantoInputController::activateServer(const std::shared_ptr<IBusClientContext>& client) {
  if (!onMainThread("activateServer")) return;
  bind(client);
}

void BrevantoInputController::deactivateServer() {
  if (!onMainThread("deactivateServer")) return;
  if (const auto session = session_.lock()) session->finalizeImplicitly();
  if (const auto session = session_.lock()) session->detach();
}

void BrevantoInputController::suspendServer() {
  if (!onMainThread("suspendServer")) return;
  if (const auto session = session_.lock()) session->detach();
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

void BrevantoInputController::commitComposition() {
  if (!onMainThread("commitComposition")) return;
  if (const auto session = session_.lock()) session->finalizeImplicitly();
}

void BrevantoInputController::inputControllerWillClose() {
  if (!onMainThread("inputControllerWillClose")) return;
  if (const auto session = session_.lock()) session->sessionWillEnd();
}

}  // namespace brevanto
