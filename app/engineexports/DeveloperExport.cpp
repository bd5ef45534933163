/*
 * Publishes a snapshot of the model back-end's state and the developer switch, and holds both ends
 * of the reply format. RefreshStatus refreshes the back-end, collects the fields into a
 * DeveloperStatus and packs them as a tuple, which decodeDeveloperStatus unpacks for the caller.
 * Packing and unpacking rely on one field order, so they and the XML signature have to change
 * together. The work runs inside the handler, without a queue, on an environment held by reference
 * that must outlive the interface.
 */
#include "app/engineexports/DeveloperExport.h"

#include "app/enginebus/EngineBusNames.h"

namespace brevanto {
namespace {

constexpr const char* kDeveloperXml = R"xml(<node>
  <interface name="org.brevanto.inputmethod.Brevanto.Developer">
    <method name="RefreshStatus"><arg type="(sssssss)" direction="out"/></method>
    <method name="SetDeveloperMode"><arg type="b" direction="in"/></method>
    <property name="DeveloperMode" type="b" access="read"/>
  </interface>
</node>)xml";

// The outer tuple is the reply's argument list, the inner one its single argument as declared in
// the XML.
constexpr const char* kStatusType = "((sssssss))";

std::string orEmpty(const std::optional<std::string>& text) { return text.value_or(std::string()); }

// The wire type has no absent text, so none travels as an empty one and is turned back here; a
// name that was present but empty also comes back as none.
std::optional<std::string> absentWhenEmpty(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::string(text);
}

}  // namespace

std::string rawAvailability(const LLMProviderAvailability& availability) {
  using Kind = LLMProviderAvailability::Kind;
  switch (availability.kind) {
    case Kind::needsDownload:
      return availability.bytes ? "needsDownload(" + std::to_string(*availability.bytes) + ")" : "needsDownload";
    case Kind::unavailable:
      return "unavailable(" + availability.reason + ")";
    case Kind::ready:
      return "ready";
    case Kind::availableOnDemand:
      return "availableOnDemand";
  }
  // Reached only by a value that none of the cases names.
  return "ready";
}

DeveloperStatus developerStatus(const AppEnvironment& environment) {
  DeveloperStatus status;
  status.backend = std::string(rawValue(environment.activeBackend.get()));
  status.availability = rawAvailability(environment.activeBackendAvailability.get());
  status.modelName = environment.llmModelName.get();
  status.statusLine = environment.llmStatusLine();
  status.hostedBaseURL = environment.hostedEnvironment().baseURL;
  status.hostedLabel = environment.hostedEnvironment().label;
  status.remoteBaseURL = environment.remoteConfig().baseURL;
  return status;
}

// The format takes the nested strings as one flat list. The temporaries from orEmpty live until
// the call ends and GLib copies the text, so the result depends on neither them nor the status. It
// is returned as a floating reference.
GVariant* encodeDeveloperStatus(const DeveloperStatus& status) {
  return g_variant_new(kStatusType, status.backend.c_str(), status.availability.c_str(),
                       orEmpty(status.modelName).c_str(), status.statusLine.c_str(), status.hostedBaseURL.c_str(),
                       orEmpty(status.hostedLabel).c_str(), status.remoteBaseURL.c_str());
}

std::optional<DeveloperStatus> decodeDeveloperStatus(GVariant* reply) {
  if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE(kStatusType))) return std::nullopt;
  const char* fields[7] = {};
  // The &s format lends pointers into the reply, good only while it lives; the assignments below
  // copy the text.
  g_variant_get(reply, "((&s&s&s&s&s&s&s))", &fields[0], &fields[1], &fields[2], &fields[3], &fields[4], &fields[5],
                &fields[6]);
  DeveloperStatus status;
  status.backend = fields[0];
  status.availability = fields[1];
  status.modelName = absentWhenEmpty(fields[2]);
  status.statusLine = fields[3];
  status.hostedBaseURL = fields[4];
  status.hostedLabel = absentWhenEmpty(fields[5]);
  status.remoteBaseURL = fields[6];
  return status;
}

bool addDeveloperInterface(enginebus::EngineBusServer& server, AppEnvironment& environment, std::string* problem) {
  return server.addInterface(
      kDeveloperXml,
      [&environment](enginebus::MethodCall call) {
        if (call.method() == "RefreshStatus") {
          environment.refreshBackendStatus();
          call.returnValue(enginebus::BusVariant(encodeDeveloperStatus(developerStatus(environment))));
        } else if (call.method() == "SetDeveloperMode") {
          gboolean on = FALSE;
          g_variant_get(call.parameters(), "(b)", &on);
          environment.developerMode().setOn(on != FALSE);
          call.returnValue();
        }
      },
      [&environment](std::string_view property) -> std::optional<enginebus::BusVariant> {
        if (property == "DeveloperMode") {
          return enginebus::BusVariant(g_variant_new_boolean(environment.developerMode().isOn() ? TRUE : FALSE));
        }
        return std::nullopt;
      },
      problem);
}

}  // namespace brevanto
