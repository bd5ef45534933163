/*
 * Turns the speech model's state into its bus form and back, both ways through the one table of
 * kind names.
 */
#include "app/engineexports/VoiceAreaWire.h"

#include <array>
#include <string>
#include <utility>

namespace brevanto::voicebus {
namespace {

using Kind = VoiceModelState::Kind;

constexpr const char* kVoiceStateType = "(sds)";

constexpr std::array<std::pair<Kind, std::string_view>, 4> kinds = {{
    {Kind::downloading, "downloading"},
    {Kind::failed, "failed"},
    {Kind::missing, "missing"},
    {Kind::ready, "ready"},
}};

}  // namespace

GVariant* encodeModelState(const VoiceModelState& state) {
  // A kind without a row in the table would go out as "downloading", the first one, so each Kind
  // needs a row.
  std::string_view name = kinds.front().second;
  for (const auto& [kind, text] : kinds) {
    if (kind == state.kind) name = text;
  }
  const std::string kind(name);
  return g_variant_new(kVoiceStateType, kind.c_str(), state.fraction, state.reason.c_str());
}

std::optional<VoiceModelState> decodeModelState(GVariant* value) {
  // g_variant_get needs a value that matches its format, so null and other types are turned away
  // first.
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE(kVoiceStateType))) return std::nullopt;
  const gchar* name = nullptr;
  double fraction = 0;
  const gchar* reason = nullptr;
  // With &s both pointers refer into value and are not freed; they last only as long as it does.
  g_variant_get(value, "(&sd&s)", &name, &fraction, &reason);
  for (const auto& [kind, text] : kinds) {
    if (text != name) continue;
    switch (kind) {
      case Kind::downloading: return VoiceModelState::downloading(fraction);
      case Kind::failed: return VoiceModelState::failed(reason);
      case Kind::missing: return VoiceModelState::missing();
      case Kind::ready: return VoiceModelState::ready();
    }
  }
  return std::nullopt;
}

}  // namespace brevanto::voicebus
