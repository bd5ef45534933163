// Writes the seed inputs of every harness in this folder:
//   brevanto-fuzz-seeds OUTPUT_DIR
// one folder per harness, named as the harness.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzData.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace brevanto;

namespace {

// Replaces whatever an earlier run left at the same path, so the seeds can be written again into
// an existing folder. Folders are created here, so main needs no set-up step.
void write(const std::filesystem::path& folder, const std::string& name,
           const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream itself does not throw when the file cannot be opened, so its state is turned into
  // an exception here; main reports it and exits with 1.
  if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: brevanto-fuzz-seeds OUTPUT_DIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  try {
    write(out / "LexiconStoreFuzz", "fixture.bin", fuzz::seedLexicon());
    write(out / "LexiconStoreFuzz", "odd.bin", fuzz::seedOddLexicon());
    write(out / "WordAssociationFuzz", "v1.bin", fuzz::seedAssociationV1());
    write(out / "WordAssociationFuzz", "v2.bin", fuzz::seedAssociationV2());
    write(out / "PinyinReadingsFuzz", "readings.bin", fuzz::seedReadings());
    write(out / "EnglishLexiconFuzz", "words.tsv", fuzz::bytesOf(fuzz::seedEnglish()));
    // The keys stand out of order, world before hello, so the in-place form goes to the text
    // parser. The carriage returns, the note line and a display form unlike its key reach the line
    // rules that the sorted seed leaves alone.
    write(out / "EnglishLexiconFuzz", "unsorted-crlf.tsv",
          fuzz::bytesOf("world\tworld\tn\t5.1\r\n# note\r\nhello\tHello\tn\t5\r\n"));
    // Override harness: lexicon.bin, readings.bin, bigram.bin framed.
    write(out / "OverrideFolderFuzz", "all.bin",
          fuzz::joinFramed({fuzz::seedLexicon(), fuzz::seedReadings(), fuzz::seedAssociationV2()}));
    // The empty middle part is framed as four zero bytes, which splitFramed reads back as an empty
    // part, so the harness runs without an override for readings.bin.
    write(out / "OverrideFolderFuzz", "odd.bin",
          fuzz::joinFramed({fuzz::seedOddLexicon(), {}, fuzz::seedAssociationV1()}));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brevanto-fuzz-seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
