/*
 * Builds the dictation session, its hosted and local transcribers, the polisher and the voice
 * input service, and rewires them as the account or the speech model changes. The constructor
 * wires what it can at once, then starts a disk check whose result comes back as a job on the main
 * loop. Disk checks and downloads run as spawned tasks that touch the model state only through
 * such posted jobs, so the state needs no lock. When a check or a download finds the model ready,
 * applyVoiceTranscribers() runs again and gives the session the local transcriber.
 */
#include "app/voice/VoiceWiring.h"

#include "app/voice/HostedVoicePolisher.h"
#include "app/voice/HostedVoiceTranscriber.h"
#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CharacterText.h"
#include "core/llm/remote/HostedBackend.h"
#include "core/llm/remote/RemoteChatTransport.h"
#include "llm/download/BrevantoModelDownloader.h"
#include "llm/models/MLXModelPaths.h"
#include "llm/models/ModelCatalog.h"
#include "llm/models/ModelPreset.h"
#include "platform/runtime/Cancellation.h"
#include "platform/runtime/Continuation.h"

namespace brevanto {

// The cap is tested before each word is looked at, so input order decides which words get in, and
// a word that is skipped for its length takes no slot.
std::vector<std::string> VoiceWiring::hotwords(const std::vector<UserDictStore::LearnedWord>& learned) {
  std::vector<std::string> words;
  for (const UserDictStore::LearnedWord& word : learned) {
    if (words.size() == VoiceRequest::maxHotwords) break;
    // Length is counted in characters, not bytes: a word of 32 characters passes and one of 33 is
    // left out.
    if (chartext::count(word.word) >= hotwordLengthLimit) continue;
    words.push_back(word.word);
  }
  return words;
}

VoiceWiring::SpeechModelSource VoiceWiring::SpeechModelSource::system() {
  SpeechModelSource source;
  source.cacheDirectory = llm::MLXModelPaths::defaultCacheDirectory();
  source.hubCache = llm::MLXModelPaths::huggingFaceHubCache();
  source.documentsCache = llm::MLXModelPaths::documentsHuggingFaceCache();
  source.modelsBaseURL = std::string(llm::ModelCatalog::baseURL);
  return source;
}

std::shared_ptr<llm::LocalVoiceTranscriber> VoiceWiring::makeLocalTranscriber(const SpeechModelSource& source,
                                                                             const runtime::Clock& clock) {
  auto downloader = std::make_shared<llm::BrevantoModelDownloader>(source.hubCache, source.documentsCache,
                                                                   source.transport, &clock);
  // The speech snapshot may carry vocab.json and merges.txt in place of
  // tokenizer.json; the loader writes the latter from them.
  downloader->setAcceptsTokenizerSources(true);
  return std::make_shared<llm::LocalVoiceTranscriber>(std::move(downloader), std::string(llm::VoiceModel::modelID),
                                                      source.cacheDirectory, source.modelsBaseURL,
                                                      speechModelIdleUnload, clock);
}

// Order matters here: `local_`, `hosted_` and `session_` must exist before
// applyVoiceTranscribers() uses them, and the service is built only once the session has its
// transcribers. The model state is still "missing" at that point, so the local transcriber joins
// later, through the check started on the last line.
VoiceWiring::VoiceWiring(Sources sources, runtime::MainLoop& loop) : sources_(std::move(sources)), loop_(loop) {
  if (sources_.speechModel) local_ = makeLocalTranscriber(*sources_.speechModel, loop_.clock());
  hosted_ = std::make_shared<HostedVoiceSession>(sources_.transport);
  VoiceSession::Configuration configuration;
  if (sources_.pendingClip) configuration.pendingStore.emplace(*sources_.pendingClip);
  session_ = std::make_shared<VoiceSession>(std::move(configuration));
  applyVoiceTranscribers();

  // Only the `service` member is moved out; the credential and base URL closures stay in
  // `sources_`, since each later applyVoiceTranscribers() call reads them.
  VoiceInputService::Dependencies deps = std::move(sources_.service);
  deps.session = session_;
  // The closure holds its own copy of `learnedWords` rather than `this`. With no source, or one
  // that throws, the dictation goes on with an empty list.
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
    // The context arrives through a callback, and the continuation turns that into a plain return
    // value, so the calling thread blocks until the reply. No context source, no rich context and
    // a wait that ends without a value all give an empty string.
    runtime::Continuation<std::string> read;
    context->richContext(precedingChars, 0, [read](std::optional<RichContext> rich) {
      read.resume(rich ? rich->before : std::string());
    });
    return read.wait().value_or(std::string());
  };
  deps.warmUp = [hosted = hosted_, credential = sources_.credential, base = sources_.hostedBaseURL] {
    hosted->warmUp(base(), credential());
  };
  service_ = std::make_unique<VoiceInputService>(std::move(deps), loop_);
  service_->observeSession();
  service_->refreshRegistration();
  refreshModelState();
}

// `alive_` is cleared first, so a job that still runs on the loop during teardown returns before
// it touches a member. The service goes before the session it was given.
VoiceWiring::~VoiceWiring() {
  *alive_ = false;
  service_.reset();
  session_.reset();
  // Ends the transfer and the check before the transcriber goes.
  download_ = {};
  cancelledDownload_ = {};
  presenceCheck_ = {};
}

void VoiceWiring::setModelState(VoiceModelState state) {
  if (state == modelState_) return;
  // The state is stored before the observer runs, so an observer that calls modelState() sees the
  // new value.
  modelState_ = std::move(state);
  if (modelStateObserver_) modelStateObserver_(modelState_);
}

void VoiceWiring::refreshModelState() {
  if (!local_ || modelState_.kind == VoiceModelState::Kind::downloading) return;
  std::weak_ptr<bool> alive = alive_;
  presenceCheck_ = runtime::spawn([this, alive, local = local_] {
    const bool present = local->hasLocalWeights();
    loop_.post([this, alive, present] {
      const std::shared_ptr<bool> live = alive.lock();
      if (!live || !*live) return;
      // Tested a second time because a download may have started between the spawn and this job;
      // without it, a stale disk result would replace "downloading".
      if (modelState_.kind == VoiceModelState::Kind::downloading) return;
      if (modelState_.kind == VoiceModelState::Kind::failed && !present) return;
      const VoiceModelState next = present ? VoiceModelState::ready() : VoiceModelState::missing();
      // Stops here when nothing changed, which also spares the session a new set of hosted
      // clients.
      if (next == modelState_) return;
      setModelState(next);
      applyVoiceTranscribers();
    });
  });
}

void VoiceWiring::downloadSpeechModel(llm::DownloadProgress progress) {
  if (!local_ || modelState_.kind == VoiceModelState::Kind::downloading) return;
  // Set before the task is spawned, so a second call finds "downloading" and returns.
  setModelState(VoiceModelState::downloading(0));
  const std::uint64_t number = ++downloadNumber_;
  runningDownload_ = number;
  std::weak_ptr<bool> alive = alive_;
  // Wraps each report of this download so that it runs on the loop, and only while its number is
  // the running one. If download 1 is cancelled and download 2 started, `runningDownload_` holds 2
  // and a late report from 1 is dropped.
  auto onLoop = [this, alive, number](std::function<void()> job) {
    loop_.post([this, alive, number, job = std::move(job)] {
      const std::shared_ptr<bool> live = alive.lock();
      if (live && *live && runningDownload_ == number) job();
    });
  };
  download_ = runtime::spawn([this, local = local_, onLoop, progress = std::move(progress)](std::stop_token stop) {
    std::exception_ptr error;
    try {
      local->downloadWeights([this, onLoop, progress](double fraction) {
        onLoop([this, progress, fraction] {
          setModelState(VoiceModelState::downloading(fraction));
          if (progress) progress(fraction);
        });
      });
    } catch (...) {
      // Kept as a pointer so that the failure can travel to the loop thread, where
      // finishDownload() rethrows it to sort it by type.
      error = std::current_exception();
    }
    const bool cancelled = stop.stop_requested();
    onLoop([this, error, cancelled] { finishDownload(error, cancelled); });
  });
}

void VoiceWiring::finishDownload(std::exception_ptr error, bool cancelled) {
  runningDownload_.reset();
  if (!error) {
    // "ready" has to be set before applyVoiceTranscribers(), which hands over the local
    // transcriber in that state alone.
    setModelState(VoiceModelState::ready());
    applyVoiceTranscribers();
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const runtime::CancellationError&) {
    setModelState(VoiceModelState::missing());
  } catch (const std::exception& failure) {
    const auto* transport = dynamic_cast<const remote::TransportError*>(&failure);
    // A cancelled transfer can also surface as a transport error, or as some other exception after
    // the stop was requested. Both count as a cancellation and show "missing", not "failed".
    if (cancelled || (transport && transport->kind() == remote::TransportError::Kind::cancelled)) {
      setModelState(VoiceModelState::missing());
    } else {
      BrevantoLog::model().error("voice model download failed");
      setModelState(VoiceModelState::failed(failure.what()));
    }
  } catch (...) {
    BrevantoLog::model().error("voice model download failed");
    setModelState(VoiceModelState::failed("unknown error"));
  }
}

void VoiceWiring::cancelSpeechModelDownload() {
  if (modelState_.kind != VoiceModelState::Kind::downloading) return;
  download_.cancel();
  // Kept so that the loop thread does not wait here for the transfer to end.
  cancelledDownload_ = std::move(download_);
  // With no running number, reports already posted by this download fail the check in `onLoop` and
  // cannot overwrite the "missing" set below.
  runningDownload_.reset();
  setModelState(VoiceModelState::missing());
  BrevantoLog::model().notice("voice model download cancelled");
}

void VoiceWiring::applyVoiceTranscribers() {
  // Both values are read once, so the revocation test, the transcriber's URL and the polisher's
  // configuration in this call agree with each other.
  const std::string credential = sources_.credential();
  const std::string baseURL = sources_.hostedBaseURL();
  const bool signedIn = !credential.empty();
  // Signed out, or another service: what the clients of before still send
  // ends now. A sign-in or a renewed credential leaves them be.
  if (hostedWiring_ && hostedWiring_->signedIn && (!signedIn || hostedWiring_->baseURL != baseURL)) {
    hostedRevoked_.request_stop();
    // A stop source cannot be rearmed, so the clients built below need a fresh one; the earlier
    // clients keep their tokens of the stopped source.
    hostedRevoked_ = std::stop_source();
    BrevantoLog::voice().notice("hosted voice requests in flight ended");
  }
  hostedWiring_ = HostedWiring{signedIn, baseURL};
  // The hosted transcriber is wired also when signed out: it refuses an
  // empty credential before anything is sent, so the dictation says to sign
  // in (and keeps the clip) rather than failing with no transcriber. Both
  // clients read the credential at each request.
  std::shared_ptr<VoiceTranscriber> cloud = std::make_shared<HostedVoiceTranscriber>(
      LLMBackendID::hosted, baseURL, HostedVoiceTranscriber::CredentialSource(sources_.credential),
      hosted_->transport(), hostedRevoked_.get_token());
  // Stays null while signed out, and setPolisher() below then puts that null in place of the
  // polisher handed over before.
  std::shared_ptr<VoicePolisher> polisher;
  if (signedIn) {
    polisher = std::make_shared<HostedVoicePolisher>(remote::HostedBackend::config(credential, baseURL),
                                                     hosted_->transport(), sources_.credential,
                                                     hostedRevoked_.get_token());
  }
  std::shared_ptr<VoiceTranscriber> local;
  if (modelState_ == VoiceModelState::ready()) local = local_;
  session_->setTranscribers(cloud, local);
  session_->setPolisher(polisher);
  BrevantoLog::voice().info("voice transcribers hosted=%{bool}d local=%{bool}d", signedIn, local != nullptr);
}

}  // namespace brevanto
