/*
 * Gets the developer status from the running engine over the bus, or builds it from the stored
 * settings when there is no engine or its answer cannot be used. Callers therefore receive a
 * status in either case and see no error.
 */
#include "app/settings/DeveloperLink.h"

#include <optional>
#include <string>
#include <utility>

#include "app/environment/LLMStatusLine.h"
#include "core/llm/remote/HostedBackend.h"

namespace brevanto::settings {

bool DeveloperLink::engineRunning() const { return context_.engine != nullptr && context_.engine->engineRunning(); }

DeveloperStatus DeveloperLink::storedStatus(const SettingsContext& context) {
  DeveloperStatus status;
  status.availability = std::string(noEngineAvailability);
  status.statusLine = LLMStatusLine::developerLine(LLMRuntimeStatus{});
  const remote::HostedBackend::Environment hosted = remote::HostedBackend::Environment::resolve(context.defaults);
  status.hostedBaseURL = hosted.baseURL;
  status.hostedLabel = hosted.label;
  return status;
}

void DeveloperLink::refreshStatus(std::function<void(DeveloperStatus)> done) {
  if (!engineRunning()) {
    // Without an engine the callback runs before this function returns, so callers must be ready
    // for an immediate answer.
    done(storedStatus(context_));
    return;
  }
  // The callback captures the context and not this link, so the link may be destroyed while the
  // call is pending, but the context must outlive it.
  context_.engine->call(developerArea, "RefreshStatus", enginebus::BusVariant(),
                        [&context = context_, done = std::move(done)](enginebus::CallResult result) {
                          std::optional<DeveloperStatus> status;
                          if (result.ok()) status = decodeDeveloperStatus(result.value.get());
                          done(status ? *status : storedStatus(context));
                        });
}

void DeveloperLink::tellEngine(bool developerModeOn) {
  if (!engineRunning()) return;
  context_.engine->call(developerArea, "SetDeveloperMode",
                        enginebus::BusVariant(g_variant_new("(b)", developerModeOn ? TRUE : FALSE)),
                        [](enginebus::CallResult) {});
}

}  // namespace brevanto::settings
