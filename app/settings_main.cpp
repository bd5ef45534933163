// brevanto-settings: the settings window. See `brevanto-settings --help`.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/settings/gtk/SettingsProgram.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> arguments(argv, argv + argc);
    return brevanto::settings::runSettingsProgram(arguments, std::cout, std::cerr);
  } catch (const std::exception& error) {
    // An exception that gets this far becomes one line on standard error and exit status 1,
    // instead of ending the process through std::terminate.
    std::cerr << "brevanto-settings: " << error.what() << '\n';
    return 1;
  }
}
