// brevanto-convert: one Xiaohe key string per line on stdin, one line out per
// line in, flushed: the sentence the engine commits for it from a fresh
// state (engine best, no context, no learning).
//
//   --timing         append "\tclause_us=F\tkeys_us=F,F,…": the time of
//                    converting the whole line, and of each keystroke when the
//                    keys are fed one at a time into a fresh composition
//   --detail         print the whole engine result for each line instead
//   --score TEXT     with --detail: the path score of TEXT over the line's
//                    last keyed clause (default: that clause's own text)
//   --nbest N        with --detail: how many alternatives (default 8)
//   --candidates     print the word list at the start of the line instead:
//                    "WORD/KEYS" per candidate (KEYS = the keys it covers),
//                    tab-separated, best first
//   --no-association convert with an empty association model
//   --no-english     convert with an empty English word list
//   --resources DIR  the shipped data folder (default: the core bundle)
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/ConversionEngine.h"
#include "core/engine/EngineLoader.h"
#include "core/scheme/Characters.h"
#include "core/scheme/FlypyScheme.h"

namespace brevanto {
namespace {

constexpr const char* kUsage =
    "usage: brevanto-convert [--timing | --candidates | --detail [--score TEXT] [--nbest N]]\n"
    "                        [--no-association] [--no-english] [--resources DIR]  < keys\n";

struct Options {
  bool timing = false;
  bool detail = false;
  bool candidates = false;
  bool association = true;
  bool english = true;
  std::optional<std::string> score;
  std::int64_t nbest = 8;
  std::optional<std::string> resources;
};

std::string format(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

std::string_view sourceName(CandidateSource source) {
  switch (source) {
    case CandidateSource::base: return "base";
    case CandidateSource::userOverlay: return "userOverlay";
    case CandidateSource::fallback: return "fallback";
    case CandidateSource::englishWord: return "englishWord";
    case CandidateSource::english: return "english";
  }
  return "?";
}

std::string scoreText(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  return buffer;
}

// The number of whole characters before the first ill-formed UTF-8 sequence,
// or none. Lines longer than ICU's 32-bit indexes are refused whole.
std::optional<std::size_t> invalidUtf8Position(std::string_view line) {
  if (line.size() > static_cast<std::size_t>(INT32_MAX)) return 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<std::int32_t>(line.size());
  std::size_t characters = 0;
  for (std::int32_t i = 0; i < length; ++characters) {
    UChar32 c = 0;
    U8_NEXT(p, i, length, c);
    if (c < 0) return characters;
  }
  return std::nullopt;
}

// Keeps the candidate reads of the timing loop from being optimised away.
volatile std::size_t topBytes = 0;

double microsecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

// The timing fields: the whole line at once, then key by key.
std::string timing(const ConversionEngine& engine, std::string_view line) {
  const UserBoostOverlay& overlay = UserBoostOverlay::empty();
  auto start = std::chrono::steady_clock::now();
  const EngineResult whole = engine.convert(line, overlay, 0);
  const double clause = microsecondsSince(start);
  topBytes = topBytes + whole.engineBest.size();
  std::string out = "\tclause_us=" + format(clause) + "\tkeys_us=";
  const std::vector<std::string_view> keys = characters::split(line);
  std::size_t length = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    length += keys[i].size();
    start = std::chrono::steady_clock::now();
    const EngineResult typed = engine.convert(line.substr(0, length), overlay, 0);
    // What the candidate window shows first.
    std::string top =
        typed.focusCandidates.empty() ? std::string() : typed.focusCandidates.front().word;
    const double perKey = microsecondsSince(start);
    topBytes = topBytes + top.size();
    if (i > 0) out += ',';
    out += format(perKey);
  }
  return out;
}

void printDetail(const ConversionEngine& engine, std::string_view line, const Options& options,
                 std::ostream& out) {
  const UserBoostOverlay& overlay = UserBoostOverlay::empty();
  const EngineResult result = engine.convert(line, overlay, 0);
  out << "keys: " << line << '\n';
  out << "engineBest: " << result.engineBest << '\n';
  out << "preedit: " << result.preeditDisplay << "  cursor=" << result.preeditCursor << '\n';
  out << "hanziCount=" << result.hanziCount << " syllableCount=" << result.syllableCount
      << " endsAtClauseBoundary=" << (result.endsAtClauseBoundary ? "true" : "false") << '\n';
  for (std::size_t i = 0; i < result.clauses.size(); ++i) {
    const ClauseConversion& clause = result.clauses[i];
    out << "clause " << i << ": keys=" << clause.keys << " text=" << clause.text;
    if (clause.separator) out << " separator=" << *clause.separator;
    if (clause.incompleteTail) out << " incompleteTail=" << *clause.incompleteTail;
    if (clause.isLiteral) out << " literal";
    out << " hanziCount=" << clause.hanziCount << " syllables=";
    for (std::size_t s = 0; s < clause.syllables.size(); ++s) {
      const Syllable& syllable = clause.syllables[s];
      out << (s ? " " : "") << syllable.code << '(' << syllable.pinyin.value_or("?") << ')';
    }
    out << '\n';
  }
  out << "bestPath:";
  for (const WordSpan& span : result.bestPath) {
    out << ' ' << span.word << '[' << span.range.lower << ',' << span.range.upper << ')';
  }
  out << '\n';
  out << "incompleteTail: " << result.incompleteTail.value_or("(none)") << '\n';
  if (result.tailCandidate) {
    out << "tailCandidate: " << result.tailCandidate->word << " code=" << result.tailCandidate->code
        << " score=" << scoreText(result.tailCandidate->score)
        << " source=" << sourceName(result.tailCandidate->source) << '\n';
  } else {
    out << "tailCandidate: (none)\n";
  }
  out << "candidates (" << result.focusCandidates.size() << "), first page:\n";
  for (std::size_t i = 0; i < result.focusCandidates.size() && i < 6; ++i) {
    const Candidate& c = result.focusCandidates[i];
    out << "  " << c.id << ' ' << c.word << " code=" << c.code << " keys=" << c.keyCount
        << " score=" << scoreText(c.score) << " source=" << sourceName(c.source) << '\n';
  }
  const std::vector<NBestCandidate> alternatives =
      engine.nbest(line, overlay, options.nbest, false);
  out << "nbest (" << alternatives.size() << "):\n";
  for (const NBestCandidate& alternative : alternatives) {
    out << "  " << alternative.text << " score=" << scoreText(alternative.score) << '\n';
  }
  const std::string clauseKeys = ClauseSplit::lastKeyedClause(line, engine.config().clauseBoundary);
  const auto active = std::find_if(
      result.clauses.rbegin(), result.clauses.rend(),
      [&](const ClauseConversion& c) { return !c.keys.empty() && c.keys == clauseKeys; });
  std::string text =
      options.score.value_or(active != result.clauses.rend() ? active->text : std::string());
  // An odd key cannot be scored: the codes are the clause's whole syllables.
  std::string codes = clauseKeys;
  if (characters::count(codes) % 2 == 1) {
    const std::vector<std::string_view> chars = characters::split(codes);
    codes.resize(codes.size() - chars.back().size());
  }
  const std::optional<double> score = engine.pathScore(text, codes, overlay, false);
  out << "pathScore(" << text << ", " << codes
      << "): " << (score ? scoreText(*score) : std::string("(none)")) << '\n';
  out << '\n' << std::flush;
}

int run(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool takesValue = arg == "--score" || arg == "--nbest" || arg == "--resources";
    if (takesValue && i + 1 >= argc) {
      std::cerr << kUsage;
      return 2;
    }
    if (arg == "--timing") {
      options.timing = true;
    } else if (arg == "--detail") {
      options.detail = true;
    } else if (arg == "--candidates") {
      options.candidates = true;
    } else if (arg == "--no-association") {
      options.association = false;
    } else if (arg == "--no-english") {
      options.english = false;
    } else if (arg == "--score") {
      options.score = argv[++i];
    } else if (arg == "--nbest") {
      options.nbest = std::stoll(argv[++i]);
    } else if (arg == "--resources") {
      options.resources = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }

  EngineLoader::Options loading;
  if (options.resources) {
    std::error_code error;
    if (!std::filesystem::is_directory(*options.resources, error)) {
      std::cerr << "brevanto-convert: --resources " << *options.resources
                << ": no such folder\n";
      return 2;
    }
    loading.resourceDirectory = *options.resources;
  }
  const EngineLoader loader(loading);
  const SchemeDefinition& scheme = FlypyScheme::flypy();
  std::optional<ConversionEngine> loaded;
  try {
    loaded.emplace(loader.lexicon(scheme), scheme,
                   options.association ? loader.association() : WordAssociationModel::empty(),
                   LatticeConfig(), options.english ? loader.english() : EnglishLexicon::empty());
  } catch (const std::exception& error) {
    std::cerr << "brevanto-convert: cannot load the data"
              << (options.resources ? " in " + *options.resources : std::string()) << ": "
              << error.what() << '\n';
    return 1;
  }
  const ConversionEngine& engine = *loaded;

  std::string line;
  for (std::size_t number = 1; std::getline(std::cin, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Bytes that are not UTF-8 would pass into the sentence as they are.
    if (const std::optional<std::size_t> bad = invalidUtf8Position(line)) {
      std::cerr << "brevanto-convert: line " << number << " is not valid UTF-8 at character "
                << *bad + 1 << '\n';
      return 2;
    }
    if (options.detail) {
      printDetail(engine, line, options, std::cout);
      continue;
    }
    const EngineResult result = engine.convert(line, UserBoostOverlay::empty(), 0);
    if (options.candidates) {
      std::string out;
      for (const Candidate& candidate : result.focusCandidates) {
        if (!out.empty()) out += '\t';
        out += candidate.word + "/" + std::to_string(candidate.keyCount);
      }
      std::cout << out << '\n' << std::flush;
      continue;
    }
    std::string out = result.engineBest;
    if (options.timing) out += timing(engine, line);
    out += '\n';
    std::cout << out << std::flush;
  }
  return 0;
}

}  // namespace
}  // namespace brevanto

int main(int argc, char** argv) {
  try {
    return brevanto::run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "brevanto-convert: " << error.what() << '\n';
    return 1;
  }
}
