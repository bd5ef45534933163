// The start-up path over the lexicon override folder: the input becomes the
// folder's lexicon.bin, readings.bin and bigram.bin (framed, an empty part
// leaves the file out), the engine loader reads them as the application
// does, and a loaded engine converts a few key strings. Every failure must
// be one of the typed errors.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/engine/EngineLoader.h"
#include "core/english/EnglishLexicon.h"
#include "core/lexicon/LexiconBlobFormat.h"
#include "core/lexicon/ReadingsBlobFormat.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/overlay/UserBoostOverlay.h"
#include "platform/SharedBytes.h"
#include "tests/fuzz/FuzzData.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace brevanto;

namespace {

struct Folders {
  std::filesystem::path root;
  std::filesystem::path resources;
  std::filesystem::path overrides;
};

// Truncating matters because the same paths are written again for later inputs: a shorter file
// would otherwise keep the tail of the one before.
void write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The folder tree is built on the first call only and reused for every later input. XDG_DATA_HOME
// is set in the same step and names the parent of the Brevanto folder, so this must run before a
// loader is made.
Folders& folders() {
  static Folders instance = [] {
    Folders f;
    // The process number keeps harness processes running side by side from overwriting each
    // other's files.
    f.root = std::filesystem::temp_directory_path() /
             ("brevanto-fuzz-override-" + std::to_string(::getpid()));
    f.resources = f.root / "resources";
    f.overrides = f.root / "data" / "Brevanto";
    std::filesystem::create_directories(f.resources);
    std::filesystem::create_directories(f.overrides);
    write(f.resources / "lexicon.bin", fuzz::seedLexicon());
    write(f.resources / "readings.bin", fuzz::seedReadings());
    write(f.resources / "bigram.bin", fuzz::seedAssociationV2());
    write(f.resources / "english_words.tsv", fuzz::bytesOf(fuzz::seedEnglish()));
    ::setenv("XDG_DATA_HOME", (f.root / "data").c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folders().root, ec);
    });
    return f;
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Folders& f = folders();
  const char* const names[] = {"lexicon.bin", "readings.bin", "bigram.bin"};
  // The bytes 02 00 00 00 41 42 make a two-byte lexicon.bin and leave the other two parts empty.
  // An input of fewer than four bytes makes all three empty.
  const auto parts = fuzz::splitFramed(std::span<const std::uint8_t>(data, size), 3);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto path = f.overrides / names[i];
    if (parts[i].empty()) {
      // A file from the previous input may still be here and would mix into this one. Removing a
      // file that does not exist is no error.
      std::filesystem::remove(path);
    } else {
      write(path, parts[i]);
    }
  }
  EngineLoader::Options options;
  options.resourceDirectory = f.resources;
  // The loader is made anew for each input, after the files are in place.
  const EngineLoader loader(options);
  try {
    // Read in a try block of its own, so that a malformed readings.bin does not stop the engine
    // from being loaded below.
    loader.readings();
  } catch (const BVXRBlobFormat::ParseError&) {
  }
  try {
    const ConversionEngine engine = loader.engine();
    // The results are dropped: what counts is that each conversion returns. An exception of a type
    // not caught below leaves the harness and ends the run.
    for (const char* keys : {"nihc", "wode", "ni", "nihcwoui", "Hello"}) {
      engine.convert(keys, UserBoostOverlay::empty(), 0);
    }
  } catch (const LexiconBlobFormat::ParseError&) {
  } catch (const WordAssociationModel::ParseError&) {
  } catch (const EnglishLexicon::LoadError&) {
  } catch (const platform::FileError&) {
  }
  return 0;
}
