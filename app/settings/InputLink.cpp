/*
 * Reads and writes the input switches and polish styles, through the running engine when it
 * answers and otherwise on this process's defaults and the styles file. The style calls and
 * setSwitch() first try callEngine(); an empty result means no usable answer, and the same
 * operation is then done locally. The calls are synchronous, so results are returned directly to
 * the caller.
 */
#include "app/settings/InputLink.h"

#include "app/engineexports/InputInterface.h"
#include "core/diagnostics/BrevantoLog.h"

namespace brevanto::settings {

using enginebus::BusVariant;

InputLink::InputLink(SettingsContext& context) : context_(context) {}

bool InputLink::engineRunning() const {
  return context_.engine != nullptr && context_.engine->engineRunning();
}

// Any failure gives an empty result, so callers fall back after an error as well as without an
// engine. An absent engine is an ordinary case and is not logged.
std::optional<BusVariant> InputLink::callEngine(std::string_view method, GVariant* args) {
  // Wrapped before the engine check, so that args has an owner on the early return too.
  BusVariant owned(args);
  if (!engineRunning()) return std::nullopt;
  enginebus::CallResult result = context_.engine->callSync(inputbus::area, method, owned);
  if (result.ok()) return std::move(result.value);
  if (!result.error->engineAbsent()) {
    BrevantoLog::polish().error("settings input call failed method=%{public}s error=%{public}s",
                                std::string(method).c_str(), result.error->message.c_str());
  }
  return std::nullopt;
}

PolishStyleStore InputLink::storedStyles() const {
  return PolishStyleStore(context_.dataFolder / "styles.json");
}

void InputLink::refresh() { context_.defaults.reload(); }

bool InputLink::storedSwitch(std::string_view key, bool absent) const {
  return context_.defaults.boolean(key).value_or(absent);
}

void InputLink::setSwitch(std::string_view key, bool on) {
  // A string_view need not end in a NUL, which the s format of g_variant_new requires, hence the
  // copy.
  const std::string name(key);
  if (callEngine("SetSwitch", g_variant_new("(sb)", name.c_str(), static_cast<gboolean>(on)))) {
    // The engine wrote the key; read it back so this process shows it.
    context_.defaults.reload();
    return;
  }
  context_.defaults.setBoolean(key, on);
}

InputLink::StyleList InputLink::styles() {
  if (const auto reply = callEngine("Styles", nullptr)) {
    GVariant* list = nullptr;
    const gchar* selected = nullptr;
    // The @ form hands over a reference that must be released; &s borrows from reply, so selected
    // is usable only while reply lives.
    g_variant_get(reply->get(), "(@a(sssa(ss)dxb)&s)", &list, &selected);
    StyleList styles{inputbus::decodeStyles(list), selected};
    g_variant_unref(list);
    return styles;
  }
  const PolishStyleStore store = storedStyles();
  return {store.styles(), store.selectedID()};
}

void InputLink::selectStyle(std::string_view id) {
  const std::string text(id);
  if (callEngine("SelectStyle", g_variant_new("(s)", text.c_str()))) return;
  storedStyles().select(id);
}

void InputLink::updateStyle(const PolishStyle& style) {
  if (callEngine("UpdateStyle", g_variant_new("(@"
                                              "(sssa(ss)dxb))",
                                              inputbus::encodeStyle(style))))
    return;
  storedStyles().update(style);
}

std::optional<PolishStyle> InputLink::resetStyle(std::string_view id) {
  const std::string text(id);
  if (const auto reply = callEngine("ResetStyle", g_variant_new("(s)", text.c_str()))) {
    gboolean restored = FALSE;
    GVariant* style = nullptr;
    g_variant_get(reply->get(),
                  "(b@"
                  "(sssa(ss)dxb))",
                  &restored, &style);
    std::optional<PolishStyle> result;
    // The tuple carries a style even when nothing was restored, so it is decoded only when the
    // flag is set but released either way.
    if (restored) result = inputbus::decodeStyle(style);
    g_variant_unref(style);
    return result;
  }
  return storedStyles().resetToDefault(id);
}

PolishStyle InputLink::addStyle(const std::string& name) {
  if (const auto reply = callEngine("AddStyle", g_variant_new("(s)", name.c_str()))) {
    GVariant* style = g_variant_get_child_value(reply->get(), 0);
    PolishStyle added = inputbus::decodeStyle(style);
    g_variant_unref(style);
    return added;
  }
  return storedStyles().addCustom(name);
}

bool InputLink::deleteStyle(std::string_view id) {
  const std::string text(id);
  if (const auto reply = callEngine("DeleteStyle", g_variant_new("(s)", text.c_str()))) {
    // g_variant_get writes a gboolean, which is an int and wider than a bool, so the flag is
    // received in its own type and converted on return.
    gboolean deleted = FALSE;
    g_variant_get(reply->get(), "(b)", &deleted);
    return deleted != FALSE;
  }
  return storedStyles().remove(id);
}

}  // namespace brevanto::settings
