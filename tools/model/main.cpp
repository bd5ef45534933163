// brevanto-model: the on-device models from the shell: which are where,
// download from the model server, remove, and a timed load.
#include <iostream>
#include <string>
#include <vector>

#include "tools/model/ModelCommand.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  brevanto::tools::ModelEnvironment environment = brevanto::tools::systemModelEnvironment();
  while (!args.empty()) {
    if (args.front() == "--help" || args.front() == "-h") {
      std::cout << brevanto::tools::kModelUsage;
      return 0;
    }
    if ((args.front() == "--cache" || args.front() == "--base-url") && args.size() >= 2) {
      if (args.front() == "--cache") {
        environment.cacheDirectory = args[1];
      } else {
        environment.modelsBaseURL = args[1];
      }
      args.erase(args.begin(), args.begin() + 2);
      continue;
    }
    break;
  }
  return brevanto::tools::runModel(args, environment, std::cout, std::cerr);
}
