/*
 * Carries the model page's calls to a running engine over the bus, or does the same work in this
 * process when none runs. Each call asks engineRuns() first, then goes through the engine's bus
 * object or through Local, which local() builds at the first need and keeps. Calls that return the
 * area's state share callEngine() and runLocal(), so both routes end in the same Answer holding
 * the whole state. Download states reach the observers through tellDownload(), from the bus signal
 * or from Local's downloads. Callbacks that touch the link or the page pass through calls_, which
 * ties them to the link's life.
 */
#include "app/settings/ModelLink.h"

#include <mutex>

#include "app/engineexports/AccountExport.h"
#include "app/engineexports/ModelDownloads.h"
#include "platform/Paths.h"
#include "platform/SecretStore.h"

namespace brevanto::settings {
namespace {

namespace Wire = ModelAreaWire;

// Picks the most telling text at hand: the error's message, its name when the message is empty, or
// "no answer" when the result holds no error at all.
std::string failureOf(const enginebus::CallResult& result) {
  if (!result.error) return "no answer";
  return result.error->message.empty() ? result.error->name : result.error->message;
}

}  // namespace

// The back-ends over the stored state, built on first use; they resolve
// once (as the engine would at its start) and after each change, and watch
// nothing.
struct ModelLink::Local {
  // The callbacks built here capture this, so a Local must stay at one address for its whole life;
  // the link holds it through a unique_ptr and never moves the object itself.
  explicit Local(std::function<void(const llm::MLXModelState&)> onDownload) {
    ModelBackends::Sources sources;
    sources.watchInterval = std::nullopt;
    // The service below gets this same path, so it works on the stored settings that the back-ends
    // were given.
    defaultsPath = sources.defaultsPath;
    backends = std::make_unique<ModelBackends>(
        sources, ModelBackends::Account{}, [](const std::shared_ptr<LLMCorrectionProvider>&) {}, nullptr,
        [this](const LLMRuntimeStatus& status) {
          // The status callback writes resolved and the activeStatus hook reads it, possibly on
          // different threads, so both hold the mutex and the hook returns a copy.
          std::lock_guard lock(mutex);
          resolved = status;
        });
    ModelAreaService::Hooks hooks;
    hooks.activeStatus = [this] {
      std::lock_guard lock(mutex);
      return resolved;
    };
    // Built before the service, because the downloadState hook dereferences downloads as soon as
    // the service asks for the state. The last argument lets the downloads have the back-ends
    // resolved again.
    downloads = std::make_unique<ModelDownloads>(backends->modelManager(), std::move(onDownload),
                                                 [this] { backends->resolve(); });
    hooks.downloadState = [this] { return downloads->state(); };
    service = std::make_unique<ModelAreaService>(*backends, defaultsPath, std::move(hooks));
  }

  std::mutex mutex;
  LLMRuntimeStatus resolved;
  // Each call runs on a task of its own: one at a time, so that an answer's
  // order is the order the service's state changed in.
  std::mutex calls;
  std::uint64_t ran = 0;
  std::filesystem::path defaultsPath;
  // Members go in reverse order: downloads first, then the service, then the back-ends whose
  // manager and reference those two were given. The mutex and resolved stand above them all
  // because the back-ends' status callback uses both.
  std::unique_ptr<ModelBackends> backends;
  std::unique_ptr<ModelAreaService> service;
  std::unique_ptr<ModelDownloads> downloads;
};

ModelLink::ModelLink(SettingsContext& context) : context_(context), calls_(context.loop) {
  if (context_.engine != nullptr) {
    context_.engine->subscribe(modelArea, downloadStateSignal, calls_.guarded([this](GVariant* args) {
      // The signal must carry exactly one argument; otherwise state stays null.
      // g_variant_get_child_value returns a reference of its own, which is why it is released
      // below once the state has been decoded into a plain value.
      GVariant* state = args != nullptr && g_variant_n_children(args) == 1 ? g_variant_get_child_value(args, 0) : nullptr;
      if (const std::optional<llm::MLXModelState> decoded = Wire::decodeDownload(state)) tellDownload(*decoded);
      if (state != nullptr) g_variant_unref(state);
    }));
  }
}

// The calls end first (the member declared last), then the downloads' task
// with the local back-ends.
ModelLink::~ModelLink() = default;

// Runs on the main loop, in the order the observers were added. An observer must not add another
// from inside its call, since growing the vector would invalidate this loop.
void ModelLink::tellDownload(const llm::MLXModelState& state) {
  for (const auto& observer : downloadObservers_) observer(state);
}

void ModelLink::observeDownload(std::function<void(const llm::MLXModelState&)> observer) {
  downloadObservers_.push_back(std::move(observer));
}

void ModelLink::localCacheHit(std::function<void(bool)> done) {
  if (engineRuns()) {
    context_.engine->call(modelArea, "LocalCacheHit", enginebus::BusVariant(),
                          calls_.guarded([done = std::move(done)](enginebus::CallResult result) {
                            // g_variant_get writes a gboolean, which is an int and wider than
                            // bool, so it needs its own variable. A failed call or a reply of
                            // another type leaves it FALSE, so the caller hears "no copy" and not
                            // an error.
                            gboolean hit = FALSE;
                            if (result.ok() && g_variant_is_of_type(result.value.get(), G_VARIANT_TYPE("(b)"))) {
                              g_variant_get(result.value.get(), "(b)", &hit);
                            }
                            done(hit != FALSE);
                          }));
    return;
  }
  // The back-ends are built here, on the calling thread, before the task starts; the task only
  // uses the reference, so local_ itself is never touched from two threads.
  Local& backends = local();
  calls_.run([&backends] { return backends.downloads->localCacheHit(); }, std::move(done));
}

// The reply is dropped on the engine's route: progress and failure show only as download states
// sent to the observers.
void ModelLink::downloadModel() {
  if (engineRuns()) {
    context_.engine->call(modelArea, "DownloadModel", enginebus::BusVariant(), [](enginebus::CallResult) {});
    return;
  }
  local().downloads->start();
}

void ModelLink::stopModel() {
  if (engineRuns()) {
    context_.engine->call(modelArea, "UnloadModel", enginebus::BusVariant(), [](enginebus::CallResult) {});
    return;
  }
  Local& backends = local();
  // The stop runs as a task so that the main loop does not wait for it. The returned true carries
  // no meaning, and the empty callback drops it.
  calls_.run([&backends] {
    backends.downloads->stop();
    return true;
  }, [](bool) {});
}

// Asked anew for each call, so the route can change between two calls when an engine starts or
// stops. reachedEngine_ records the route chosen, not whether the call then succeeded.
bool ModelLink::engineRuns() {
  reachedEngine_ = context_.engine != nullptr && context_.engine->engineRunning();
  return reachedEngine_;
}

ModelLink::Local& ModelLink::local() {
  if (!local_) {
    // The download callback may run off the main loop, so it only posts; the guarded part then
    // runs on the loop while the link lives. The state is copied into the posted task because the
    // reference may be gone by then.
    local_ = std::make_unique<Local>([&loop = context_.loop, tell = calls_.guarded([this](llm::MLXModelState state) {
                                       tellDownload(state);
                                     })](const llm::MLXModelState& state) mutable {
      loop.post([tell, state]() mutable { tell(state); });
    });
  }
  return *local_;
}

// Call only right after engineRuns() returned true, since the engine pointer is used unchecked.
// The answer's order stays 0.
void ModelLink::callEngine(std::string_view method, enginebus::BusVariant args, Done done) {
  context_.engine->call(modelArea, method, std::move(args),
                        calls_.guarded([done = std::move(done)](enginebus::CallResult result) {
                          Answer answer;
                          if (result.ok()) answer.state = Wire::decode(result.value.get());
                          // Leaves exactly one of state and failure set. A call that succeeded but
                          // whose reply does not decode gives "unexpected reply"; a failed one
                          // gives the bus error's text.
                          if (!answer.state) answer.failure = result.ok() ? "unexpected reply" : failureOf(result);
                          done(std::move(answer));
                        }));
}

void ModelLink::runLocal(std::function<ModelAreaState(ModelAreaService&)> work, Done done) {
  Local& backends = local();
  calls_.run(
      [&backends, work = std::move(work)]() -> Answer {
        // Held over both the work and the count below. Without it, two tasks could change the
        // service in one order and take their numbers in the other.
        std::lock_guard lock(backends.calls);
        Answer answer;
        try {
          answer.state = work(*backends.service);
        } catch (const std::exception& error) {
          // A refusal from the service arrives as an exception; it becomes the answer's failure
          // here so that it does not leave the task and done still gets called.
          answer.failure = std::string(error.what());
        }
        // Failed work takes a number too. If a save runs first and a refresh second, they get 1
        // and 2 even when the save threw.
        answer.order = ++backends.ran;
        return answer;
      },
      std::move(done));
}

void ModelLink::refresh(Done done) {
  if (engineRuns()) return callEngine("Refresh", enginebus::BusVariant(), std::move(done));
  runLocal([](ModelAreaService& service) { return service.state(); }, std::move(done));
}

void ModelLink::refreshAccount(std::function<void()> done) {
  if (!engineRuns()) {
    // Runs before this method returns, unlike on the engine's route, so the caller must be ready
    // for done inside its own call.
    done();
    return;
  }
  // An engine without the call, or one that went away, still lets the page
  // go on.
  context_.engine->call(accountArea, "RefreshAccount", enginebus::BusVariant(),
                        calls_.guarded([done = std::move(done)](enginebus::CallResult) { done(); }),
                        std::chrono::seconds(60));
}

void ModelLink::setPreference(std::string raw, Done done) {
  if (engineRuns()) {
    return callEngine("SetPreference", enginebus::BusVariant(g_variant_new("(s)", raw.c_str())), std::move(done));
  }
  runLocal([raw](ModelAreaService& service) { return service.setPreference(raw); }, std::move(done));
}

void ModelLink::setFallbackOnRateLimit(bool enabled, Done done) {
  if (engineRuns()) {
    return callEngine("SetFallbackOnRateLimit",
                      enginebus::BusVariant(g_variant_new("(b)", static_cast<gboolean>(enabled))), std::move(done));
  }
  runLocal([enabled](ModelAreaService& service) { return service.setFallbackOnRateLimit(enabled); },
           std::move(done));
}

void ModelLink::setModelPreset(std::string raw, Done done) {
  if (engineRuns()) {
    return callEngine("SetModelPreset", enginebus::BusVariant(g_variant_new("(s)", raw.c_str())), std::move(done));
  }
  runLocal([raw](ModelAreaService& service) { return service.setModelPreset(raw); }, std::move(done));
}

void ModelLink::profileForEditing(std::string id, std::function<void(std::optional<ProfileFields>)> done) {
  if (engineRuns()) {
    context_.engine->call(modelArea, "ProfileForEditing", enginebus::BusVariant(g_variant_new("(s)", id.c_str())),
                          calls_.guarded([done = std::move(done)](enginebus::CallResult result) {
                            std::optional<ProfileFields> profile;
                            GVariant* reply = result.value.get();
                            // The type is checked before unpacking because g_variant_get requires
                            // a value that matches its format string. A failed call, another type
                            // or found being FALSE all end as an empty profile.
                            if (result.ok() && reply != nullptr && g_variant_is_of_type(reply, G_VARIANT_TYPE("(b(ssssb)b)"))) {
                              gboolean found = FALSE;
                              gboolean hasStoredKey = FALSE;
                              GVariant* fields = nullptr;
                              // The @ takes the inner tuple out as a GVariant with its own
                              // reference, released below. Whether a key is stored travels outside
                              // that tuple, so it is set on the profile after decoding.
                              g_variant_get(reply, "(b@(ssssb)b)", &found, &fields, &hasStoredKey);
                              if (found != FALSE) profile = Wire::decodeProfile(fields);
                              if (profile) profile->hasStoredKey = hasStoredKey != FALSE;
                              g_variant_unref(fields);
                            }
                            done(std::move(profile));
                          }));
    return;
  }
  Local& backends = local();
  calls_.run([&backends, id] { return backends.service->profileForEditing(id); }, std::move(done));
}

void ModelLink::saveProfile(ProfileFields profile, KeyChange key, Done done) {
  if (engineRuns()) {
    return callEngine("SaveProfile",
                      enginebus::BusVariant(g_variant_new("(@(ssssb)bs)", Wire::encodeProfile(profile),
                                                          static_cast<gboolean>(key.replace), key.key.c_str())),
                      std::move(done));
  }
  runLocal([profile, key](ModelAreaService& service) { return service.saveProfile(profile, key); },
           std::move(done));
}

void ModelLink::switchProfile(std::string id, Done done) {
  if (engineRuns()) {
    return callEngine("SwitchProfile", enginebus::BusVariant(g_variant_new("(s)", id.c_str())), std::move(done));
  }
  runLocal([id](ModelAreaService& service) { return service.switchProfile(id); }, std::move(done));
}

void ModelLink::deleteProfile(std::string id, Done done) {
  if (engineRuns()) {
    return callEngine("DeleteProfile", enginebus::BusVariant(g_variant_new("(s)", id.c_str())), std::move(done));
  }
  runLocal([id](ModelAreaService& service) { return service.deleteProfile(id); }, std::move(done));
}

void ModelLink::testEndpoint(EndpointDraft draft, runtime::Clock::Duration timeout,
                             std::function<void(remote::RemoteProbeResult)> done) {
  if (engineRuns()) {
    // Whole seconds go over the bus, cut towards zero, while the wait for the reply keeps the
    // milliseconds and adds five seconds. A timeout of 1500 ms is sent as 1 and waits 6500 ms.
    const auto seconds = static_cast<guint32>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    context_.engine->call(
        modelArea, "TestEndpoint",
        enginebus::BusVariant(g_variant_new("(sssbsu)", draft.id.c_str(), draft.baseURL.c_str(), draft.model.c_str(),
                                            static_cast<gboolean>(draft.key.replace), draft.key.key.c_str(),
                                            seconds)),
        calls_.guarded([done = std::move(done)](enginebus::CallResult result) {
          std::optional<remote::RemoteProbeResult> probe;
          if (result.ok()) probe = Wire::decodeProbe(result.value.get());
          // Bus failures and undecodable replies become a failed probe result, so done has one
          // kind of outcome to show.
          done(probe ? *probe : remote::RemoteProbeResult::failure("网络错误：" + failureOf(result)));
        }),
        // The engine answers within the test's own limit.
        std::chrono::duration_cast<std::chrono::milliseconds>(timeout) + std::chrono::seconds(5));
    return;
  }
  Local& backends = local();
  // The task holds the loop's clock by reference, so the loop must outlive the link, whose end
  // also ends its tasks.
  const runtime::Clock& clock = context_.loop.clock();
  calls_.run([&backends, draft = std::move(draft), timeout, &clock] {
    return backends.service->testEndpoint(draft, timeout, clock);
  }, std::move(done));
}

}  // namespace brevanto::settings
