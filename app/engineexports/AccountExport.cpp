/*
 * Registers the account calls on the engine's bus object and decodes the sync reply for the
 * caller. The handler answers the hotkey switch itself on the main thread; the other calls are
 * moved into a shared holder and posted to the worker queue, whose job answers when its work is
 * done. The handler shares ownership of the queue but holds the environment and its account
 * operations by reference, so both must outlive the registered interface.
 */
#include "app/engineexports/AccountExport.h"

#include <memory>
#include <utility>
#include <vector>

#include "platform/runtime/WorkQueue.h"

namespace brevanto {
namespace {

constexpr const char* kAccountXml = R"(<node>
  <interface name="org.brevanto.inputmethod.Brevanto.Account">
    <method name="CredentialChanged"><arg name="signedIn" type="b" direction="in"/></method>
    <method name="SetSelectionHotkeyEnabled"><arg name="enabled" type="b" direction="in"/></method>
    <method name="RefreshAccount"/>
    <method name="SyncDictionary">
      <arg name="code" type="s" direction="out"/><arg name="message" type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// The account calls block on the network: each runs on one of two workers,
// and the reply is sent from there. A caller that finds the queue full is
// told so at once. The workers end with the interface's handler.
struct AccountTasks {
  // Two posted calls can run at the same time, so a later one may be answered first.
  runtime::WorkQueue queue{"engine bus: account", 2, 8};

  // Takes the holder besides the job because a refused job never runs: the caller is then answered
  // through the holder.
  template <class F>
  void start(const std::shared_ptr<enginebus::MethodCall>& held, F&& work) {
    if (!queue.tryPost(std::forward<F>(work))) {
      held->returnError("Busy", "too many account calls are waiting; try again later");
    }
  }
};

}  // namespace

// No result means the sync succeeded, so a missing or wrongly shaped reply has to become a failure
// of its own; otherwise it would pass for success.
std::optional<account::AccountFailure> decodeSyncFailure(GVariant* reply) {
  if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(ss)"))) {
    return account::AccountFailure{"engine", "服务器的回复看不懂，稍后再试。", {}};
  }
  const char* code = nullptr;
  const char* message = nullptr;
  g_variant_get(reply, "(&s&s)", &code, &message);
  if (*code == '\0' && *message == '\0') return std::nullopt;
  return account::AccountFailure{code, message, {}};
}

bool addAccountInterface(enginebus::EngineBusServer& server, AppEnvironment& environment, std::string* problem) {
  auto tasks = std::make_shared<AccountTasks>();
  account::AccountOperations& operations = environment.accountOperations();
  return server.addInterface(
      kAccountXml,
      [tasks, &operations, &environment](enginebus::MethodCall call) {
        if (call.method() == "SetSelectionHotkeyEnabled") {
          // GLib writes a gboolean, which is an int, so a C++ bool would be too small here.
          gboolean enabled = FALSE;
          g_variant_get(call.parameters(), "(b)", &enabled);
          environment.setSelectionHotkeyEnabled(enabled != FALSE);
          call.returnValue();
        } else if (call.method() == "CredentialChanged") {
          gboolean signedIn = FALSE;
          g_variant_get(call.parameters(), "(b)", &signedIn);
          auto held = std::make_shared<enginebus::MethodCall>(std::move(call));
          tasks->start(held, [held, signedIn, &operations] {
            operations.afterCredentialChanged();
            operations.refreshAccount();
            // The pull needs both the caller's word and a credential the engine itself can see; a
            // sign-out, or a sign-in with nothing stored, stops after the refresh.
            if (signedIn != FALSE && !operations.credential().empty()) operations.pullDictionaryAfterSignIn();
            held->returnValue();
          });
        } else if (call.method() == "RefreshAccount") {
          auto held = std::make_shared<enginebus::MethodCall>(std::move(call));
          tasks->start(held, [held, &operations] {
            operations.refreshAccount();
            held->returnValue();
          });
        } else if (call.method() == "SyncDictionary") {
          auto held = std::make_shared<enginebus::MethodCall>(std::move(call));
          tasks->start(held, [held, &operations] {
            const std::optional<account::AccountFailure> failure = operations.syncDictionary();
            // The account is read again whether or not the sync reported a failure, which is kept
            // and sent afterwards.
            operations.refreshAccount();
            held->returnValue(enginebus::BusVariant(g_variant_new("(ss)", failure ? failure->code.c_str() : "",
                                                                  failure ? failure->message.c_str() : "")));
          });
        }
      },
      [](std::string_view) -> std::optional<enginebus::BusVariant> { return std::nullopt; }, problem);
}

}  // namespace brevanto
