#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

#include "core/lexicon/PinyinReadingIndex.h"

namespace brevanto::tools {

struct DictEnvironment {
  std::filesystem::path database;
  // The readings that key words added by hand; loaded only when needed.
  std::function<PinyinReadingIndex()> readings;
  // Called after a clear, so the cloud copy does not bring the words back.
  std::function<void()> afterClear = {};
};

// brevanto-dict's verbs over the user dictionary (args without the program
// name and without the global options): list, add WORD [--key KEYS],
// remove WORD [--key KEYS], events [N], export, merge FILE, clear --yes.
// Returns the exit status: 0 done, 1 failed, 2 a usage error.
int runDict(std::span<const std::string> args, const DictEnvironment& environment, std::ostream& out,
            std::ostream& err);

extern const char* const kDictUsage;

}  // namespace brevanto::tools
