/*
 * Assembles dictation for the IBus engine: the constructor gathers callbacks and shared objects
 * into one Sources value, hands that to VoiceWiring, then connects the finished wiring to the
 * recorder and the environment. Those last hooks need the wiring's address, so they can be set
 * only after it exists. The callbacks hold the environment and the renderer by reference, so both
 * must outlive this object.
 */
#include "app/ibus/IBusVoiceInput.h"

#include "app/engineexports/ModelDownloads.h"
#include "app/voice/VoiceRecorder.h"
#include "app/voice/VoiceTextInserter.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "platform/BundleIdentifier.h"
#include "core/voice/PendingVoiceStore.h"

namespace brevanto {
namespace {

// Maps badge calls onto renderer messages. The rectangle is dropped because showMessage takes no
// position, a duration is passed only by flash, and hiding is an empty message.
class IBusVoiceBadge final : public VoiceHintBadge {
 public:
  explicit IBusVoiceBadge(IBusCandidateRenderer& renderer) : renderer_(renderer) {}
  void show(const std::string& text, const Rect&) override { renderer_.showMessage(text, std::nullopt); }
  void flash(const std::string& text, const Rect&, std::chrono::milliseconds duration) override {
    renderer_.showMessage(text, duration);
  }
  void hide() override { renderer_.showMessage(std::string(), std::nullopt); }

 private:
  IBusCandidateRenderer& renderer_;
};

}  // namespace

IBusVoiceInput::IBusVoiceInput(AppEnvironment& environment, IBusCandidateRenderer& renderer, Seams seams,
                               runtime::MainLoop& loop)
    : environment_(environment) {
  VoiceWiring::Sources sources;
  sources.credential = [&environment] { return environment.accountCredential(); };
  sources.hostedBaseURL = [&environment] { return environment.hostedEnvironment().baseURL; };
  if (std::shared_ptr<UserDictStore> store = environment.userDictionary()) {
    // The callback shares ownership of the store. Without a user dictionary it stays unset.
    sources.learnedWords = [store] { return store->learnedWords(); };
  }
  sources.context = environment.contextReader();
  sources.pendingClip = PendingVoiceStore::applicationSupportDefault(platform::kBundleIdentifier);
  sources.transport = std::make_shared<remote::CurlChatTransport>();
  sources.speechModel = VoiceWiring::SpeechModelSource::system();
  // The same server as the language model's downloads (a mirror or a test's
  // loopback server when BREVANTO_MODELS_BASE_URL names one).
  sources.speechModel->modelsBaseURL = settings::ModelDownloads::modelsBaseURL();
  VoiceInputService::Dependencies& deps = sources.service;
  deps.badge = std::make_shared<IBusVoiceBadge>(renderer);
  auto recorder = std::make_shared<PulseVoiceRecorder>(loop);
  deps.recorder = recorder;
  VoiceTextInserter::Options inserterOptions;
  inserterOptions.isSecureEventInputEnabled = seams.isSecureInput;
  inserterOptions.focusMemory = seams.focusMemory;
  inserterOptions.routes = seams.routes;
  deps.inserter = std::make_shared<VoiceTextInserter>(seams.desktop, seams.paste, inserterOptions);
  deps.isEnabled = [&environment] { return environment.voiceEnabled(); };
  deps.prefersExternalMicrophone = [&environment] { return environment.prefersContinuityMicrophone(); };
  deps.isComposing = [&renderer] { return renderer.isVisible(); };
  deps.developerMode = [&environment] { return environment.developerMode().isOn(); };
  // The paste channel is captured by value, and a session without one reports false here.
  deps.placeOnClipboard = [paste = seams.paste](const std::string& text) {
    return paste != nullptr && paste->setClipboardText(text);
  };
  // deps refers into sources, so nothing may be set through it after this move; the recorder stays
  // reachable through its own pointer.
  wiring_ = std::make_unique<VoiceWiring>(std::move(sources), loop);
  // The credential hook shares this cell rather than the bare pointer, so a copy of the hook
  // called after destruction reads null and does nothing.
  alive_ = std::make_shared<std::atomic<VoiceWiring*>>(wiring_.get());
  recorder->onInterrupted = [wiring = wiring_.get()] { wiring->service().interrupted(); };
  environment.refreshVoiceRegistration = [wiring = wiring_.get()] { wiring->service().refreshRegistration(); };
  environment.voiceCredentialChanged = [alive = alive_] {
    if (VoiceWiring* wiring = alive->load()) wiring->applyVoiceTranscribers();
  };
}

IBusVoiceInput::~IBusVoiceInput() {
  alive_->store(nullptr);
  environment_.refreshVoiceRegistration = nullptr;
  environment_.voiceCredentialChanged = nullptr;
  // Goes last, because the registration hook cleared above holds a plain pointer to it.
  wiring_.reset();
}

}  // namespace brevanto
