/*
 * Converts the model page's data to and from the bus: profiles, download progress, the whole area
 * state and a probe's result. Encoding builds nested tuples; decoding checks the type at the top,
 * then reads children by position and turns kind names back into values, giving nullopt when one
 * is unknown. The layout is repeated in the type constants, the encoders' format strings, the
 * child indices and the introspection text, and all of them must change together.
 */
#include "app/engineexports/ModelAreaWire.h"

#include <array>

namespace brevanto::settings {
namespace {

constexpr const char* availabilityType = "(ssx)";
constexpr const char* profileType = "(ssssb)";
constexpr const char* downloadType = "(sds)";
// A reply is a tuple of out arguments, so the single state struct sits in one more pair of
// parentheses than in the introspection text. The struct has twelve children, 0 to 11, as decode
// numbers them.
constexpr const char* kModelStateType = "((s(ssx)a(s(ssx)ss)ssbsssa(ssssb)s(sds)))";
constexpr const char* probeType = "((bxsss))";

// The names on the wire, used in both directions. The first row is also nameOf's fallback, so its
// place matters, and a new row means raising the count in the type.
constexpr std::array<std::pair<LLMProviderAvailability::Kind, std::string_view>, 4> availabilityKinds = {{
    {LLMProviderAvailability::Kind::needsDownload, "needsDownload"},
    {LLMProviderAvailability::Kind::unavailable, "unavailable"},
    {LLMProviderAvailability::Kind::ready, "ready"},
    {LLMProviderAvailability::Kind::availableOnDemand, "availableOnDemand"},
}};

constexpr std::array<std::pair<llm::MLXModelState::Kind, std::string_view>, 6> downloadKinds = {{
    {llm::MLXModelState::Kind::downloading, "downloading"},
    {llm::MLXModelState::Kind::failed, "failed"},
    {llm::MLXModelState::Kind::unloaded, "unloaded"},
    {llm::MLXModelState::Kind::loading, "loading"},
    {llm::MLXModelState::Kind::ready, "ready"},
    {llm::MLXModelState::Kind::unloading, "unloading"},
}};

// A kind with no row is sent under the first row's name, so a new kind needs its own row or it
// arrives as needsDownload or downloading.
template <class Kind, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Kind, std::string_view>, N>& table, Kind kind) {
  for (const auto& [each, name] : table) {
    if (each == kind) return name;
  }
  return table.front().second;
}

// Unlike nameOf this has no fallback: a name without a row gives nullopt, and the decoders then
// refuse the whole value.
template <class Kind, std::size_t N>
std::optional<Kind> kindOf(const std::array<std::pair<Kind, std::string_view>, N>& table, std::string_view name) {
  for (const auto& [each, text] : table) {
    if (text == name) return each;
  }
  return std::nullopt;
}

// Copies the characters, so the result outlives the Child it was read from; the value must be a
// string.
std::string text(GVariant* value) {
  gsize length = 0;
  const gchar* chars = g_variant_get_string(value, &length);
  return std::string(chars, length);
}

// Children of a tuple or array, each released after use.
struct Child {
  // Takes a reference of its own, released by the destructor; index must be below the parent's
  // child count.
  explicit Child(GVariant* parent, gsize index) : value(g_variant_get_child_value(parent, index)) {}
  ~Child() { g_variant_unref(value); }
  // A copy would release the same reference twice.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  GVariant* value;
};

GVariant* encodeAvailability(const LLMProviderAvailability& availability) {
  // g_variant_new needs a terminated C string, which a string_view doesn't promise, so the name is
  // copied first.
  const std::string kind(nameOf(availabilityKinds, availability.kind));
  return g_variant_new(availabilityType, kind.c_str(), availability.reason.c_str(),
                       static_cast<gint64>(availability.bytes.value_or(-1)));
}

std::optional<LLMProviderAvailability> decodeAvailability(GVariant* value) {
  // There is no type check here: decode has already matched the whole tuple, which fixes these
  // three children.
  const Child kind(value, 0), reason(value, 1), bytes(value, 2);
  const std::optional<LLMProviderAvailability::Kind> parsed = kindOf(availabilityKinds, text(kind.value));
  if (!parsed) return std::nullopt;
  LLMProviderAvailability out;
  out.kind = *parsed;
  out.reason = text(reason.value);
  const gint64 count = g_variant_get_int64(bytes.value);
  if (count >= 0) out.bytes = count;
  return out;
}

}  // namespace

// These types must match what the encoders send, less the outer parentheses of the reply tuple.
// DownloadModel, CancelDownload and UnloadModel return nothing, so progress travels in the signal,
// whose (sds) is the layout encodeDownload writes, and in the state.
std::string_view modelAreaIntrospection() {
  return R"xml(<node><interface name="org.brevanto.inputmethod.Brevanto.Model">
  <method name="Refresh"><arg direction="out" type="(s(ssx)a(s(ssx)ss)ssbsssa(ssssb)s(sds))"/></method>
  <method name="SetPreference"><arg direction="in" type="s"/>
    <arg direction="out" type="(s(ssx)a(s(ssx)ss)ssbsssa(ssssb)s(sds))"/></method>
  <method name="SetFallbackOnRateLimit"><arg direction="in" type="b"/>
    <arg direction="out" type="(s(ssx)a(s(ssx)ss)ssbsssa(ssssb)s(sds))"/></method>
  <method name="SetModelPreset"><arg direction="in" type="s"/>
    <arg direction="out" type="(s(ssx)a(s(ssx)ss)ssbsssa(ssssb)s(sds))"/></method>
  <method name="ProfileForEditing"><arg direction="in" type="s"/>
    <arg direction="out" type="b"/><arg direction="out" type="(ssssb)"/>
    <arg direction="out" type="b" name="hasStoredKey"/></method>
  <method name="SaveProfile"><arg direction="in" type="(ssssb)"/>
    <arg direction="in" type="b" name="replaceKey"/><arg direction="in" type="s" name="key"/>
    <arg direction="out" type="(s(ssx)a(s(ssx)ss)ssbsssa(ssssb)s(sds))"/></method>
  <method name="SwitchProfile"><arg direction="in" type="s"/>
    <arg direction="out" type="(s(ssx)a(s(ssx)ss)ssbsssa(ssssb)s(sds))"/></method>
  <method name="DeleteProfile"><arg direction="in" type="s"/>
    <arg direction="out" type="(s(ssx)a(s(ssx)ss)ssbsssa(ssssb)s(sds))"/></method>
  <method name="TestEndpoint"><arg direction="in" type="s" name="profileId"/>
    <arg direction="in" type="s" name="baseURL"/><arg direction="in" type="s" name="model"/>
    <arg direction="in" type="b" name="replaceKey"/><arg direction="in" type="s" name="key"/>
    <arg direction="in" type="u" name="timeoutSeconds"/><arg direction="out" type="(bxsss)"/></method>
  <method name="LocalCacheHit"><arg direction="out" type="b"/></method>
  <method name="DownloadModel"/>
  <method name="CancelDownload"/>
  <method name="UnloadModel"/>
  <signal name="DownloadStateChanged"><arg type="(sds)"/></signal>
</interface></node>)xml";
}

namespace ModelAreaWire {

GVariant* encodeProfile(const ProfileFields& profile) {
  return g_variant_new(profileType, profile.id.c_str(), profile.name.c_str(), profile.baseURL.c_str(),
                       profile.model.c_str(), static_cast<gboolean>(profile.reasoningEffortRejected));
}

std::optional<ProfileFields> decodeProfile(GVariant* value) {
  // Comes first because the child indices and getters below rely on the type.
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE(profileType))) return std::nullopt;
  const Child id(value, 0), name(value, 1), baseURL(value, 2), model(value, 3), rejected(value, 4);
  // hasStoredKey isn't part of the tuple; ProfileForEditing returns it as an argument of its own.
  return ProfileFields{text(id.value), text(name.value), text(baseURL.value), text(model.value),
                       g_variant_get_boolean(rejected.value) != FALSE};
}

GVariant* encodeDownload(const llm::MLXModelState& state) {
  const std::string kind(nameOf(downloadKinds, state.kind));
  return g_variant_new(downloadType, kind.c_str(), state.fraction, state.reason.c_str());
}

std::optional<llm::MLXModelState> decodeDownload(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE(downloadType))) return std::nullopt;
  const Child kind(value, 0), fraction(value, 1), reason(value, 2);
  const std::optional<llm::MLXModelState::Kind> parsed = kindOf(downloadKinds, text(kind.value));
  // An unknown kind makes the progress unreadable, and through it the whole state in decode.
  if (!parsed) return std::nullopt;
  return llm::MLXModelState{*parsed, g_variant_get_double(fraction.value), text(reason.value)};
}

enginebus::BusVariant encode(const ModelAreaState& state) {
  GVariantBuilder rows;
  // With the full array type given, a list without rows still ends as a valid typed array.
  g_variant_builder_init(&rows, G_VARIANT_TYPE("a(s(ssx)ss)"));
  for (const llm::LLMBackendStatus& row : state.statuses) {
    const std::string id(rawValue(row.id));
    g_variant_builder_add_value(&rows, g_variant_new("(s@(ssx)ss)", id.c_str(), encodeAvailability(row.availability),
                                                     row.displayName.c_str(), row.detail.c_str()));
  }
  GVariantBuilder profiles;
  g_variant_builder_init(&profiles, G_VARIANT_TYPE("a(ssssb)"));
  for (const ProfileFields& profile : state.profiles) g_variant_builder_add_value(&profiles, encodeProfile(profile));
  const std::string active(rawValue(state.activeBackend));
  // The "@" places take over the floating values built for them, so nothing is released here, and
  // the plain texts are copied while their strings still live. Each builder is ended once, at its
  // list's position.
  return enginebus::BusVariant(g_variant_new(
      "((s@(ssx)@a(s(ssx)ss)ssbsss@a(ssssb)s@(sds)))", active.c_str(), encodeAvailability(state.activeAvailability),
      g_variant_builder_end(&rows), state.preference.c_str(), state.modelPreset.c_str(),
      static_cast<gboolean>(state.fallbackOnRateLimit), state.remoteModel.c_str(),
      state.resetsAt.value_or("").c_str(), state.statusLine.c_str(), g_variant_builder_end(&profiles),
      state.activeProfileID.c_str(), encodeDownload(state.download)));
}

std::optional<ModelAreaState> decode(GVariant* tuple) {
  if (tuple == nullptr || !g_variant_is_of_type(tuple, G_VARIANT_TYPE(kModelStateType))) return std::nullopt;
  const Child inner(tuple, 0);
  GVariant* value = inner.value;
  ModelAreaState state;
  const Child active(value, 0), availability(value, 1), rows(value, 2), preference(value, 3), preset(value, 4),
      fallback(value, 5), remoteModel(value, 6), resetsAt(value, 7), statusLine(value, 8), profiles(value, 9),
      activeProfile(value, 10), download(value, 11);
  const std::optional<LLMBackendID> activeID = llmBackendID(text(active.value));
  const std::optional<LLMProviderAvailability> activeAvailability = decodeAvailability(availability.value);
  const std::optional<llm::MLXModelState> downloadState = decodeDownload(download.value);
  // After the type check, names of ids and kinds are what can still be wrong, so these three are
  // settled before the state is filled.
  if (!activeID || !activeAvailability || !downloadState) return std::nullopt;
  state.activeBackend = *activeID;
  state.activeAvailability = *activeAvailability;
  for (gsize i = 0; i < g_variant_n_children(rows.value); ++i) {
    const Child row(rows.value, i);
    const Child id(row.value, 0), rowAvailability(row.value, 1), name(row.value, 2), detail(row.value, 3);
    const std::optional<LLMBackendID> rowID = llmBackendID(text(id.value));
    const std::optional<LLMProviderAvailability> decoded = decodeAvailability(rowAvailability.value);
    // One unreadable row refuses the whole state, so a caller never gets a shortened list of
    // back-ends.
    if (!rowID || !decoded) return std::nullopt;
    state.statuses.push_back({*rowID, *decoded, text(name.value), text(detail.value)});
  }
  state.preference = text(preference.value);
  state.modelPreset = text(preset.value);
  state.fallbackOnRateLimit = g_variant_get_boolean(fallback.value) != FALSE;
  state.remoteModel = text(remoteModel.value);
  // Reverses encode, which sends a missing reset time as an empty text.
  if (std::string reset = text(resetsAt.value); !reset.empty()) state.resetsAt = std::move(reset);
  state.statusLine = text(statusLine.value);
  for (gsize i = 0; i < g_variant_n_children(profiles.value); ++i) {
    const Child profile(profiles.value, i);
    // The check of the full type has already fixed each element as a profile, so this drops none.
    if (std::optional<ProfileFields> fields = decodeProfile(profile.value)) state.profiles.push_back(*fields);
  }
  state.activeProfileID = text(activeProfile.value);
  state.download = *downloadState;
  return state;
}

// Both reply and message are sent whatever the outcome; the flag tells decodeProbe which one to
// keep.
enginebus::BusVariant encodeProbe(const remote::RemoteProbeResult& result) {
  return enginebus::BusVariant(g_variant_new(probeType, static_cast<gboolean>(result.kind == remote::RemoteProbeResult::Kind::success),
                                             static_cast<gint64>(result.latencyMs), result.reply.c_str(),
                                             result.message.c_str(), result.notice.value_or("").c_str()));
}

std::optional<remote::RemoteProbeResult> decodeProbe(GVariant* tuple) {
  if (tuple == nullptr || !g_variant_is_of_type(tuple, G_VARIANT_TYPE(probeType))) return std::nullopt;
  const Child inner(tuple, 0);
  const Child ok(inner.value, 0), latency(inner.value, 1), reply(inner.value, 2), message(inner.value, 3),
      notice(inner.value, 4);
  // A success keeps latency and reply, a failure only the message: (TRUE, 120, "ok", "slow", "")
  // gives a success with 120 and "ok", and the same with FALSE gives a failure with "slow".
  remote::RemoteProbeResult result = g_variant_get_boolean(ok.value) != FALSE
                                         ? remote::RemoteProbeResult::success(g_variant_get_int64(latency.value), text(reply.value))
                                         : remote::RemoteProbeResult::failure(text(message.value));
  // The notice can go with either outcome; an empty one reads as none.
  if (std::string line = text(notice.value); !line.empty()) result.notice = std::move(line);
  return result;
}

}  // namespace ModelAreaWire

}  // namespace brevanto::settings
