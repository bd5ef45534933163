// brevanto-account: see AccountCommand.h.
#include <unistd.h>

#include <climits>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "core/learning/UserDictStore.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "platform/BundleIdentifier.h"
#include "platform/DefaultsStore.h"
#include "platform/Paths.h"
#include "platform/SecretStore.h"
#include "tools/account/AccountCommand.h"

// Builds the stores, the transport and the machine details that runAccountCommand works with,
// passes them in one context and returns its result as the exit code. A std::exception that
// escapes becomes one line on stderr and exit code 1.
int main(int argc, char** argv) {
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    brevanto::platform::DefaultsStore defaults(brevanto::platform::userDefaultsPath());
    brevanto::platform::FileSecretStore secrets;
    brevanto::remote::CurlChatTransport transport;
    brevanto::tools::AccountToolContext context;
    // The context holds plain pointers to locals of this block, so it must not be used after the
    // block ends.
    context.defaults = &defaults;
    context.secrets = &secrets;
    context.transport = &transport;
    context.userDictionary = brevanto::UserDictStore::applicationSupportDefault(brevanto::platform::kBundleIdentifier);
    // One byte more than HOST_NAME_MAX leaves room for the terminator. If the call below fails,
    // deviceName stays empty.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host) == 0) context.deviceName = host;
    return brevanto::tools::runAccountCommand(arguments, context, std::cin, std::cout, std::cerr);
  } catch (const std::exception& error) {
    std::cerr << "brevanto-account: " << error.what() << '\n';
    return 1;
  }
}
