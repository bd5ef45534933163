// brevanto: the process entry. With no verb it types in this terminal; see
// `brevanto --help` for the scripted mode.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/terminal/ProcessEntry.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> arguments(argv, argv + argc);
    return brevanto::terminal::runProcess(arguments, std::cout, std::cerr);
  } catch (const std::exception& error) {
    std::cerr << "Brevanto: " << error.what() << '\n';
    return 1;
  }
}
