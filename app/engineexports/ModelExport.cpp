/*
 * Answers the bus calls of the Model area and sends its download signal. handle() picks a branch
 * by method name: changes to settings and profiles go to service_ and answer with the whole
 * resulting state, download calls go to downloads_, and endpoint tests are queued on tests_ and
 * answered from a worker. service_ reads the download state and the live back-end through hooks
 * that refer to downloads_ and the environment, so both must outlive it.
 */
#include "app/engineexports/ModelExport.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "app/enginebus/EngineBusNames.h"
#include "app/engineexports/BusArgumentBounds.h"
#include "app/engineexports/ModelAreaService.h"
#include "app/engineexports/ModelDownloads.h"
#include "app/engineexports/ModelAreaWire.h"
#include "platform/Paths.h"
#include "platform/runtime/WorkQueue.h"

namespace brevanto {
namespace {

using enginebus::BusVariant;
using enginebus::MethodCall;
using settings::ModelAreaState;
namespace Wire = settings::ModelAreaWire;

// The longest connection test a caller may ask for.
constexpr std::uint32_t kLongestTestSeconds = 30;
// Connection tests run at once, and waiting for a worker.
constexpr std::size_t kTestWorkers = 2;
constexpr std::size_t kWaitingTests = 8;

// The child comes with a reference of its own and owns the characters, so they are copied into out
// before the unref. The argument at this index must be a string.
std::string text(GVariant* parameters, gsize index) {
  GVariant* child = g_variant_get_child_value(parameters, index);
  std::string out = g_variant_get_string(child, nullptr);
  g_variant_unref(child);
  return out;
}

bool flag(GVariant* parameters, gsize index) {
  GVariant* child = g_variant_get_child_value(parameters, index);
  const bool out = g_variant_get_boolean(child) != FALSE;
  g_variant_unref(child);
  return out;
}

class ModelExport {
 public:
  ModelExport(enginebus::EngineBusServer& server, AppEnvironment& environment)
      : downloads_(
            environment.backends().modelManager(),
            [&server](const llm::MLXModelState& state) {
              // Runs on the download's task or on the thread that called start() or stop(), since
              // set() calls the listener directly.
              server.emitSignal(std::string(enginebus::interfacePrefix) + std::string(settings::modelArea),
                                settings::downloadStateSignal, BusVariant(g_variant_new("(@(sds))", Wire::encodeDownload(state))));
            },
            [&environment] { environment.backends().resolve(); }),
        service_(environment.backends(), platform::userDefaultsPath(), hooks(environment, downloads_)) {}

  ~ModelExport() {
    tests_.reset();  // stops the workers and waits for them: they use service_
  }
  ModelExport(const ModelExport&) = delete;
  ModelExport& operator=(const ModelExport&) = delete;

  void handle(MethodCall call) {
    const std::string_view method = call.method();
    GVariant* parameters = call.parameters();
    try {
      // Every text argument but the key and the URL is a name or an id.
      if (method != "SaveProfile" && method != "TestEndpoint") {
        for (gsize i = 0; i < g_variant_n_children(parameters); ++i) {
          GVariant* child = g_variant_get_child_value(parameters, i);
          // An argument that is not a string counts as 0 and passes. SaveProfile and TestEndpoint
          // skip this loop; busbounds checks their unpacked fields instead.
          const gsize length = g_variant_is_of_type(child, G_VARIANT_TYPE_STRING) ? g_variant_get_size(child) : 0;
          g_variant_unref(child);
          if (length > busbounds::maxIdentifierBytes) {
            return call.returnError("InvalidArgs", "an argument is longer than " +
                                                       std::to_string(busbounds::maxIdentifierBytes) + " bytes");
          }
        }
      }
      // Refresh and the changes below share one kind of answer, the full state, so a caller sees
      // the effect of its change without a second call.
      if (method == "Refresh") return reply(std::move(call), service_.state());
      if (method == "SetPreference") return reply(std::move(call), service_.setPreference(text(parameters, 0)));
      if (method == "SetFallbackOnRateLimit") {
        return reply(std::move(call), service_.setFallbackOnRateLimit(flag(parameters, 0)));
      }
      if (method == "SetModelPreset") return reply(std::move(call), service_.setModelPreset(text(parameters, 0)));
      if (method == "ProfileForEditing") {
        const std::optional<settings::ProfileFields> profile = service_.profileForEditing(text(parameters, 0));
        // The tuple cannot leave the profile out: with none found it carries (false, an empty
        // profile, false), and the caller must look at the first flag. The last flag carries
        // hasStoredKey, which the encoded profile lacks.
        call.returnValue(BusVariant(g_variant_new("(b@(ssssb)b)", static_cast<gboolean>(profile.has_value()),
                                                  Wire::encodeProfile(profile.value_or(settings::ProfileFields{})),
                                                  static_cast<gboolean>(profile && profile->hasStoredKey))));
        return;
      }
      if (method == "SaveProfile") {
        GVariant* fields = g_variant_get_child_value(parameters, 0);
        const std::optional<settings::ProfileFields> profile = Wire::decodeProfile(fields);
        g_variant_unref(fields);
        if (!profile) return call.returnError("InvalidArgs", "not a profile");
        const settings::KeyChange key{flag(parameters, 1), text(parameters, 2)};
        busbounds::requireProfile(*profile, key);
        return reply(std::move(call), service_.saveProfile(*profile, key));
      }
      if (method == "SwitchProfile") return reply(std::move(call), service_.switchProfile(text(parameters, 0)));
      if (method == "DeleteProfile") return reply(std::move(call), service_.deleteProfile(text(parameters, 0)));
      if (method == "TestEndpoint") return test(std::move(call));
      if (method == "LocalCacheHit") {
        call.returnValue(BusVariant(g_variant_new("(b)", static_cast<gboolean>(downloads_.localCacheHit()))));
        return;
      }
      if (method == "DownloadModel") {
        // Returns without waiting for the download, also when one is already running; progress and
        // the result arrive as signals.
        downloads_.start();
        return call.returnValue();
      }
      if (method == "CancelDownload" || method == "UnloadModel") {
        // stop() waits for the task to end, so the answer goes out after the transfer or load is
        // over and the unloaded state has been reported.
        downloads_.stop();
        return call.returnValue();
      }
      call.returnError("NotSupported", "this engine cannot do that yet");
    } catch (const settings::ModelAreaError& error) {
      call.returnError("Refused", error.what());
    } catch (const busbounds::ArgumentError& error) {
      call.returnError("InvalidArgs", error.what());
    } catch (const std::exception& error) {
      call.returnError("Failed", error.what());
    }
  }

 private:
  // Static because it runs in the constructor's initialiser list, before service_ exists. The
  // hooks keep a reference to downloads, so they must not outlive it.
  static settings::ModelAreaService::Hooks hooks(AppEnvironment& environment, settings::ModelDownloads& downloads) {
    settings::ModelAreaService::Hooks out;
    out.activeStatus = [&environment] {
      environment.refreshBackendStatus();
      LLMRuntimeStatus status;
      status.id = environment.activeBackend.get();
      status.availability = environment.activeBackendAvailability.get();
      status.lifecycle = environment.llmLifecycle.get();
      status.modelName = environment.llmModelName.get();
      return status;
    };
    out.resetsAt = [&environment] { return environment.accountOperations().account().resetsAt; };
    out.statusLine = [&environment] { return environment.llmStatusLine(); };
    out.downloadState = [&downloads] { return downloads.state(); };
    return out;
  }

  static void reply(MethodCall call, const ModelAreaState& state) { call.returnValue(Wire::encode(state)); }

  // The endpoint may take its whole limit to answer: the test runs on one of
  // a few workers and answers from there. A caller that finds them all
  // busy and the queue full is told so at once.
  void test(MethodCall call) {
    GVariant* parameters = call.parameters();
    settings::EndpointDraft draft{text(parameters, 0), text(parameters, 1), text(parameters, 2),
                                  settings::KeyChange{flag(parameters, 3), text(parameters, 4)}};
    busbounds::requireDraft(draft);
    GVariant* limit = g_variant_get_child_value(parameters, 5);
    // A caller's 120 becomes 30 and 5 stays 5, so the caller cannot choose to hold a worker for
    // longer than the limit.
    const std::uint32_t seconds = std::min(g_variant_get_uint32(limit), kLongestTestSeconds);
    g_variant_unref(limit);
    // Shared because two places may need the call: the job answers it with the result, and the
    // line after tryPost answers it when the job was not queued.
    auto held = std::make_shared<MethodCall>(std::move(call));
    const bool queued = tests_->tryPost([this, draft = std::move(draft), seconds, held] {
      const remote::RemoteProbeResult result =
          service_.testEndpoint(draft, std::chrono::seconds(seconds), runtime::SteadyClock::shared());
      held->returnValue(Wire::encodeProbe(result));
    });
    if (!queued) held->returnError("Busy", "too many connection tests are waiting; try again later");
  }

  // Declared before service_, whose hooks read it: members are built in this order and destroyed
  // in reverse, so it is there for the whole life of service_.
  settings::ModelDownloads downloads_;
  settings::ModelAreaService service_;
  // Last: destroyed first, while what its jobs use still lives.
  std::unique_ptr<runtime::WorkQueue> tests_ =
      std::make_unique<runtime::WorkQueue>("engine bus: endpoint tests", kTestWorkers, kWaitingTests);
};

}  // namespace

// The first callback's shared pointer keeps the export alive after this returns, so the export
// ends, and stops its tests and download, when that callback is let go. The export refers to
// server and environment, which must outlive it. The second callback answers every name with none.
bool addModelInterface(enginebus::EngineBusServer& server, AppEnvironment& environment, std::string* problem) {
  auto area = std::make_shared<ModelExport>(server, environment);
  return server.addInterface(
      settings::modelAreaIntrospection(), [area](MethodCall call) { area->handle(std::move(call)); },
      [](std::string_view) -> std::optional<BusVariant> { return std::nullopt; }, problem);
}

}  // namespace brevanto
