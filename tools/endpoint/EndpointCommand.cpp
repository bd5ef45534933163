/*
 * Carries out one command on the endpoint profiles or the back-end preference and returns the exit
 * status. runEndpointCommand builds the profile store over the caller's defaults and secrets,
 * picks the branch by verb and argument count, and hands list, add and probe to helpers; use,
 * remove and backend run in place. Results go to out, while complaints and side notes go to err,
 * so output can be captured by a script. Input is checked before anything is stored, and the two
 * storage exception types are turned into status 1 here, others being left to the caller.
 */
#include "tools/endpoint/EndpointCommand.h"

#include <chrono>
#include <optional>

#include "core/llm/remote/CurlChatTransport.h"
#include "core/llm/remote/RemoteLLMProvider.h"
#include "llm/backend/LLMBackendPreference.h"
#include "platform/Text.h"
#include "platform/Uuid.h"

namespace brevanto::tools {
namespace {

using remote::ConfigProblem;
using remote::RemoteLLMConfig;
using remote::RemoteLLMProfile;
using remote::RemoteLLMProfileStore;

// The switch has no default, so a compiler can warn when a new ConfigProblem lacks a text; the
// last return covers values outside the enumeration. The empty text for none is not printed, as
// add asks only after finding a problem.
std::string problemText(ConfigProblem problem) {
  switch (problem) {
    case ConfigProblem::none: return "";
    case ConfigProblem::noBaseURL: return "no base URL given";
    case ConfigProblem::invalidBaseURL: return "the base URL is not an http or https address with a host";
    case ConfigProblem::credentialsOrQueryInURL:
      return "the base URL carries a user, a query or a fragment (the key is read from standard input)";
    case ConfigProblem::noModel: return "no model name given";
    case ConfigProblem::invalidKey: return "the API key holds a control character";
  }
  return "unusable configuration";
}

// An empty result means the complaint has already been written, so callers just return 2.
std::optional<platform::Uuid> parseID(const std::string& text, std::ostream& err) {
  std::optional<platform::Uuid> id = platform::Uuid::parse(text);
  if (!id) err << "brevanto-endpoint: not a profile identifier: " << text << '\n';
  return id;
}

// Shows the stored back-end preference first, since a profile marked active is not by itself the
// back-end in use. No profiles at all is still status 0.
int list(RemoteLLMProfileStore& store, const platform::DefaultsStore& defaults, std::ostream& out) {
  const remote::RemoteLLMProfileSet set = store.loadMetadata();
  // Points into set, or is null when no profile is active, so set has to stay alive for the whole
  // loop.
  const RemoteLLMProfile* active = set.active();
  out << "backend: " << llm::rawValue(llm::storedBackendPreference(defaults)) << '\n';
  if (set.profiles.empty()) out << "no endpoint profiles\n";
  for (const RemoteLLMProfile& profile : set.profiles) {
    const bool isActive = active != nullptr && active->id == profile.id;
    out << (isActive ? "* " : "  ") << profile.id.text() << "  " << platform::printableForTerminal(profile.displayName())
        << "  " << platform::printableForTerminal(profile.config.trimmedModel()) << " @ "
        << platform::printableForTerminal(profile.config.displayHost());
    if (profile.reasoningEffortRejected) out << "  (no reasoning_effort)";
    out << '\n';
  }
  return 0;
}

// Reads option and value pairs, then the key from the input, checks the whole configuration and
// only then saves. Each return of 2 comes before the save, so a refused command leaves no
// half-made profile behind.
int add(const std::vector<std::string>& arguments, RemoteLLMProfileStore& store,
        const platform::DefaultsStore& defaults, std::istream& in, std::ostream& out, std::ostream& err) {
  RemoteLLMProfile profile;
  profile.id = platform::Uuid::random();
  bool haveBase = false;
  bool haveModel = false;
  // Starts at 1 because element 0 is the verb. Each turn uses two words: in "add --base-url U
  // --model M" the options stand at 1 and 3 and the inner ++i takes the values at 2 and 4. A
  // repeated option replaces the earlier value.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Tested before the option's name, so an unknown option in last place is reported as lacking a
    // value.
    if (i + 1 >= arguments.size()) {
      err << "brevanto-endpoint: " << option << " needs a value\n";
      return 2;
    }
    const std::string& value = arguments[++i];
    if (option == "--base-url") {
      profile.config.baseURL = value;
      haveBase = true;
    } else if (option == "--model") {
      profile.config.model = value;
      haveModel = true;
    } else if (option == "--name") {
      profile.name = value;
    } else {
      err << "brevanto-endpoint: unknown option " << option << '\n';
      return 2;
    }
  }
  // The flags record that an option was given, not that its value is usable; an empty value passes
  // here and is left to problem() below.
  if (!haveBase || !haveModel) {
    err << "brevanto-endpoint: add needs --base-url and --model\n";
    return 2;
  }
  // The key never goes on the command line, where other users and the
  // shell's history would see it.
  std::string key;
  // Exactly one line is read. An empty line and an input already at its end both leave key empty,
  // which means a profile without a key.
  std::getline(in, key);
  profile.config.apiKey = std::string(platform::trimWhitespace(key));
  if (const ConfigProblem problem = profile.config.problem(); problem != ConfigProblem::none) {
    err << "brevanto-endpoint: " << problemText(problem) << '\n';
    return 2;
  }
  store.save(profile, false);
  // The identifier stands alone on out so that a script can pass it to use or probe. The notes
  // that follow go to err and leave the status at 0.
  out << profile.id.text() << '\n';
  if (profile.config.sendsInTheClear()) {
    err << "brevanto-endpoint: note: plain http to another machine sends the key and the typed text unencrypted\n";
  }
  // "auto" never picks a custom endpoint by itself.
  if (llm::storedBackendPreference(defaults) == llm::LLMBackendPreference::automatic) {
    err << "brevanto-endpoint: note: the back-end is \"auto\", which does not use custom endpoints: run "
           "\"brevanto-endpoint use "
        << profile.id.text() << "\" (or \"backend remote\") to use this one\n";
  }
  return 0;
}

// Sends one request with the chosen profile's configuration. The outcome, good or bad, is the
// command's result and goes to out; only a profile that cannot be found is reported on err.
int probe(const std::optional<platform::Uuid>& id, RemoteLLMProfileStore& store, std::ostream& out,
          std::ostream& err) {
  std::optional<RemoteLLMProfile> profile;
  if (id) {
    profile = store.loadProfile(*id);
  } else {
    const remote::RemoteLLMProfileSet set = store.loadActive();
    // Copies the profile, because the pointer leads into set, which is destroyed at the end of
    // this block.
    if (const RemoteLLMProfile* active = set.active()) profile = *active;
  }
  if (!profile) {
    err << "brevanto-endpoint: no such profile\n";
    return 1;
  }
  remote::CurlChatTransport transport;
  const remote::RemoteProbeResult result = remote::RemoteLLMProvider::probe(profile->config, transport, endpointProbeTimeout);
  if (result.kind == remote::RemoteProbeResult::Kind::success) {
    out << "ok (" << result.latencyMs << " ms): " << platform::printableForTerminal(result.reply) << '\n';
  } else {
    out << "failed: " << platform::printableForTerminal(result.message) << '\n';
  }
  // A notice can come with either outcome, so it is printed outside the branch above.
  if (result.notice) out << "note: " << platform::printableForTerminal(*result.notice) << '\n';
  return result.kind == remote::RemoteProbeResult::Kind::success ? 0 : 1;
}

// A choice the user defaults could not keep is no choice made.
int notStored(const std::error_code& error, std::ostream& err) {
  err << "brevanto-endpoint: the choice could not be stored (" << error.message() << ")\n";
  return 1;
}

}  // namespace

std::string endpointUsage() {
  return "usage: brevanto-endpoint COMMAND\n"
         "  list                                   the endpoint profiles (* marks the active one)\n"
         "  add --base-url URL --model NAME [--name LABEL]\n"
         "                                         a new profile; the API key is read from standard\n"
         "                                         input (an empty line: no key); with the back-end\n"
         "                                         \"auto\" it is used only after \"use ID\"\n"
         "  use ID                                 makes the profile active and the back-end \"remote\"\n"
         "  remove ID                              deletes the profile and its key\n"
         "  probe [ID]                             one short chat request to the profile (default: active)\n"
         "  backend auto|foundationModels|mlx|hosted|remote|off\n"
         "                                         the back-end preference\n";
}

int runEndpointCommand(const std::vector<std::string>& arguments, platform::DefaultsStore& defaults,
                       platform::SecretStore& secrets, std::istream& in, std::ostream& out, std::ostream& err) {
  // The same text serves two cases: asked for, it goes to out with status 0; with no command at
  // all it goes to err with status 2.
  if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
    (arguments.empty() ? err : out) << endpointUsage();
    return arguments.empty() ? 2 : 0;
  }
  RemoteLLMProfileStore store(defaults, secrets);
  const std::string& verb = arguments[0];
  try {
    // A verb with the wrong number of arguments matches no branch and falls through to the usage
    // text at the end. add is the exception: it takes any number and does its own complaining.
    if (verb == "list" && arguments.size() == 1) return list(store, defaults, out);
    if (verb == "add") return add(arguments, store, defaults, in, out, err);
    if ((verb == "use" || verb == "remove") && arguments.size() == 2) {
      const std::optional<platform::Uuid> id = parseID(arguments[1], err);
      if (!id) return 2;
      // Looked up before either verb acts, so an identifier that is well formed but unknown gives
      // status 1 and changes nothing.
      if (!store.loadProfile(*id)) {
        err << "brevanto-endpoint: no such profile\n";
        return 1;
      }
      if (verb == "remove") {
        store.remove(*id);
        return 0;
      }
      // The profile is made active before the preference is switched, so the back-end does not
      // become "remote" while another profile is still the active one.
      store.setActive(*id);
      // As picking the endpoint on the model page does.
      if (const std::error_code error = llm::storeBackendPreference(llm::LLMBackendPreference::remote, defaults)) {
        return notStored(error, err);
      }
      out << "active: " << id->text() << ", backend: remote\n";
      return 0;
    }
    if (verb == "probe" && arguments.size() <= 2) {
      std::optional<platform::Uuid> id;
      if (arguments.size() == 2) {
        id = parseID(arguments[1], err);
        if (!id) return 2;
      }
      return probe(id, store, out, err);
    }
    if (verb == "backend" && arguments.size() == 2) {
      // The name is turned into a known value before storing, so a misspelt back-end cannot reach
      // the defaults.
      const std::optional<llm::LLMBackendPreference> preference = llm::backendPreference(arguments[1]);
      if (!preference) {
        err << "brevanto-endpoint: not a back-end: " << arguments[1] << '\n' << endpointUsage();
        return 2;
      }
      if (const std::error_code error = llm::storeBackendPreference(*preference, defaults)) {
        return notStored(error, err);
      }
      out << "backend: " << llm::rawValue(*preference) << '\n';
      return 0;
    }
  } catch (const remote::RemoteProfileStoreError& error) {
    // Only the two storage errors are caught here. Any other exception passes through to main,
    // which also ends with status 1.
    err << "brevanto-endpoint: " << error.what() << '\n';
    return 1;
  } catch (const platform::SecretStoreError& error) {
    err << "brevanto-endpoint: the key could not be stored (" << error.logToken() << ")\n";
    return 1;
  }
  err << "brevanto-endpoint: unknown or incomplete command\n" << endpointUsage();
  return 2;
}

}  // namespace brevanto::tools
