// brevanto-ibus: the IBus engine process. See `brevanto-ibus --help`.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/ibus/IBusEngineProcess.h"

// Copies argv, program name included, into strings for runIBusEngineProcess, whose result is the
// exit status; a std::exception is printed and gives 1.
int main(int argc, char** argv) {
  try {
    const std::vector<std::string> arguments(argv, argv + argc);
    return brevanto::runIBusEngineProcess(arguments, std::cout, std::cerr);
  } catch (const std::exception& error) {
    std::cerr << "Brevanto: " << error.what() << '\n';
    return 1;
  }
}
