/*
 * Builds the application's environment over scratch stores and checks its wiring from outside:
 * construction order, stored switches, account changes and dictionaries that fail. A test first
 * writes preferences, endpoints or credentials into a Scratch folder, then builds the environment
 * and reads its getters, the recorded trace or the requests a fake server has seen. The stores a
 * test writes through are separate objects on the same files as the environment's, so values meant
 * for the launch have to be stored before it is built. Work posted to the main loop shows only
 * after the test has run the loop by hand.
 */
#include "app/environment/AppEnvironment.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include "core/wire/CandidateRendering.h"
#include "core/wire/ContextReading.h"
#include "platform/runtime/Clock.h"
#include "tests/app/environment/EnvironmentTestSupport.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"
#include "tools/fakeendpoint/FakeHostedService.h"
#include "app/account/AccountCredentialStore.h"
#include "core/llm/remote/HostedBackend.h"
#include "platform/Log.h"

namespace brevanto::testing {
namespace {

// A composition root over a scratch folder, on a manual clock.
struct Scratch : BackendScratch {
  // Posted work waits here until a test runs the loop, which lets the state before and after
  // delivery be checked separately. The clock goes into the environment by pointer and the trace
  // callback captures this, so the Scratch has to be declared before the environment and outlive
  // it.
  runtime::MainLoop loop;
  runtime::ManualClock clock;
  std::vector<std::string> trace;

  // The data subfolder is only named here, not created; one test puts a plain file in its place to
  // make the dictionary fail to open.
  AppEnvironment::Places places() const {
    AppEnvironment::Places places;
    places.userDictionary = dir.path() / "data" / "userdict.sqlite";
    places.polishStyles = dir.path() / "data" / "styles.json";
    places.backends = sources();
    return places;
  }
  // Model work and polling share the one manual clock. No test here moves it forward, so no check
  // depends on how long the test itself takes.
  std::unique_ptr<AppEnvironment> make() {
    AppEnvironment::FrontEnd frontEnd;
    frontEnd.modelClock = &clock;
    frontEnd.pollClock = &clock;
    return std::make_unique<AppEnvironment>(shippedEngineData(), loop, std::move(frontEnd), places(),
                                            [this](const std::string& step) { trace.push_back(step); });
  }
};

// The trace pins order as well as constants. Polish and completion report provider=null although
// an endpoint is stored, because the back-end is resolved only near the end, after the services
// that will use it exist.
TEST(AppEnvironmentTest, BuildsItsServicesInOrderWithTheirConstants) {
  fakeendpoint::FakeEndpointServer server;
  Scratch scratch;
  scratch.setPreference("remote");
  scratch.addEndpoint(server.baseURL());
  const auto environment = scratch.make();
  // The word count is taken from the loaded data, so a changed dictionary does not break the
  // expected trace.
  const std::string english = std::to_string(shippedEngineData().engine.english().count());
  EXPECT_EQ(scratch.trace,
            (std::vector<std::string>{
                "engine english=" + english,
                "context",
                "correction provider=null debounce=180ms ceiling=500ms",
                "styles selected=" + environment->polishStyles().selectedID(),
                "hosted baseURL=" + remote::HostedBackend::Environment::resolve(scratch.defaults()).baseURL,
                "switches selectionHotkey=1 voice=1 continuityMicrophone=1",
                "polish provider=null enabled=1 debounce=150ms",
                "completion provider=null enabled=1 bracketPaging=0 debounce=150ms",
                "window sessions=5 overlay=empty",
                "userDictionary",
                "learning sessions=5 editRatio=0.500000 lengthDelta=0.600000 gateExemption=4 substitution=4 oov=6",
                "poller interval=1500ms",
                "bridge",
                "modelManager model=mlx-community/Tiny-4bit",
                "resolved backend=remote",
                "seedOverlay",
            }));
  // commitObserver is a weak reference: it has not expired because the environment still owns the
  // object behind it.
  const SessionDependencies deps = environment->makeDependencies();
  EXPECT_EQ(deps.minCharsForLLM, 1);
  EXPECT_EQ(deps.minHanziForPolish, 6);
  EXPECT_FALSE(deps.commitObserver.expired());
  // The observable state follows the resolution once the loop has run.
  EXPECT_EQ(environment->activeBackend.get(), LLMBackendID::null);
  // The resolution has already happened during construction, but its status is posted. The field
  // therefore reads null until the loop delivers it, and remote afterwards.
  scratch.loop.runUntilIdle();
  EXPECT_EQ(environment->activeBackend.get(), LLMBackendID::remote);
  EXPECT_EQ(environment->llmStatusLine(), "LLM：自定义远端 · toy-model · 就绪");
  EXPECT_EQ(environment->remoteConfig().model, "toy-model");
  // Building, resolving and printing the status line sent the endpoint nothing, so the ready state
  // in that line does not come from a request.
  EXPECT_EQ(server.requestCount(), 0U);
}

// Six switches times four stored states make 24 environments. Each has its own folder, so no
// stored value leaks from one combination into the next.
TEST(AppEnvironmentTest, SwitchesReadTheirDefaultsWhenAbsentOrNotBoolean) {
  struct Case {
    std::string_view key;
    std::function<bool(const AppEnvironment&)> read;
    // The value expected when no usable Boolean is stored; it is false only for bracket paging.
    bool absent;
  };
  const std::vector<Case> cases = {
      {AppEnvironment::polishEnabledKey, [](const AppEnvironment& e) { return e.polishEnabled(); }, true},
      {AppEnvironment::completionEnabledKey, [](const AppEnvironment& e) { return e.completionEnabled(); }, true},
      {AppEnvironment::bracketPagingKey, [](const AppEnvironment& e) { return e.bracketPagingEnabled(); }, false},
      {AppEnvironment::selectionHotkeyKey, [](const AppEnvironment& e) { return e.selectionHotkeyEnabled(); }, true},
      {AppEnvironment::voiceInputKey, [](const AppEnvironment& e) { return e.voiceEnabled(); }, true},
      {AppEnvironment::preferContinuityMicrophoneKey,
       [](const AppEnvironment& e) { return e.prefersContinuityMicrophone(); }, true},
  };
  enum class Stored { nothing, text, yes, no };
  for (const Case& c : cases) {
    for (const Stored stored : {Stored::nothing, Stored::text, Stored::yes, Stored::no}) {
      SCOPED_TRACE(std::string(c.key) + " stored=" + std::to_string(static_cast<int>(stored)));
      Scratch scratch;
      // With no back-end in use the environment's own getters still report the bare switch. Only
      // the closures in SessionDependencies combine the switch with the back-end.
      scratch.setPreference("off");
      // This stores the text "false", not a Boolean. It has to be ignored rather than parsed, so
      // polish, for example, stays on.
      if (stored == Stored::text) scratch.defaults().setString(c.key, "false");
      if (stored == Stored::yes || stored == Stored::no) scratch.defaults().setBoolean(c.key, stored == Stored::yes);
      const auto environment = scratch.make();
      // A stored Boolean wins over the default; nothing or text falls back to it. For bracket
      // paging, whose default is false, yes gives true and the other three states give false; for
      // voice input only no gives false.
      const bool expected = stored == Stored::yes || ((stored == Stored::nothing || stored == Stored::text) && c.absent);
      EXPECT_EQ(c.read(*environment), expected);
    }
  }
}

// Two kinds of listener are told apart here: the refresh callbacks run on each call of their
// setter, while observers of a value hear only real changes.
TEST(AppEnvironmentTest, SwitchWritesStoreTheKeyAndObserversHearOnlyChanges) {
  Scratch scratch;
  scratch.setPreference("off");
  const auto environment = scratch.make();
  int refreshed = 0;
  // Counts calls and not changes, so writing the value that is already in force must raise it too.
  environment->refreshSelectionRegistration = [&] { ++refreshed; };
  std::vector<bool> told;
  // Observed through the developer mode and the back-end fields alike.
  environment->developerMode().observe([&](bool on) { told.push_back(on); });
  environment->setSelectionHotkeyEnabled(true);  // as it was
  environment->setSelectionHotkeyEnabled(false);
  // Both calls count, though the first one stored the value the switch already had.
  EXPECT_EQ(refreshed, 2);
  // defaults() opens the file anew, so this shows the write has reached the disk and not just the
  // environment's memory.
  EXPECT_EQ(scratch.defaults().boolean(AppEnvironment::selectionHotkeyKey), std::optional<bool>(false));
  // The voice switch: written, and the dictation key refreshed even when unchanged.
  int voiceRefreshed = 0;
  environment->refreshVoiceRegistration = [&] { ++voiceRefreshed; };
  environment->setVoiceEnabled(true);
  environment->setVoiceEnabled(false);
  environment->setPrefersContinuityMicrophone(false);
  // Two voice writes give two refreshes; the microphone preference written after them adds none.
  EXPECT_EQ(voiceRefreshed, 2);
  EXPECT_FALSE(environment->voiceEnabled());
  EXPECT_FALSE(environment->prefersContinuityMicrophone());
  EXPECT_EQ(scratch.defaults().boolean(AppEnvironment::voiceInputKey), std::optional<bool>(false));
  EXPECT_EQ(scratch.defaults().boolean(AppEnvironment::preferContinuityMicrophoneKey), std::optional<bool>(false));
  // The mode starts off, so this first write changes nothing. The next one turns it on and is
  // reported, and the repeat is silent, which leaves a single true.
  environment->developerMode().setOn(false);
  environment->developerMode().setOn(true);
  environment->developerMode().setOn(true);
  EXPECT_EQ(told, std::vector<bool>{true});

  std::vector<LLMBackendID> backends;
  // Registering does not replay the current value, and the launch status delivered next is null
  // again, so the list has to stay empty until the preference changes.
  environment->activeBackend.observe([&](LLMBackendID id) { backends.push_back(id); });
  scratch.loop.runUntilIdle();  // the launch resolution's status: null, as before
  EXPECT_TRUE(backends.empty());
  // Setting the same preference twice before the loop runs must still reach the observer as one
  // change to mlx.
  environment->backends().setPreference(llm::LLMBackendPreference::mlx);
  environment->backends().setPreference(llm::LLMBackendPreference::mlx);
  scratch.loop.runUntilIdle();
  EXPECT_EQ(backends, std::vector<LLMBackendID>{LLMBackendID::mlx});

  environment->setPolishEnabled(false);
  environment->setBracketPagingEnabled(true);
  EXPECT_FALSE(environment->polishEnabled());
  EXPECT_TRUE(environment->bracketPagingEnabled());
}

// The closures handed to a session work out their answer at each call, from the switch, the
// back-end in use and whether the root still exists.
TEST(AppEnvironmentTest, ModelRowsAreOfferedOnlyWhileABackEndIsInUseAndNeverAfterTheRoot) {
  Scratch scratch;
  scratch.setPreference("off");
  auto environment = scratch.make();
  // Taken once and never renewed in this test, so each later change has to show through the same
  // closures.
  SessionDependencies deps = environment->makeDependencies();
  // No back-end: no polish or completion rows, so words start at digit 1.
  EXPECT_FALSE(deps.polishEnabled());
  EXPECT_FALSE(deps.completionEnabled());
  // The loop is not run before the next checks: the closures must see the new back-end at once,
  // without waiting for the posted status.
  environment->backends().setPreference(llm::LLMBackendPreference::mlx);
  EXPECT_TRUE(deps.polishEnabled());
  EXPECT_TRUE(deps.completionEnabled());
  // A back-end is in use now, so the switch alone has to hide the completion rows.
  environment->setCompletionEnabled(false);
  EXPECT_FALSE(deps.completionEnabled());
  environment->setBracketPagingEnabled(true);
  EXPECT_TRUE(deps.bracketPagingEnabled());
  // The dependencies outlive the root here. Bracket paging was just turned on, so the false below
  // can come only from the root being gone, not from the stored value or its default.
  environment.reset();
  EXPECT_FALSE(deps.polishEnabled());
  EXPECT_FALSE(deps.bracketPagingEnabled());
}

// Signed in: the launch reads the account and syncs the dictionary with the
// hosted service the defaults name; signed out, it sends nothing.
TEST(AppEnvironmentTest, TheLaunchTaskReadsTheAccountAndSyncsOnlyWhenSignedIn) {
  fakeendpoint::FakeHostedService service;
  // Asks the server again at each call, so the waiting loop further down sees requests as they
  // arrive.
  const auto paths = [&service] {
    std::vector<std::string> seen;
    for (const fakeendpoint::RecordedRequest& request : service.server().requests()) {
      seen.push_back(request.method + " " + request.path);
    }
    return seen;
  };
  Scratch scratch;
  scratch.setPreference("off");
  scratch.defaults().setString(remote::HostedBackend::Environment::baseURLKey, service.baseURL());
  {
    // No credential is stored yet. Leaving the block destroys this environment, so the signed-in
    // one built later is not sharing the stores with it.
    const auto environment = scratch.make();
    environment->startAccountLaunchTask();
  }
  EXPECT_TRUE(paths().empty());

  platform::FileSecretStore secrets(scratch.secretsDirectory());
  // The credential is filed under the service's address, the same one the defaults name, and
  // nullopt means it was stored without an error. Without it the rest of the test would prove
  // nothing, hence ASSERT.
  ASSERT_EQ(account::AccountCredentialStore(secrets, service.baseURL()).store(
                service.signInDirectly("me@example.com", "this-machine", "vm"), "me@example.com"),
            std::nullopt);
  // A second environment is built because the credential has to be in place before the launch task
  // starts.
  const auto environment = scratch.make();
  EXPECT_FALSE(environment->accountCredential().empty());
  environment->startAccountLaunchTask();
  // The requests arrive while this thread sleeps, so it looks again every 20 ms, at most 200 times
  // or about four seconds, and stops early once three have been seen.
  for (int i = 0; i < 200 && paths().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<std::string> seen = paths();
  ASSERT_GE(seen.size(), 3U) << ::testing::PrintToString(seen);
  // Only the account read has a fixed place, the first; the requests after it are merely counted.
  EXPECT_EQ(seen[0], "GET /v1/account");
  EXPECT_EQ(environment->accountOperations().account().email, "me@example.com");
}

// An engine started with the service address changed underneath it (by
// hand in defaults.json) holds no credential for that service: it sends it
// nothing, neither the account read nor the dictionary.
TEST(AppEnvironmentTest, AnEngineSendsTheCredentialToNoServiceButTheOneThatIssuedIt) {
  fakeendpoint::FakeHostedService issuer;
  fakeendpoint::FakeHostedService other;
  Scratch scratch;
  scratch.setPreference("off");
  platform::FileSecretStore secrets(scratch.secretsDirectory());
  ASSERT_EQ(account::AccountCredentialStore(secrets, issuer.baseURL())
                .store(issuer.signInDirectly("me@example.com", "this-machine", "vm"), "me@example.com"),
            std::nullopt);
  // The stored credential belongs to the issuer's address while the defaults now name the other
  // service, so the lookup for the current address has to come back empty.
  scratch.defaults().setString(remote::HostedBackend::Environment::baseURLKey, other.baseURL());
  {
    const auto environment = scratch.make();
    EXPECT_TRUE(environment->accountCredential().empty());
    environment->startAccountLaunchTask();
  }
  EXPECT_TRUE(other.server().requests().empty());
}

// One re-wiring for every account change, made by another process (seen by
// the watch of the secrets folder and defaults.json) or by this one (the
// account operations, the settings program's bus call): the back-end follows
// the credential, the selection hot key and the voice session are re-wired
// on the loop, the hosted service follows its stored address, and it is
// logged.
TEST(AppEnvironmentTest, EveryAccountChangeReWiresBackEndHotKeyAndVoiceWhoeverMadeIt) {
  // Runs the same four changes twice: sign in, move the address away, move it back, sign out. In
  // the first pass only the watch can notice them; in the second the watch is off and the
  // environment is told directly.
  fakeendpoint::FakeHostedService service;
  const std::string moved = "http://127.0.0.1:9";
  for (const bool elsewhere : {true, false}) {
    SCOPED_TRACE(elsewhere ? "another process" : "this process");
    Scratch scratch;
    scratch.setPreference("hosted");
    scratch.defaults().setString(remote::HostedBackend::Environment::baseURLKey, service.baseURL());
    AppEnvironment::Places places = scratch.places();
    // With an interval the environment looks at the files every 20 ms; with nullopt it does not
    // look, so nothing but a direct call can trigger the re-wiring.
    places.backends = scratch.sources(elsewhere ? std::optional(std::chrono::milliseconds(20)) : std::nullopt);
    // Constructed directly because make() has no way to pass the watch interval. The front end is
    // left at its defaults, without the manual clock.
    AppEnvironment environment(shippedEngineData(), scratch.loop, {}, places);
    int voice = 0;
    int hotKey = 0;
    environment.voiceCredentialChanged = [&voice] { ++voice; };
    environment.refreshSelectionRegistration = [&hotKey] { ++hotKey; };
    // The watch posts the back-end's status at every look, so the loop is
    // never idle: run it until the count is reached or five seconds pass.
    const auto reWired = [&](int times) {
      // The argument is a running total, not the number of new calls: the four changes wait for 1,
      // 2, 3 and 4.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (voice < times && std::chrono::steady_clock::now() < deadline) {
        // A result of 0 means nothing was waiting; the short sleep keeps the wait from spinning.
        if (scratch.loop.runUntilIdle() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // One more run after the count is reached, so a change that re-wires twice shows up as a
      // wrong total.
      scratch.loop.runUntilIdle();
      EXPECT_EQ(voice, times);
      return voice == times && hotKey == times;
    };
    platform::FileSecretStore secrets(scratch.secretsDirectory());
    // Separate store objects on the same folder play the other process: writes through them bypass
    // the environment.
    account::AccountCredentialStore stored(secrets, service.baseURL());
    platform::ScopedLogCapture log;
    // The hosted back-end is preferred from the start, but without a credential it must not be
    // chosen.
    EXPECT_NE(environment.backends().currentID(), LLMBackendID::hosted);

    const std::string token = service.signInDirectly("me@example.com", "this-machine", "vm");
    if (elsewhere) {
      ASSERT_EQ(stored.store(token, "me@example.com"), std::nullopt);
    } else {
      // Storing through the account operations re-wires by itself, so this branch needs no
      // afterCredentialChanged() call.
      ASSERT_EQ(environment.accountOperations().storeAccountCredential(token, "me@example.com"), std::nullopt);
    }
    ASSERT_TRUE(reWired(1));
    EXPECT_EQ(environment.backends().currentID(), LLMBackendID::hosted);

    // Another service did not issue the credential: it is not used there.
    scratch.defaults().setString(remote::HostedBackend::Environment::baseURLKey, moved);
    // The address was written behind the environment's back and there is no watch in this pass, so
    // it has to be told.
    if (!elsewhere) environment.afterCredentialChanged();
    ASSERT_TRUE(reWired(2));
    EXPECT_EQ(environment.hostedEnvironment().baseURL, moved);
    EXPECT_EQ(environment.accountOperations().client().baseURL(), moved);
    EXPECT_TRUE(environment.accountCredential().empty());
    EXPECT_NE(environment.backends().currentID(), LLMBackendID::hosted);

    // The credential stayed in its store under the first address, so moving back brings the hosted
    // back-end back without a new sign-in.
    scratch.defaults().setString(remote::HostedBackend::Environment::baseURLKey, service.baseURL());
    if (!elsewhere) environment.afterCredentialChanged();
    ASSERT_TRUE(reWired(3));
    EXPECT_EQ(environment.backends().currentID(), LLMBackendID::hosted);

    if (elsewhere) {
      stored.clear();
    } else {
      environment.accountOperations().signOut();
    }
    ASSERT_TRUE(reWired(4));
    EXPECT_NE(environment.backends().currentID(), LLMBackendID::hosted);
    // Nothing changed: nothing to re-wire.
    environment.afterCredentialChanged();
    scratch.loop.runUntilIdle();
    EXPECT_EQ(voice, 4);

    const std::vector<std::string> lines = log.messages("session");
    // One line for each of the four changes and none for the call that changed nothing. The third,
    // the move back, is only counted; the signed-out lines are matched by prefix, which leaves
    // open which back-end took over.
    ASSERT_EQ(lines.size(), 4U) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "account changed signedIn=true quotaExhausted=false service=" + service.baseURL() +
                            ": back-end hosted, hot keys and voice clients re-wired");
    EXPECT_TRUE(lines[1].starts_with("account changed signedIn=false quotaExhausted=false service=" + moved))
        << lines[1];
    EXPECT_TRUE(lines[3].starts_with("account changed signedIn=false quotaExhausted=false service=" +
                                     service.baseURL()))
        << lines[3];
  }
}

TEST(AppEnvironmentTest, ADictionaryWhoseBoostsCannotBeReadLeavesTheOverlayEmptyAndLearningOn) {
  Scratch scratch;
  scratch.setPreference("off");
  const std::filesystem::path file = scratch.places().userDictionary;
  std::filesystem::create_directories(file.parent_path());
  { UserDictStore store(file); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // The name words still exists, now as a view, but the table it selects from is dropped straight
  // away, so reading it fails while the file itself remains a valid database.
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE words; CREATE TABLE gone(x); CREATE VIEW words AS SELECT * FROM gone; "
                             "DROP TABLE gone;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const auto environment = scratch.make();
  EXPECT_FALSE(environment->userDictionaryProblem());
  // Opening succeeded, so learning stays available and no dictionary problem is reported; only the
  // overlay falls back to empty.
  EXPECT_NE(environment->learning(), nullptr);
  EXPECT_EQ(environment->overlay().current(), UserBoostOverlay::empty());
}

TEST(AppEnvironmentTest, AUserDictionaryThatCannotBeOpenedCostsOnlyTheLearning) {
  Scratch scratch;
  scratch.setPreference("off");
  // The dictionary's path runs through data as a folder. A regular file of that name makes it
  // impossible to create or open anything below it.
  scratch.dir.write("data", "a file where the folder should be");
  const auto environment = scratch.make();
  ASSERT_TRUE(environment->userDictionaryProblem());
  // Learning, the poller and the commit observer go missing together, yet the environment is built
  // and hands out dependencies, so callers have to expect null and an expired observer.
  EXPECT_EQ(environment->learning(), nullptr);
  EXPECT_EQ(environment->poller(), nullptr);
  EXPECT_TRUE(environment->makeDependencies().commitObserver.expired());
  EXPECT_NE(std::find(scratch.trace.begin(), scratch.trace.end(), "userDictionary failed"), scratch.trace.end());
}

}  // namespace
}  // namespace brevanto::testing
