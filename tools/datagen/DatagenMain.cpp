// brevanto-datagen: writes the shipped data files from the tables that
// tools/datagen/extract.py produces, through the system's own writers, and
// checks them through the system's own readers.
//
//   brevanto-datagen build WORK OUT   write lexicon.bin, readings.bin, bigram.bin and
//                                     english_words.tsv into OUT, then verify OUT
//   brevanto-datagen verify DIR       verify the files in DIR and print their counts
//   brevanto-datagen show DIR KEY...  print the postings of lexicon keys

#include <cmath>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/english/EnglishWordListWriter.h"
#include "core/lexicon/AssociationWriter.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/LexiconWriter.h"
#include "core/lexicon/MappedBytes.h"
#include "core/lexicon/ReadingsWriter.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/scheme/FlypyScheme.h"
#include "core/scheme/ShuangpinDecoder.h"
#include "platform/SharedBytes.h"
#include "tools/datagen/IntermediateTables.h"
#include "tools/datagen/ShippedDataBuilder.h"
#include "tools/datagen/ShippedDataVerifier.h"

namespace {

namespace fs = std::filesystem;
using namespace brevanto;

// The log line goes to stderr, which leaves stdout to the statistics and postings. It is printed
// only after the write returns, so a throwing write leaves no claim of success.
void writeFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
  platform::writeFileAtomically(path, bytes);
  std::cerr << "datagen: wrote " << path.string() << " (" << bytes.size() << " bytes)\n";
}

// How far the 256-level codebook moves the stored pair values.
void reportQuantization(const fs::path& file, const AssociationSource& source) {
  // Opens the file just written and asks it for every source pair by its two identifiers, so the
  // error is what a reader of the file would meet. It only reports: no size of error stops the
  // build.
  const WordAssociationModel model(MappedBytes(platform::SharedBytes::mapFile(file)));
  double worst = 0.0;
  double sum = 0.0;
  for (const AssociationPair& pair : source.pairs) {
    const double error = std::abs(model.transition(pair.from, pair.to) - pair.value);
    worst = std::max(worst, error);
    sum += error;
  }
  // The divisor is at least 1, so an empty pair list prints a mean of 0 instead of dividing zero
  // by zero. Errors of 0.1 and 0.3 print mean 0.2, max 0.3.
  std::cerr << "datagen: codebook error over " << source.pairs.size() << " pairs: mean "
            << sum / static_cast<double>(std::max<std::size_t>(source.pairs.size(), 1))
            << ", max " << worst << "\n";
}

// Each table is read, arranged and written before the next one starts, so an exception leaves the
// files already written in OUT and skips the rest.
int build(const fs::path& work, const fs::path& out) {
  const ShuangpinDecoder decoder(FlypyScheme::flypy());
  fs::create_directories(out);

  // Kept until the bigram step, because arrangeAssociation accepts only words that occur in these
  // postings.
  const std::vector<LexiconWriterKey> lexicon =
      datagen::arrangeLexicon(datagen::readLexiconTable(work / "lexicon.tsv"), decoder);
  writeFile(out / "lexicon.bin", writeLexicon(lexicon, FlypyScheme::flypy().schemeId()));

  const std::vector<ReadingsWriterEntry> readings =
      datagen::arrangeReadings(datagen::readReadingsTable(work / "readings.tsv"), decoder);
  writeFile(out / "readings.bin", writeReadings(readings));

  const AssociationSource association =
      datagen::arrangeAssociation(datagen::readAssociationTables(work), lexicon);
  writeFile(out / "bigram.bin", writeAssociationV2(association));
  reportQuantization(out / "bigram.bin", association);

  const datagen::EnglishTables english = datagen::readEnglishTables(work);
  const std::string list = writeEnglishWordList(datagen::arrangeEnglish(english), english.header);
  // The span borrows the bytes of `list` without copying, so `list` has to stay alive and
  // unchanged until the write returns.
  writeFile(out / "english_words.tsv",
            std::span(reinterpret_cast<const std::uint8_t*>(list.data()), list.size()));

  // Verification starts again from the files on disk, not from the tables in memory. A failed
  // check throws, so the statistics appear only for a set that passed.
  datagen::printStats(datagen::verifyShippedData(out), std::cout);
  return 0;
}

int show(const fs::path& directory, const std::vector<std::string>& keys) {
  const LexiconStore store(platform::SharedBytes::readFile(directory / "lexicon.bin"),
                           FlypyScheme::flypy());
  for (const std::string& key : keys) {
    std::cout << key << ":";
    // Postings print in the order the store returns them, as word(logFreq). An empty result leaves
    // just the key and its colon.
    for (const LexiconPosting& posting : store.postings(key)) {
      std::cout << ' ' << posting.word << '(' << posting.logFreq << ')';
    }
    std::cout << '\n';
  }
  return 0;
}

int usage() {
  std::cerr << "usage: brevanto-datagen build WORK OUT | verify DIR | show DIR KEY...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    // The argument count belongs to each test, so a known verb with too few or too many arguments
    // ends in usage() and exit code 2.
    if (args.size() == 3 && args[0] == "build") return build(args[1], args[2]);
    if (args.size() == 2 && args[0] == "verify") {
      datagen::printStats(datagen::verifyShippedData(args[1]), std::cout);
      return 0;
    }
    // Three arguments are the least that name a key: the verb, the folder and one key. The keys
    // therefore start at index 2.
    if (args.size() >= 3 && args[0] == "show") {
      return show(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
    return usage();
  } catch (const std::exception& error) {
    // TableError and DataError both derive from std::exception, so a malformed table or a failed
    // check ends here as one line and exit code 1, apart from the 2 of wrong usage.
    std::cerr << "datagen: " << error.what() << '\n';
    return 1;
  }
}
