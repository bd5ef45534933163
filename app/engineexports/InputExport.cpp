/*
 * Runs the settings program's input calls on the composition root. The server hands a call to
 * handleInputCall, runInputCall picks the branch by method name, and the argument helpers throw on
 * a value out of bounds before a style is changed. Each branch replies as its last step, so an
 * exception from the work before it finds the call still unanswered and becomes its error reply.
 */
#include "app/engineexports/InputExport.h"

#include <exception>
#include <optional>
#include <string_view>

#include "app/engineexports/BusArgumentBounds.h"
#include "app/engineexports/InputInterface.h"

namespace brevanto {
namespace {

using enginebus::BusVariant;
using enginebus::MethodCall;

// A style's id, or the name of a new style.
std::string_view textArgument(const MethodCall& call) {
  // The view points into the call's parameters and holds only while they do; SelectStyle makes its
  // own string of it.
  const gchar* text = nullptr;
  g_variant_get(call.parameters(), "(&s)", &text);
  const std::string_view argument = text;
  // Only AddStyle carries a name, limited in characters; the other methods that come here carry an
  // id, limited in bytes.
  if (call.method() == "AddStyle") {
    busbounds::requireChars("the style's name", argument, busbounds::maxNameChars);
  } else {
    busbounds::requireBytes("the style's id", argument, busbounds::maxIdentifierBytes);
  }
  return argument;
}

// A style from the bus is this user's own, but a band outside what the
// validator can use safely is replaced, as a damaged file's would be.
PolishStyle styleArgument(const MethodCall& call) {
  // The parameters are a tuple around one style, so child 0 is the style itself, with a reference
  // to release after decoding.
  GVariant* style = g_variant_get_child_value(call.parameters(), 0);
  PolishStyle decoded = inputbus::decodeStyle(style);
  g_variant_unref(style);
  busbounds::requireStyle(decoded);
  return decoded.withValidBand();
}

void setSwitch(AppEnvironment& environment, MethodCall& call) {
  const gchar* key = nullptr;
  gboolean on = FALSE;
  g_variant_get(call.parameters(), "(&sb)", &key, &on);
  const std::string_view name = key;
  if (name == AppEnvironment::bracketPagingKey) {
    environment.setBracketPagingEnabled(on != FALSE);
  } else if (name == AppEnvironment::completionEnabledKey) {
    environment.setCompletionEnabled(on != FALSE);
  } else if (name == AppEnvironment::polishEnabledKey) {
    environment.setPolishEnabled(on != FALSE);
  } else {
    call.returnError("InvalidArgs", "no such switch");
    // Without this return the call would get a second reply below.
    return;
  }
  call.returnValue();
}

void runInputCall(AppEnvironment& environment, MethodCall& call) {
  PolishStyleStore& styles = environment.polishStyles();
  const std::string_view method = call.method();
  if (method == "SetSwitch") {
    setSwitch(environment, call);
  } else if (method == "Styles") {
    call.returnValue(
        BusVariant(g_variant_new("(@a(sssa(ss)dxb)s)", inputbus::encodeStyles(styles.styles()),
                                 styles.selectedID().c_str())));
  } else if (method == "SelectStyle") {
    const std::string id(textArgument(call));
    // Choosing the style already selected stores and pushes nothing, but still gets its reply.
    if (id != styles.selectedID()) {
      styles.select(id);
      environment.pushSelectedPolishStyle();
    }
    call.returnValue();
  } else if (method == "UpdateStyle") {
    // The push takes no argument, so it follows the store's change; it runs whether or not the
    // edited style is the selected one.
    styles.update(styleArgument(call));
    environment.pushSelectedPolishStyle();
    call.returnValue();
  } else if (method == "ResetStyle") {
    const std::optional<PolishStyle> restored = styles.resetToDefault(textArgument(call));
    environment.pushSelectedPolishStyle();
    // The reply's type has no room for a missing style, so a default one fills the place when
    // nothing was restored; the caller must read the flag first.
    call.returnValue(
        BusVariant(g_variant_new("(b@"
                                 "(sssa(ss)dxb))",
                                 static_cast<gboolean>(restored.has_value()),
                                 inputbus::encodeStyle(restored.value_or(PolishStyle{})))));
  } else if (method == "AddStyle") {
    const PolishStyle added = environment.addPolishStyle(std::string(textArgument(call)));
    call.returnValue(BusVariant(g_variant_new("(@(sssa(ss)dxb))", inputbus::encodeStyle(added))));
  } else if (method == "DeleteStyle") {
    const bool deleted = environment.deletePolishStyle(textArgument(call));
    call.returnValue(BusVariant(g_variant_new("(b)", static_cast<gboolean>(deleted))));
  } else {
    call.returnError("UnknownMethod", "no such method");
  }
}

void handleInputCall(AppEnvironment& environment, MethodCall call) {
  try {
    runInputCall(environment, call);
  } catch (const busbounds::ArgumentError& error) {
    call.returnError("InvalidArgs", error.what());
  } catch (const std::exception& error) {
    call.returnError("Failed", error.what());
  }
}

}  // namespace

bool addInputInterface(enginebus::EngineBusServer& server, AppEnvironment& environment,
                       std::string* problem) {
  // The handler keeps a reference to the environment, which must outlive the interface. The area
  // declares no properties, so the reader has no value for any name.
  return server.addInterface(
      inputbus::introspection,
      [&environment](MethodCall call) { handleInputCall(environment, std::move(call)); },
      [](std::string_view) -> std::optional<BusVariant> { return std::nullopt; }, problem);
}

}  // namespace brevanto
