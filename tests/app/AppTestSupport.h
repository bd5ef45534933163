#pragma once

// The shipped data, loaded once for all the tests of this folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/host/EngineData.h"
#include "app/terminal/ProcessEntry.h"
#include "tests/support/TempDir.h"

namespace brevanto::terminal::testing {

inline const EngineData& shippedData() {
  static const EngineData data = EngineData::load();
  return data;
}

// Points XDG_DATA_HOME and XDG_CONFIG_HOME at `home` while it lives, so
// what a test learns stays in its own folder.
class HomeFolders {
 public:
  explicit HomeFolders(const std::filesystem::path& home) {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    chooseNoModelBackEnd(home / "config");
  }
  ~HomeFolders() {
    const char* names[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    for (std::size_t i = 0; i < 2; ++i) {
      if (saved_[i]) {
        setenv(names[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(names[i]);
      }
    }
  }
  HomeFolders(const HomeFolders&) = delete;
  HomeFolders& operator=(const HomeFolders&) = delete;

  // Typing transcripts run with the back-end "off" unless a test stored its
  // own choice: the default would pick the local model, whose first use
  // starts a download from the model catalogue.
  static void chooseNoModelBackEnd(const std::filesystem::path& configHome) {
    const std::filesystem::path folder = configHome / "org.brevanto.inputmethod.Brevanto";
    if (std::filesystem::exists(folder / "defaults.json")) return;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "defaults.json") << R"({"BrevantoBackendPreference": "off"})" << '\n';
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

// The transcript of a key script over the shipped data, as lines, with the
// home folders at `home`.
inline std::vector<std::string> transcriptIn(const std::filesystem::path& home, const std::string& script) {
  const HomeFolders folders(home);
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

// The same with fresh home folders: nothing learned before is seen.
inline std::vector<std::string> transcript(const std::string& script) {
  const brevanto::testing::TempDir home;
  return transcriptIn(home.path(), script);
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
