/*
 * Carries out account operations for the settings program and brings their results back to the
 * main loop. Work that blocks goes through run(): it happens on a task, then a job on the loop
 * publishes the new snapshot and calls the caller's callback. Sync and sign-in also branch on
 * whether an engine is running, since that engine holds a dictionary of its own to merge into.
 * Callbacks from tasks and from the engine check the alive_ flag first, so none reaches a link
 * that is gone.
 */
#include "app/settings/AccountLink.h"

#include <unistd.h>

#include <utility>

#include "app/account/DeviceIdentity.h"
#include "app/engineexports/AccountExport.h"
#include "app/settings/AppFolder.h"
#include "core/learning/UserDictStore.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "platform/LinuxWording.h"

namespace brevanto::settings {
namespace {

std::string hostName() {
  // One byte is held back, so a truncated name still ends in a zero. A failure gives an empty
  // name, which signIn replaces.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

// The user dictionary, opened on first use by whichever task needs it.
struct LazyUserDictionary {
  std::filesystem::path path;
  std::mutex mutex;
  std::unique_ptr<UserDictStore> store;

  // The lock makes two tasks that arrive together share one store; path has to be set before the
  // first call.
  UserDictStore& get() {
    std::lock_guard lock(mutex);
    if (!store) store = std::make_unique<UserDictStore>(path);
    return *store;
  }
};

}  // namespace

AccountLink::AccountLink(SettingsContext& context, remote::RemoteChatTransport* session)
    : context_(context),
      hosted_(remote::HostedBackend::Environment::resolve(context.defaults)),
      secrets_(std::make_unique<platform::FileSecretStore>(appFolderOf(context) / "secrets")) {
  if (session == nullptr) {
    ownSession_ = std::make_unique<remote::CurlChatTransport>();
    session = ownSession_.get();
  }
  auto dictionary = std::make_shared<LazyUserDictionary>();
  dictionary->path = appFolderOf(context) / "userdict.sqlite";
  account::AccountOperations::Seams seams;
  // The seams hold plain pointers: secrets_ and ownSession_ are declared before operations_, so
  // they are destroyed after it. A session passed in by the caller has to outlive the link.
  seams.secrets = secrets_.get();
  seams.defaults = &context.defaults;
  seams.session = session;
  seams.hostedBaseURL = hosted_.baseURL;
  seams.exportForSync = [dictionary] { return dictionary->get().exportForSync(); };
  seams.mergeFromSync = [dictionary](const SyncRecords& records) {
    return dictionary->get().mergeFromSync(records.words, records.pairs);
  };
  operations_ = std::make_unique<account::AccountOperations>(std::move(seams));
}

// Lowering the flag first makes a job already on the loop do nothing; emptying tasks_ then waits
// for running work, which still uses operations_ and the context.
AccountLink::~AccountLink() {
  *alive_ = false;
  // Requests end at their time-outs; their results are dropped.
  tasks_.clear();
}

// A credential stored without an e-mail gives an empty string, so the caller can still tell signed
// in from signed out.
std::optional<std::string> AccountLink::identity() const {
  if (!hasCredential()) return std::nullopt;
  return operations_->email().value_or(std::string());
}

bool AccountLink::hasCredential() const { return !operations_->credential().empty(); }

bool AccountLink::engineRunning() const { return context_.engine != nullptr && context_.engine->engineRunning(); }

// Finished tasks are swept out here, at the next run. The snapshot is published before finish, so
// the callback already sees the new account; work itself runs off the main thread and must leave
// account_ alone.
void AccountLink::run(std::function<std::optional<account::AccountFailure>()> work, Done finish) {
  std::erase_if(tasks_, [](const runtime::Task<void>& task) { return task.isFinished(); });
  tasks_.push_back(runtime::spawn([this, work = std::move(work), finish = std::move(finish),
                                   alive = std::weak_ptr<bool>(alive_)]() mutable {
    std::optional<account::AccountFailure> failure = work();
    context_.loop.post([this, alive, failure = std::move(failure), finish = std::move(finish)] {
      // The pointer is dead once the link is destroyed, and the flag is false while its destructor
      // runs; either drops the result.
      const std::shared_ptr<bool> living = alive.lock();
      if (!living || !*living) return;
      publish();
      if (finish) finish(failure);
    });
  }));
}

void AccountLink::publish() {
  account_ = operations_->account();
  if (onChange) onChange();
}

// The engine's reply is not looked at: a call that failed also leads to then, so a sign-in
// completes even if the engine did not pull.
void AccountLink::tellEngine(bool signedIn, std::function<void()> then) {
  if (!engineRunning()) {
    then();
    return;
  }
  context_.engine->call(
      accountArea, "CredentialChanged", enginebus::BusVariant(g_variant_new("(b)", signedIn ? TRUE : FALSE)),
      [alive = std::weak_ptr<bool>(alive_), then = std::move(then)](enginebus::CallResult) {
        if (const std::shared_ptr<bool> living = alive.lock(); living && *living) then();
      },
      std::chrono::seconds(60));
}

void AccountLink::refresh(std::function<void()> done) {
  run(
      [this] {
        operations_->refreshAccount();
        return std::optional<account::AccountFailure>();
      },
      [done = std::move(done)](const std::optional<account::AccountFailure>&) {
        if (done) done();
      });
}

void AccountLink::syncHere(Done done) {
  run(
      [this] {
        std::optional<account::AccountFailure> failure = operations_->syncDictionary();
        // Also after a failure, so the counts follow the service.
        operations_->refreshAccount();
        return failure;
      },
      std::move(done));
}

void AccountLink::sync(Done done) {
  if (!engineRunning()) {
    syncHere(std::move(done));
    return;
  }
  // The engine merges into its live overlay; the counts are read here after.
  context_.engine->call(
      accountArea, "SyncDictionary", enginebus::BusVariant(),
      [this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](enginebus::CallResult result) mutable {
        const std::shared_ptr<bool> living = alive.lock();
        if (!living || !*living) return;
        // An engine that went away meanwhile: the sync is done here.
        if (!result.ok()) {
          syncHere(std::move(done));
          return;
        }
        // Kept until the account has been re-read, so that done finds the new counts; a sync the
        // engine itself reports as failed is not repeated here.
        const std::optional<account::AccountFailure> failure = decodeSyncFailure(result.value.get());
        refresh([failure, done = std::move(done)] {
          if (done) done(failure);
        });
      },
      std::chrono::seconds(90));
}

void AccountLink::revoke(const account::AccountDevice& device, Done done) {
  run([this, device] { return operations_->revokeDevice(device); },
      [this, device, done = std::move(done)](const std::optional<account::AccountFailure>& failure) {
        // Only the removal of this very machine concerns the engine; done does not wait for its
        // answer.
        if (!failure && device.thisDevice) tellEngine(false, [] {});
        if (done) done(failure);
      });
}

void AccountLink::deleteCloudDictionary(Done done) {
  run([this] { return operations_->deleteCloudDictionary(); }, std::move(done));
}

// Runs on the calling thread without a task, so no job on the loop will publish the signed-out
// state and it is done here.
void AccountLink::signOut() {
  operations_->signOut();
  tellEngine(false, [] {});
  publish();
}

void AccountLink::requestCode(const std::string& typedEmail, Done done) {
  run([this, typedEmail] { return operations_->requestCode(typedEmail); }, std::move(done));
}

void AccountLink::signIn(const std::string& typedEmail, const std::string& typedCode, Done done) {
  const std::string deviceID = account::DeviceIdentity::current(context_.defaults);
  std::string deviceName = hostName();
  if (deviceName.empty()) deviceName = wording::deviceNameFallback.onLinux;
  // Without an engine one operation does the whole sign-in; with one, the steps are taken singly
  // so that the pull is left to the engine.
  if (!engineRunning()) {
    run([this, typedEmail, typedCode, deviceID, deviceName] {
          return operations_->signIn(typedEmail, typedCode, deviceID, deviceName);
        },
        std::move(done));
    return;
  }
  // With an engine, it pulls the cloud copy into the dictionary it holds.
  run(
      [this, typedEmail, typedCode, deviceID, deviceName]() -> std::optional<account::AccountFailure> {
        const account::AccountResult<account::AccountClient::VerifiedLogin> verified =
            operations_->client().verify(account::normalisedEmail(typedEmail), account::normalisedCode(typedCode),
                                         deviceID, deviceName);
        if (const account::AccountFailure* failure = account::failureOf(verified)) return *failure;
        const auto& login = std::get<account::AccountClient::VerifiedLogin>(verified);
        // The credential has to be stored before the engine is told below, because the engine
        // reads it from the same store. A failure here ends the sign-in before the account is
        // re-read.
        if (std::optional<account::AccountFailure> failure =
                operations_->storeAccountCredential(login.credential, login.email)) {
          return failure;
        }
        operations_->refreshAccount();
        return std::nullopt;
      },
      [this, done = std::move(done)](const std::optional<account::AccountFailure>& failure) mutable {
        if (failure) {
          if (done) done(failure);
          return;
        }
        tellEngine(true, [done = std::move(done)] {
          if (done) done(std::nullopt);
        });
      });
}

bool AccountLink::selectionHotkeyEnabled() const {
  return context_.defaults.boolean(AppEnvironment::selectionHotkeyKey).value_or(true);
}

void AccountLink::setSelectionHotkeyEnabled(bool on) {
  // Stored here too, so the switch reads the new value at once.
  context_.defaults.setBoolean(AppEnvironment::selectionHotkeyKey, on);
  if (!engineRunning()) return;
  context_.engine->call(accountArea, "SetSelectionHotkeyEnabled",
                        enginebus::BusVariant(g_variant_new("(b)", on ? TRUE : FALSE)), [](enginebus::CallResult) {});
}

}  // namespace brevanto::settings
