/*
 * Loads the dictionary data files and prints what they hold. For runStatus and runLookup, loadAll
 * resolves and reads each file into a LoadedData, and the print helpers then query whatever
 * loaded. runInspect instead reads one given file, detects its format and hands the bytes to the
 * matching inspect helper. The timed loads turn an exception into text, so a bad file or load form
 * is reported and the next one still gets its turn. Reports go to out and errors to err.
 */
#include "tools/data/DataReport.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <ostream>

#include "core/english/EnglishLexicon.h"
#include "core/lexicon/LexiconBlobFormat.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/PinyinReadingIndex.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/scheme/FlypyScheme.h"
#include "tools/data/DataFiles.h"

namespace brevanto::tools {
namespace {

using Clock = std::chrono::steady_clock;

// The floating-point duration keeps the fraction that a cast to whole milliseconds would drop:
// 1,260,000 ns prints as "1.3".
std::string milliseconds(Clock::duration d) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", std::chrono::duration<double, std::milli>(d).count());
  return buffer;
}

// Times one load; the error's description comes back on failure.
template <typename Load>
std::optional<std::string> timed(Load&& load, Clock::duration& elapsed) {
  const auto start = Clock::now();
  try {
    load();
  } catch (const std::exception& e) {
    // The time up to the throw is recorded too, so elapsed is set on either return. An exception
    // not derived from std::exception passes through to the caller.
    elapsed = Clock::now() - start;
    return std::string(e.what());
  }
  elapsed = Clock::now() - start;
  return std::nullopt;
}

// A member stays empty when its file fails to load, so callers must test each one before they
// query it.
struct LoadedData {
  std::shared_ptr<const LexiconStore> lexicon;
  std::optional<PinyinReadingIndex> readings;
  std::optional<WordAssociationModel> association;
  std::optional<EnglishLexicon> english;
};

// Loads each file from its source the way the application does: binary files
// parsed whole, the English list parsed from its text.
bool loadAll(LoadedData& data, std::ostream* out, std::ostream& err) {
  // A failure clears this flag but does not end the loop, so one run reports every file that
  // cannot be loaded.
  bool allLoaded = true;
  for (const auto kind : {DataFileKind::lexicon, DataFileKind::readings, DataFileKind::bigram, DataFileKind::english}) {
    const DataSource source = resolveDataSource(kind);
    std::size_t size = 0;
    Clock::duration elapsed{};
    const auto failure = timed(
        [&] {
          const auto bytes = readSource(source);
          size = bytes.size();
          // A throw in one of these cases leaves the member empty, because it receives a value
          // only once construction has succeeded.
          switch (kind) {
            case DataFileKind::lexicon:
              data.lexicon = std::make_shared<const LexiconStore>(bytes, FlypyScheme::flypy());
              break;
            case DataFileKind::readings: data.readings.emplace(bytes); break;
            case DataFileKind::bigram: data.association.emplace(bytes); break;
            case DataFileKind::english: data.english = EnglishLexicon::fromTsv(bytes.view()); break;
          }
        },
        elapsed);
    // Failures are written even when out is null. runLookup passes null so that its output holds
    // only the answer, without the load lines.
    if (failure) {
      allLoaded = false;
      err << fileName(kind) << ": " << source.label() << " ERROR " << *failure << '\n';
    } else if (out != nullptr) {
      *out << fileName(kind) << ": " << source.label() << " ok " << size << " B " << milliseconds(elapsed) << " ms\n";
    }
  }
  return allLoaded;
}

// Prints the postings in the order the store returns them, as word(logFreq), all on one line. The
// callers write any indent first.
void printPostings(const LexiconStore& lexicon, const std::string& key, std::ostream& out, std::size_t limit) {
  const auto postings = lexicon.postings(key);
  out << key << ':';
  if (postings.empty()) out << " (no words)";
  std::size_t shown = 0;
  for (const auto& p : postings) {
    // The test uses the count before the increment, so limit words are printed and the ellipsis
    // appears only if another follows. With limit 5, a key with five words shows all five and no
    // ellipsis; with six, the sixth becomes the ellipsis.
    if (shown++ == limit) {
      out << " …";
      break;
    }
    char freq[32];
    std::snprintf(freq, sizeof freq, "%.3f", static_cast<double>(p.logFreq));
    out << ' ' << p.word << '(' << freq << ')';
  }
  out << '\n';
}

// A character without readings still gets a complete line, which keeps the output at one line per
// query.
void printReadings(const PinyinReadingIndex& index, const std::string& character, std::ostream& out) {
  const auto& readings = index.readings(character);
  out << character << ':';
  if (readings.empty()) out << " (no readings)";
  for (const auto& r : readings) out << ' ' << r;
  out << '\n';
}

std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  return buffer;
}

// Both words must have an ID in the model before any score can be asked for. The start and end
// figures concern b alone, not the pair.
void printTransition(const WordAssociationModel& model, const std::string& a, const std::string& b, std::ostream& out) {
  const auto from = model.wordID(a);
  const auto to = model.wordID(b);
  out << a << " → " << b << ':';
  if (!from || !to) {
    // Names each word that is missing, so if both are unknown the line carries both notes.
    out << (from ? "" : " " + a + " unknown") << (to ? "" : " " + b + " unknown") << '\n';
    return;
  }
  out << " pmi=" << number(model.pmi(*from, *to)) << " transition=" << number(model.transition(*from, *to))
      << " start(" << b << ")=" << number(model.startTransition(*to)) << " end(" << b
      << ")=" << number(model.endTransition(*to)) << '\n';
}

// There are three outcomes: a word with an edge prints its canonical form and log probability, a
// word that is listed but has no edge prints the canonical form alone, and any other word is
// reported as not listed.
void printEnglish(const EnglishLexicon& english, const std::string& word, std::ostream& out) {
  out << word << ':';
  if (const auto edge = english.edge(word)) {
    out << ' ' << edge->canonical << " logProbability=" << number(edge->logProbability) << '\n';
  } else if (const auto canonical = english.canonical(word)) {
    out << ' ' << *canonical << " (listed without a frequency: no edge)\n";
  } else {
    out << " (not listed)\n";
  }
}

void inspectLexicon(const platform::SharedBytes& bytes, std::ostream& out, std::ostream& err, int& status) {
  // The size check keeps the fixed-offset reads inside the buffer. The header is printed before
  // any parsing, so its fields are visible even when both loads below fail.
  if (bytes.size() >= LexiconBlobFormat::headerSize) {
    const auto* p = bytes.data();
    out << "header: formatVersion=" << loadU16(p + 4) << " schemeId=" << loadU16(p + 6) << " keyCount=" << loadU32(p + 8)
        << " postingCount=" << loadU32(p + 12) << '\n';
  }
  const auto& scheme = FlypyScheme::flypy();
  // The same bytes are loaded twice, parsed and then mapped, so the figures and load times of the
  // two forms can be compared. A failure in one form sets status to 1 and the other is still
  // tried.
  for (const bool mapped : {false, true}) {
    std::shared_ptr<const LexiconStore> store;
    Clock::duration elapsed{};
    const auto failure = timed(
        [&] {
          store = mapped ? std::make_shared<const LexiconStore>(MappedBytes(bytes), scheme)
                         : std::make_shared<const LexiconStore>(bytes, scheme);
        },
        elapsed);
    const char* form = mapped ? "mapped" : "parsed";
    if (failure) {
      err << form << ": ERROR " << *failure << '\n';
      status = 1;
      continue;
    }
    out << form << ": keys=" << store->keyCount() << " maxSyllables=" << store->maxSyllables()
        << " logTotalCount=" << number(store->logTotalCount()) << " load=" << milliseconds(elapsed) << " ms\n";
  }
  // Counts over the whole table, for the data's own figures.
  try {
    const auto table = LexiconBlobFormat::parse(bytes.span(), scheme.schemeId());
    std::size_t postings = 0;
    // The set holds views instead of copies, so the table must outlive it. A word listed under two
    // keys adds two to postings but one to distinct.
    std::unordered_set<std::string_view> words;
    for (const auto& [key, list] : table) {
      postings += list.size();
      for (const auto& posting : list) words.insert(posting.word);
    }
    out << "words: postings=" << postings << " distinct=" << words.size() << '\n';
  } catch (const std::exception&) {
    // Already reported above.
  }
}

void inspectReadings(const platform::SharedBytes& bytes, std::ostream& out, std::ostream& err, int& status) {
  // The fields read here end at byte 10, within the 12 bytes required.
  if (bytes.size() >= 12) {
    out << "header: formatVersion=" << loadU16(bytes.data() + 4) << " entryCount=" << loadU32(bytes.data() + 6) << '\n';
  }
  std::optional<PinyinReadingIndex> index;
  Clock::duration elapsed{};
  if (const auto failure = timed([&] { index.emplace(bytes); }, elapsed)) {
    err << "parsed: ERROR " << *failure << '\n';
    status = 1;
    return;
  }
  std::size_t readings = 0;
  // Sums the list lengths, so a character with three readings adds three here but one to the
  // character count.
  for (const auto& [character, list] : index->map()) readings += list.size();
  out << "parsed: characters=" << index->map().size() << " readings=" << readings
      << " syllables=" << index->syllables().size() << " load=" << milliseconds(elapsed) << " ms\n";
}

void inspectAssociation(const platform::SharedBytes& bytes, std::ostream& out, std::ostream& err, int& status) {
  // The last field is eight bytes at offset 16, so the reads need exactly 24 bytes.
  if (bytes.size() >= 24) {
    const auto* p = bytes.data();
    out << "header: version=" << loadU16(p + 4) << " words=" << loadU32(p + 8) << " pairs=" << loadU32(p + 12)
        << " tokenTotal=" << loadU64(p + 16) << '\n';
  }
  // Loads the model in its default form and then in place. Both lines print the same fields, so a
  // difference between the two loaders shows up directly.
  for (const bool compact : {false, true}) {
    std::optional<WordAssociationModel> model;
    Clock::duration elapsed{};
    const auto failure = timed(
        [&] {
          model = compact ? WordAssociationModel::loadCompact(MappedBytes(bytes)) : WordAssociationModel(bytes);
        },
        elapsed);
    const char* form = compact ? "in-place" : "default";
    if (failure) {
      err << form << ": ERROR " << *failure << '\n';
      status = 1;
      continue;
    }
    out << form << ": formatVersion=" << model->formatVersion() << " words=" << model->wordCount()
        << " pairs=" << model->pairCount() << " sentenceBoundaries=" << (model->hasSentenceBoundaries() ? "true" : "false")
        << " load=" << milliseconds(elapsed) << " ms\n";
  }
}

void inspectEnglish(const platform::SharedBytes& bytes, const std::filesystem::path& path, std::ostream& out,
                    std::ostream& err, int& status) {
  // The text list is likewise loaded in both forms, and either one failing is enough to set status
  // to 1.
  for (const bool compact : {false, true}) {
    std::optional<EnglishLexicon> english;
    Clock::duration elapsed{};
    const auto failure = timed(
        [&] {
          english = compact ? EnglishLexicon::loadCompact(MappedBytes(bytes), path) : EnglishLexicon::fromTsv(bytes.view());
        },
        elapsed);
    const char* form = compact ? "compact" : "parsed";
    if (failure) {
      err << form << ": ERROR " << *failure << '\n';
      status = 1;
      continue;
    }
    // A compact load can succeed and still yield a lexicon that is not compact. The note marks
    // that case, since the time shown is then not that of a compact form.
    out << form << ": words=" << english->count() << (compact && !english->isCompact() ? " (keys out of order: parsed instead)" : "")
        << " load=" << milliseconds(elapsed) << " ms\n";
  }
}

}  // namespace

// Reports how each file loaded, then runs a few fixed sample lookups on the models that did. A
// model that failed is skipped here, as loadAll has already written its error.
int runStatus(std::ostream& out, std::ostream& err) {
  LoadedData data;
  const bool allLoaded = loadAll(data, &out, err);
  out << "lookups:\n";
  if (data.lexicon) {
    out << "  lexicon: " << data.lexicon->keyCount() << " keys, at most " << data.lexicon->maxSyllables()
        << " syllables\n";
    // At most five words are shown per key, which keeps each sample line short.
    for (const char* key : {"nihc", "ui", "vsgo", "bwjk"}) {
      out << "  ";
      printPostings(*data.lexicon, key, out, 5);
    }
  }
  if (data.readings) {
    for (const char* character : {"中", "行"}) {
      out << "  ";
      printReadings(*data.readings, character, out);
    }
  }
  if (data.association) {
    out << "  ";
    printTransition(*data.association, "我们", "的", out);
  }
  if (data.english) {
    for (const char* word : {"hello", "iphone"}) {
      out << "  ";
      printEnglish(*data.english, word, out);
    }
  }
  // The samples do not affect the result: a key without words still gives 0, while any file that
  // failed to load gives 1.
  return allLoaded ? 0 : 1;
}

int runInspect(const std::filesystem::path& file, std::ostream& out, std::ostream& err) {
  platform::SharedBytes bytes;
  try {
    bytes = platform::SharedBytes::readFile(file);
  } catch (const std::exception& e) {
    err << e.what() << '\n';
    return 1;
  }
  // The leading bytes are checked before the extension, so a file named words.tsv that starts with
  // BVX1 is inspected as a lexicon.
  const auto kind = detectKind(file, bytes);
  out << "file: " << file.string() << " (" << bytes.size() << " B)\n";
  if (!kind) {
    err << "unknown format: no BVX1, BVXR or BVXP magic and not a .tsv word list\n";
    return 1;
  }
  out << "format: " << fileName(*kind) << '\n';
  // The helpers only ever raise this to 1, so a form that loads after a failed one does not hide
  // the failure.
  int status = 0;
  switch (*kind) {
    case DataFileKind::lexicon: inspectLexicon(bytes, out, err, status); break;
    case DataFileKind::readings: inspectReadings(bytes, out, err, status); break;
    case DataFileKind::bigram: inspectAssociation(bytes, out, err, status); break;
    case DataFileKind::english: inspectEnglish(bytes, file, out, err, status); break;
  }
  return status;
}

int runLookup(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
  const std::string verb = arguments.empty() ? "" : arguments[0];
  // The count includes the verb itself: "transition" takes two words and so needs 3, the other
  // verbs need 2. An empty command line leaves verb empty and ends in the usage text.
  const std::size_t expected = verb == "transition" ? 3 : 2;
  if ((verb != "key" && verb != "readings" && verb != "transition" && verb != "english") || arguments.size() != expected) {
    err << "usage: brevanto-data lookup key KEYS | readings CHAR | transition WORD WORD | english WORD\n";
    return 2;
  }
  LoadedData data;
  // All the files are loaded whichever verb was given. The result is ignored on purpose of the
  // checks below, which look only at the model the verb needs; an error in another file is printed
  // but does not change the exit code.
  loadAll(data, nullptr, err);
  if (verb == "key" && data.lexicon) {
    printPostings(*data.lexicon, arguments[1], out, SIZE_MAX);
  } else if (verb == "readings" && data.readings) {
    printReadings(*data.readings, arguments[1], out);
  } else if (verb == "transition" && data.association) {
    printTransition(*data.association, arguments[1], arguments[2], out);
  } else if (verb == "english" && data.english) {
    printEnglish(*data.english, arguments[1], out);
  } else {
    // The verb was checked above, so this point is reached only when its model did not load. A
    // word or key that is not found counts as an answer and returns 0.
    return 1;
  }
  return 0;
}

}  // namespace brevanto::tools
