/*
 * Runs the endpoint command inside the test process, with string streams as its input and output
 * and with stores in a temporary folder. Commands passed through run() share one pair of stores,
 * so a later command sees what an earlier one saved, and the tests read the same stores to check
 * it. Probe tests start a fake endpoint server and compare what the command prints with what the
 * server was told to answer. The expected exit status is 0 for success, 1 for a well-formed
 * command that could not be carried out and 2 for refused arguments.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/llm/remote/CurlChatTransport.h"
#include "core/llm/remote/RemoteLLMProfileStore.h"
#include "core/llm/remote/RemoteSecretStore.h"
#include "llm/backend/LLMBackendPreference.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "tests/support/TempDir.h"
#include "tools/endpoint/EndpointCommand.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto::tools {
namespace {

// The test framework builds a new fixture object for each test, so each one starts with its own
// folder and with no profiles or keys from another test.
class EndpointToolTest : public ::testing::Test {
 protected:
  struct Run {
    int status;
    std::string out;
    std::string err;
  };
  // The input is what the command finds on its standard input, which is where add reads the key.
  // The default is an empty stream, for verbs that need no key.
  Run run(std::vector<std::string> arguments, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = runEndpointCommand(arguments, defaults, secrets, in, out, err);
    return {status, out.str(), err.str()};
  }
  // Builds a new profile store on each call, so the answer comes from what the command left in
  // defaults and not from a list held since an earlier call.
  remote::RemoteLLMProfileSet profiles() {
    remote::RemoteLLMProfileStore store(defaults, secrets);
    return store.loadMetadata();
  }

  // Must stay declared before the two stores: their paths are built from it, and as members are
  // destroyed in reverse order the folder outlives both.
  brevanto::testing::TempDir dir;
  platform::DefaultsStore defaults{dir.path() / "defaults.json"};
  platform::FileSecretStore secrets{dir.path() / "secrets"};
};

TEST_F(EndpointToolTest, AddUseListAndRemoveWriteTheSharedStores) {
  // The key arrives as a line of input, not as an argument. Its line break is not part of the key:
  // "sk-1\n" is stored as "sk-1".
  const Run added = run({"add", "--base-url", "http://127.0.0.1:8080", "--model", "qwen", "--name", "家里"}, "sk-1\n");
  ASSERT_EQ(added.status, 0) << added.err;
  // The first output line is the new identifier. Without a line break, find gives npos and substr
  // returns the whole text, which the parse below then judges.
  const std::string id = added.out.substr(0, added.out.find('\n'));
  const std::optional<platform::Uuid> uuid = platform::Uuid::parse(id);
  ASSERT_TRUE(uuid.has_value());
  EXPECT_EQ(secrets.read(remote::RemoteSecretAccounts::account(*uuid)), "sk-1");
  // The key is stored apart from the profile list.
  EXPECT_EQ(defaults.data(remote::RemoteLLMProfileStore::profilesKey)->find("sk-1"), std::string::npos);

  EXPECT_EQ(run({"use", id}).status, 0);
  EXPECT_EQ(llm::storedBackendPreference(defaults), llm::LLMBackendPreference::remote);
  EXPECT_EQ(profiles().activeID, uuid);
  const Run listed = run({"list"});
  // The star marks the active profile. The address is listed as host and port, without its scheme.
  EXPECT_EQ(listed.out, "backend: remote\n* " + id + "  家里  qwen @ 127.0.0.1:8080\n");

  EXPECT_EQ(run({"backend", "off"}).status, 0);
  EXPECT_EQ(defaults.string(llm::backendPreferenceKey), "off");
  // Back-end names are matched by case, so "Auto" is a usage error, and the "off" stored before it
  // must survive.
  EXPECT_EQ(run({"backend", "Auto"}).status, 2);
  EXPECT_EQ(defaults.string(llm::backendPreferenceKey), "off");

  EXPECT_EQ(run({"remove", id}).status, 0);
  EXPECT_TRUE(profiles().profiles.empty());
  // Removing a profile must take its key along, or the secret would stay behind with no profile
  // pointing to it.
  EXPECT_EQ(secrets.read(remote::RemoteSecretAccounts::account(*uuid)), std::nullopt);
  // The identifier is still well formed but names nothing now, hence status 1; text that is no
  // identifier at all gives 2.
  EXPECT_EQ(run({"use", id}).status, 1);
}

TEST_F(EndpointToolTest, RefusesWhatCannotBeAnEndpointAndStoresNothing) {
  // In order: a user name and password in the address, a query in the address, a scheme other than
  // http or https, a blank model, no model, an option without its value, a malformed identifier,
  // an unknown verb and no verb.
  const std::vector<std::vector<std::string>> refused = {
      {"add", "--base-url", "http://user:pw@127.0.0.1:8080", "--model", "m"},
      {"add", "--base-url", "http://127.0.0.1:8080/v1?key=sk", "--model", "m"},
      {"add", "--base-url", "ftp://127.0.0.1", "--model", "m"},
      {"add", "--base-url", "http://127.0.0.1:8080", "--model", "  "},
      {"add", "--base-url", "http://127.0.0.1:8080"},
      {"add", "--model", "m", "--base-url"},
      {"use", "not-an-id"},
      {"frobnicate"},
      {},
  };
  for (const std::vector<std::string>& arguments : refused) {
    EXPECT_EQ(run(arguments, "sk\n").status, 2) << ::testing::PrintToString(arguments);
  }
  EXPECT_TRUE(profiles().profiles.empty());
  // Stricter than the empty list above: it also catches a refused command that writes the defaults
  // back unchanged.
  EXPECT_EQ(defaults.writeCount(), 0U);
}

TEST_F(EndpointToolTest, ProbeSendsOneShortRequestWithTheStoredKey) {
  fakeendpoint::FakeEndpointOptions options;
  options.requiredBearer = "sk-right";
  // Higher than the three requests expected, so that an extra one would still be counted and not
  // be hidden by the limit.
  options.maxRequests = 10;
  options.lifetime = std::chrono::seconds(30);
  fakeendpoint::FakeEndpointServer server(options);
  const Run good = run({"add", "--base-url", server.baseURL(), "--model", "m"}, "sk-right\n");
  const Run bad = run({"add", "--base-url", server.baseURL(), "--model", "m"}, "sk-wrong\n");
  const std::string goodID = good.out.substr(0, good.out.find('\n'));
  const std::string badID = bad.out.substr(0, bad.out.find('\n'));

  const Run ok = run({"probe", goodID});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_TRUE(ok.out.starts_with("ok (")) << ok.out;
  const Run refused = run({"probe", badID});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.out.starts_with("failed: ")) << refused.out;
  // Without an identifier: the active profile, the first one added.
  EXPECT_EQ(run({"probe"}).status, 0);
  // The three probes account for the whole count, so neither add contacted the server and the
  // refused key was not tried a second time.
  EXPECT_EQ(server.requestCount(), 3U);
}

// A back-end choice the defaults file cannot keep (here its folder cannot
// be made, as on a full disk) is reported as failed, with the reason.
TEST_F(EndpointToolTest, AChoiceThatCannotBeStoredFailsAndSaysWhy) {
  // A plain file where a folder is needed makes creation fail for every user, root included, which
  // taking away permissions would not. The unnamed stream closes at the end of the statement, so
  // the file exists before the store is built.
  std::ofstream(dir.path() / "not-a-folder") << "";
  platform::DefaultsStore unwritable(dir.path() / "not-a-folder" / "defaults.json");
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(runEndpointCommand({"backend", "off"}, unwritable, secrets, in, out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "brevanto-endpoint: the choice could not be stored (Not a directory)\n");
}

TEST_F(EndpointToolTest, AddSaysHowToUseTheEndpointWhenTheBackEndIsAuto) {
  const Run underAuto = run({"add", "--base-url", "http://127.0.0.1:8080", "--model", "m"}, "\n");
  ASSERT_EQ(underAuto.status, 0) << underAuto.err;
  const std::string id = underAuto.out.substr(0, underAuto.out.find('\n'));
  // The advice goes to the error stream, so the output stream can still be read for the
  // identifier.
  EXPECT_NE(underAuto.err.find("\"brevanto-endpoint use " + id + "\""), std::string::npos) << underAuto.err;

  ASSERT_EQ(run({"backend", "remote"}).status, 0);
  const Run underRemote = run({"add", "--base-url", "http://127.0.0.1:8081", "--model", "m"}, "\n");
  EXPECT_EQ(underRemote.status, 0);
  EXPECT_EQ(underRemote.err, "");
}

// A server that never answers must end as the probe's own time-out, which
// the transport's request time-out would otherwise beat.
TEST(EndpointProbeTimeoutTest, EndsBeforeTheTransportGivesUp) {
  EXPECT_EQ(endpointProbeTimeout, std::chrono::seconds(10));
  EXPECT_LT(endpointProbeTimeout, remote::CurlChatTransport::requestTimeout);
}

TEST_F(EndpointToolTest, ProbePrintsWhatTheServerSaysWithItsControlCharactersEscaped) {
  fakeendpoint::FakeEndpointOptions options;
  options.maxRequests = 10;
  options.lifetime = std::chrono::seconds(30);
  options.routesOnly = true;
  fakeendpoint::FakeEndpointServer server(options);
  // The NUL is added as a character because a C string literal would end at it. The text holds a
  // clear-screen sequence, a window-title sequence and a bell.
  const std::string hostile = std::string("\x1b[2J\x1b]0;owned\x07x") + '\0' + "y";
  server.route("/v1/chat/completions", fakeendpoint::ScriptedReply::chat(hostile));
  const Run added = run({"add", "--base-url", server.baseURL() + "/v1", "--model", "m"}, "sk\n");
  const Run ok = run({"probe"});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  // The explicit length 3 keeps the NUL in the set of characters searched for; without it the set
  // would stop after the bell.
  EXPECT_EQ(ok.out.find_first_of(std::string("\x1b\x07\0", 3)), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("\\u{1B}[2J\\u{1B}]0;owned\\u{7}x\\u{0}y"), std::string::npos) << ok.out;

  // Gives the same path a new answer. Here the control characters are JSON escapes, so they come
  // into being only when the error message is decoded; escaping the raw body would miss them.
  server.route("/v1/chat/completions",
               fakeendpoint::ScriptedReply::withStatus(500, "{\"error\":{\"message\":\"\\u001b[31mboom\\u0007\"}}"));
  const Run failed = run({"probe"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out.find_first_of(std::string("\x1b\x07", 2)), std::string::npos) << failed.out;
}

}  // namespace
}  // namespace brevanto::tools
