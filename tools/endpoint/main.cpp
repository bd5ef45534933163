// brevanto-endpoint: see EndpointCommand.h.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/DefaultsStore.h"
#include "platform/Paths.h"
#include "platform/SecretStore.h"
#include "tools/endpoint/EndpointCommand.h"

// Opens the two stores inside the try block, so a failure there, or an exception
// runEndpointCommand lets through, prints a message and returns 1. Both stores are passed by
// reference and outlive the command.
int main(int argc, char** argv) {
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    brevanto::platform::DefaultsStore defaults(brevanto::platform::userDefaultsPath());
    brevanto::platform::FileSecretStore secrets;
    return brevanto::tools::runEndpointCommand(arguments, defaults, secrets, std::cin, std::cout, std::cerr);
  } catch (const std::exception& error) {
    std::cerr << "brevanto-endpoint: " << error.what() << '\n';
    return 1;
  }
}
