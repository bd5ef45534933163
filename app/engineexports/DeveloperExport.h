#pragma once

// The engine's "Developer" interface: the raw state of the model back-end
// in use (identifier, availability token, model, status line), the hosted
// service and custom endpoint it talks to, and the developer switch, which
// the settings program flips live (the engine's texts add raw details at
// once).
//
//   RefreshStatus() -> (sssssss)  reads the back-end's status again first
//   SetDeveloperMode(b)
//   property DeveloperMode b

#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

#include "app/enginebus/EngineBusServer.h"
#include "app/environment/AppEnvironment.h"
#include "core/llm/LLMProviderAvailability.h"

namespace brevanto {

inline constexpr std::string_view developerArea = "Developer";

struct DeveloperStatus {
  std::string backend = "null";  // the back-end's raw identifier
  std::string availability;      // its raw availability token
  std::optional<std::string> modelName;
  std::string statusLine;
  std::string hostedBaseURL;
  // Present only while a developer override of the hosted service is in force.
  std::optional<std::string> hostedLabel;
  // The active custom endpoint's base URL as stored; empty without one.
  std::string remoteBaseURL;

  friend bool operator==(const DeveloperStatus&, const DeveloperStatus&) = default;
};

// "needsDownload", "needsDownload(1024)", "unavailable(rateLimited)",
// "ready", "availableOnDemand".
std::string rawAvailability(const LLMProviderAvailability& availability);

DeveloperStatus developerStatus(const AppEnvironment& environment);
// The reply tuple, and back; none for a value of another shape.
GVariant* encodeDeveloperStatus(const DeveloperStatus& status);
std::optional<DeveloperStatus> decodeDeveloperStatus(GVariant* reply);

bool addDeveloperInterface(enginebus::EngineBusServer& server, AppEnvironment& environment, std::string* problem);

}  // namespace brevanto
