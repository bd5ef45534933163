/*
 * Asks the engine over the bus for the voice settings, the recording device and the speech model,
 * and answers from this machine when no reply comes. Requests pass through callEngine, which
 * reduces failures to an empty reply; the caller's callback then picks its own fallback, such as
 * the stored defaults, a local device list or a check of the disk. Model state also arrives
 * unasked through a signal subscribed to in the constructor and is handed on to the observers.
 * Callbacks given to the engine are wrapped by calls_.
 */
#include "app/settings/VoiceLink.h"

#include "app/engineexports/VoiceAreaWire.h"
#include "app/environment/AppEnvironment.h"
#include "app/voice/VoiceWiring.h"
#include "core/diagnostics/BrevantoLog.h"
#include "platform/runtime/Clock.h"

namespace brevanto::settings {

using enginebus::BusVariant;

VoiceLink::Seams VoiceLink::Seams::system() {
  return {[] { return VoiceInputDevices::available(); },
          [] {
            // The transcriber is made for this one question and dropped at the end of the
            // expression.
            return VoiceWiring::makeLocalTranscriber(VoiceWiring::SpeechModelSource::system(),
                                                     runtime::SteadyClock::shared())
                ->hasLocalWeights();
          }};
}

VoiceLink::VoiceLink(SettingsContext& context, Seams seams)
    : context_(context), seams_(std::move(seams)), calls_(context.loop) {
  // Without an engine there is nothing to subscribe to, so observers registered later hear
  // nothing.
  if (context_.engine == nullptr) return;
  context_.engine->subscribe(voicebus::area, voicebus::modelStateSignal, calls_.guarded([this](GVariant* args) {
    // The signal must carry one (sds) structure inside its argument tuple. The type is checked
    // before the child is taken, because g_variant_get_child_value needs a container with that
    // index. It returns a new reference, which is released once decoding is done.
    GVariant* state = args != nullptr && g_variant_is_of_type(args, G_VARIANT_TYPE("((sds))"))
                          ? g_variant_get_child_value(args, 0)
                          : nullptr;
    const std::optional<VoiceModelState> decoded = voicebus::decodeModelState(state);
    if (state != nullptr) g_variant_unref(state);
    if (!decoded) return;
    // An observer must not call observeModelState from here: growing the vector would invalidate
    // this loop.
    for (const auto& observer : observers_) observer(*decoded);
  }));
}

bool VoiceLink::engineRunning() const { return context_.engine != nullptr && context_.engine->engineRunning(); }

void VoiceLink::callEngine(std::string_view method, GVariant* args, Reply reply) {
  BusVariant owned(args);
  if (!engineRunning()) {
    // With no engine the reply runs before callEngine returns, so callers must have their own
    // state in order before they call.
    reply(std::nullopt);
    return;
  }
  context_.engine->call(
      voicebus::area, method, std::move(owned),
      calls_.guarded([name = std::string(method), reply = std::move(reply)](enginebus::CallResult result) {
        if (result.ok()) return reply(std::move(result.value));
        // An absent engine is an ordinary case with a fallback, so it is not logged.
        if (!result.error->engineAbsent()) {
          BrevantoLog::voice().error("settings voice call failed method=%{public}s error=%{public}s", name.c_str(),
                                     result.error->message.c_str());
        }
        reply(std::nullopt);
      }));
}

namespace {

// g_variant_get requires a value that matches its format string, so replies pass this check before
// they are unpacked.
bool replyIs(const std::optional<BusVariant>& reply, const char* type) {
  return reply && reply->get() != nullptr && g_variant_is_of_type(reply->get(), G_VARIANT_TYPE(type));
}

}  // namespace

VoiceLink::Switches VoiceLink::storedSwitches() {
  // The engine may have written these keys itself, so the defaults are reloaded before reading. A
  // key without a stored value counts as on.
  context_.defaults.reload();
  return {context_.defaults.boolean(AppEnvironment::voiceInputKey).value_or(true),
          context_.defaults.boolean(AppEnvironment::preferContinuityMicrophoneKey).value_or(true)};
}

void VoiceLink::switches(std::function<void(Switches)> done) {
  callEngine("Switches", nullptr, [this, done = std::move(done)](std::optional<BusVariant> reply) {
    if (!replyIs(reply, "(bb)")) return done(storedSwitches());
    // g_variant_get writes a gboolean, which is an int, so a bool's address would not do here.
    gboolean enabled = TRUE, prefers = TRUE;
    g_variant_get(reply->get(), "(bb)", &enabled, &prefers);
    done({enabled != FALSE, prefers != FALSE});
  });
}

void VoiceLink::setVoiceEnabled(bool on) {
  callEngine("SetVoiceEnabled", g_variant_new("(b)", static_cast<gboolean>(on)),
             [this, on](std::optional<BusVariant> reply) {
               // The engine wrote the key; otherwise it reads it at its start.
               if (!reply) context_.defaults.setBoolean(AppEnvironment::voiceInputKey, on);
             });
}

void VoiceLink::setPrefersExternalMicrophone(bool on) {
  callEngine("SetPrefersExternalMicrophone", g_variant_new("(b)", static_cast<gboolean>(on)),
             [this, on](std::optional<BusVariant> reply) {
               // An error reply also arrives as none, so the choice is stored here in that case
               // too.
               if (!reply) context_.defaults.setBoolean(AppEnvironment::preferContinuityMicrophoneKey, on);
             });
}

void VoiceLink::inputDeviceName(bool prefersExternal, std::function<void(std::optional<std::string>)> done) {
  callEngine("InputDevice", g_variant_new("(b)", static_cast<gboolean>(prefersExternal)),
             [this, prefersExternal, done = std::move(done)](std::optional<BusVariant> reply) {
               if (replyIs(reply, "(bs)")) {
                 gboolean found = FALSE;
                 const gchar* name = nullptr;
                 // "&s" borrows the text from the reply instead of copying it, so the name has to
                 // become a std::string while the reply is still alive.
                 g_variant_get(reply->get(), "(b&s)", &found, &name);
                 return done(found != FALSE ? std::optional<std::string>(name) : std::nullopt);
               }
               const std::optional<VoiceInputDevice> device =
                   VoiceInputDevices::resolve(seams_.devices(), prefersExternal);
               done(device ? std::optional<std::string>(device->name) : std::nullopt);
             });
}

void VoiceLink::refreshModelState(std::function<void(VoiceModelState)> done) {
  callEngine("RefreshModelState", nullptr, [this, done = std::move(done)](std::optional<BusVariant> reply) mutable {
    // Once an engine has answered, the disk is not asked: it could not tell a running or failed
    // download from a missing model. An answer that cannot be decoded leaves `done` uncalled.
    if (reply) {
      GVariant* state = replyIs(reply, "((sds))") ? g_variant_get_child_value(reply->get(), 0) : nullptr;
      const std::optional<VoiceModelState> decoded = voicebus::decodeModelState(state);
      if (state != nullptr) g_variant_unref(state);
      if (decoded) done(*decoded);
      return;
    }
    // The task copies the seam function and does not capture the link, since the check may run on
    // any thread.
    calls_.run(
        [onDisk = seams_.speechModelOnDisk] { return onDisk() ? VoiceModelState::ready() : VoiceModelState::missing(); },
        std::move(done));
  });
}

void VoiceLink::downloadModel(std::function<void(bool started)> done) {
  // Any reply counts as started; its content is not read.
  callEngine("DownloadModel", nullptr,
             [done = std::move(done)](std::optional<BusVariant> reply) { done(reply.has_value()); });
}

void VoiceLink::cancelModelDownload() {
  callEngine("CancelModelDownload", nullptr, [](std::optional<BusVariant>) {});
}

// An observer stays for the link's whole life, so one that can die earlier has to guard itself, as
// VoicePageModel does with a weak pointer.
void VoiceLink::observeModelState(std::function<void(const VoiceModelState&)> observer) {
  observers_.push_back(std::move(observer));
}

}  // namespace brevanto::settings
