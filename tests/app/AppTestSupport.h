#pragma once

// The shipped data, loaded once for all the tests of this folder.

#include <sstream>
#include <string>
#include <vector>

#include "app/terminal/EngineData.h"
#include "app/terminal/ProcessEntry.h"

namespace brevanto::terminal::testing {

inline const EngineData& shippedData() {
  static const EngineData data = EngineData::load();
  return data;
}

// The transcript of a key script over the shipped data, as lines.
inline std::vector<std::string> transcript(const std::string& script) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = runScript(script, shippedData(), out, err);
  std::vector<std::string> lines;
  if (status != 0) {
    lines.push_back("status " + std::to_string(status) + ": " + err.str());
    return lines;
  }
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The block of lines one key wrote: its "key" line up to the next one, for
// the n-th key (from 0) of that name.
inline std::vector<std::string> keyBlock(const std::vector<std::string>& lines,
                                         const std::string& name, int occurrence = 0) {
  std::vector<std::string> block;
  bool inside = false;
  for (const std::string& line : lines) {
    const bool isHead = line.rfind("key ", 0) == 0 || line == "end";
    if (isHead && inside) break;
    if (line == "key " + name && occurrence-- == 0) inside = true;
    if (inside) block.push_back(line);
  }
  return block;
}

}  // namespace brevanto::terminal::testing
