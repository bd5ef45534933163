// brevanto-data: status, inspection and lookups of the conversion data files.
#include <iostream>
#include <string>
#include <vector>

#include "tools/data/DataReport.h"

namespace {

constexpr const char* kUsage =
    "usage: brevanto-data [status]\n"
    "       brevanto-data inspect FILE\n"
    "       brevanto-data lookup key KEYS | readings CHAR | transition WORD WORD | english WORD\n";

}  // namespace

int main(int argc, char** argv) {
  // Skips the program name, so args[0] is the verb and a run without arguments falls back to
  // status.
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string verb = args.empty() ? "status" : args[0];
  if (verb == "status" && args.size() <= 1) return brevanto::tools::runStatus(std::cout, std::cerr);
  if (verb == "inspect" && args.size() == 2) return brevanto::tools::runInspect(args[1], std::cout, std::cerr);
  if (verb == "lookup") {
    // Drops the verb, so runLookup sees its kind of lookup first. The subspan is in range because
    // the verb can equal "lookup" only when args holds an item. The number of remaining arguments
    // is not checked here.
    return brevanto::tools::runLookup(std::span<const std::string>(args).subspan(1), std::cout, std::cerr);
  }
  if (verb == "--help" || verb == "-h") {
    std::cout << kUsage;
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}
