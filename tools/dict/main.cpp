// brevanto-dict: inspect and edit the user dictionary from the shell.
#include <iostream>
#include <string>
#include <vector>

#include "app/account/AccountOperations.h"
#include "core/engine/EngineLoader.h"
#include "core/learning/UserDictStore.h"
#include "platform/BundleIdentifier.h"
#include "platform/DefaultsStore.h"
#include "tools/dict/DictCommand.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  brevanto::tools::DictEnvironment environment{
      brevanto::UserDictStore::applicationSupportDefault(brevanto::platform::kBundleIdentifier),
      [] { return brevanto::EngineLoader().readings(); }};
  if (!args.empty() && args.front() == "--db") {
    if (args.size() < 2) {
      std::cerr << brevanto::tools::kDictUsage;
      return 2;
    }
    environment.database = args[1];
    args.erase(args.begin(), args.begin() + 2);
  } else {
    // The user's own dictionary: its next sync deletes the cloud copy first.
    environment.afterClear = [] {
      brevanto::account::AccountOperations::noteLearningDataCleared(brevanto::platform::DefaultsStore::standard());
    };
  }
  return brevanto::tools::runDict(args, environment, std::cout, std::cerr);
}
