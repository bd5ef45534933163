#include "app/voice/VoiceWiring.h"

#include "app/voice/HostedVoicePolisher.h"
#include "app/voice/HostedVoiceTranscriber.h"
#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CharacterText.h"
#include "core/llm/remote/HostedBackend.h"
#include "platform/runtime/Continuation.h"

namespace brevanto {

std::vector<std::string> VoiceWiring::hotwords(const std::vector<UserDictStore::LearnedWord>& learned) {
  std::vector<std::string> words;
  for (const UserDictStore::LearnedWord& word : learned) {
    if (words.size() == VoiceRequest::maxHotwords) break;
    if (chartext::count(word.word) >= hotwordLengthLimit) continue;
    words.push_back(word.word);
  }
  return words;
}

VoiceWiring::VoiceWiring(Sources sources, runtime::MainLoop& loop) : sources_(std::move(sources)), loop_(loop) {
  hosted_ = std::make_shared<HostedVoiceSession>(sources_.transport);
  VoiceSession::Configuration configuration;
  if (sources_.pendingClip) configuration.pendingStore.emplace(*sources_.pendingClip);
  session_ = std::make_shared<VoiceSession>(std::move(configuration));
  applyVoiceTranscribers();

  VoiceInputService::Dependencies deps = std::move(sources_.service);
  deps.session = session_;
  deps.hotwords = [learned = sources_.learnedWords] {
    if (!learned) return std::vector<std::string>{};
    try {
      return hotwords(learned());
    } catch (const std::exception&) {
      return std::vector<std::string>{};
    }
  };
  deps.precedingContext = [context = sources_.context] {
    if (!context) return std::string();
    runtime::Continuation<std::string> read;
    context->richContext(precedingChars, 0, [read](std::optional<RichContext> rich) {
      read.resume(rich ? rich->before : std::string());
    });
    return read.wait().value_or(std::string());
  };
  deps.warmUp = [hosted = hosted_, credential = sources_.credential, base = sources_.hostedBaseURL] {
    hosted->warmUp(base, credential());
  };
  service_ = std::make_unique<VoiceInputService>(std::move(deps), loop_);
  service_->observeSession();
  service_->refreshRegistration();
}

VoiceWiring::~VoiceWiring() {
  service_.reset();
  session_.reset();
}

void VoiceWiring::applyVoiceTranscribers() {
  const std::string credential = sources_.credential();
  std::shared_ptr<VoiceTranscriber> cloud;
  std::shared_ptr<VoicePolisher> polisher;
  if (!credential.empty()) {
    cloud = std::make_shared<HostedVoiceTranscriber>(LLMBackendID::hosted, sources_.hostedBaseURL, credential,
                                                     hosted_->transport());
    polisher = std::make_shared<HostedVoicePolisher>(
        remote::HostedBackend::config(credential, sources_.hostedBaseURL), hosted_->transport());
  }
  // The local transcriber comes with the on-device speech model, which this
  // build does not have.
  session_->setTranscribers(cloud, nullptr);
  session_->setPolisher(polisher);
  BrevantoLog::voice().info("voice transcribers hosted=%{bool}d local=%{bool}d", cloud != nullptr, false);
}

}  // namespace brevanto
