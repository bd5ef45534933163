/*
 * Runs one verb of the dictionary command line and turns its outcome into an exit status. runDict
 * checks the whole argument list before it opens the store, so a malformed line or an unconfirmed
 * clear touches no database. The open store is then passed by reference to one helper per verb;
 * export and clear are short enough to run in place. Results go to out and complaints to err, and
 * a std::exception thrown while the store is opened or used ends as status 1. Text from the store
 * or the command line passes through printable before it is shown in a table or message.
 */
#include "tools/dict/DictCommand.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <optional>
#include <ostream>
#include <vector>

#include "core/learning/DictionaryRecordRules.h"
#include "core/learning/ManualWordKeying.h"
#include "core/learning/UserDictStore.h"
#include "core/scheme/FlypyScheme.h"
#include "core/scheme/ShuangpinDecoder.h"
#include "platform/Text.h"

namespace brevanto::tools {

// The extern declaration in the header gives this constant external linkage, which main.cpp needs
// to print it; a const at namespace scope would otherwise be local to its file. The --db option
// listed here is taken off by main.cpp and never reaches runDict.
const char* const kDictUsage =
    "usage: brevanto-dict [--db FILE] list\n"
    "       brevanto-dict [--db FILE] add WORD [--key KEYS]\n"
    "       brevanto-dict [--db FILE] remove WORD [--key KEYS]\n"
    "       brevanto-dict [--db FILE] events [N]\n"
    "       brevanto-dict [--db FILE] export\n"
    "       brevanto-dict [--db FILE] merge FILE\n"
    "       brevanto-dict [--db FILE] clear --yes\n";

// Printed straight after kDictUsage, hence the empty first line. Its column names and the default
// of 20 events repeat what list, events and runDict do, so a change there has to be made here too.
const char* const kDictHelp =
    "\n"
    "The user dictionary is the user's own userdict.sqlite unless --db names another.\n"
    "\n"
    "list: one line per learned word, with the columns\n"
    "  count            how often it was learned (a correction adds 1, add adds 2)\n"
    "  active           yes from a count of 2: the word is then raised for its keys\n"
    "  manual           yes for a word added by hand (add)\n"
    "  keys             the Xiaohe keys it is learned under\n"
    "  word             the word\n"
    "  last used (UTC)  when it was last committed, corrected to or added\n"
    "add WORD: keys the word by its readings (--key picks one of several); remove\n"
    "  WORD: every entry of the word (--key: only that one).\n"
    "events [N]: the newest N learning events (20 without N), with the columns\n"
    "  id               the event's number\n"
    "  kind             correction, oov (a new word), rejected, sessionEnd, pick, phrase,\n"
    "                   manual or accepted\n"
    "  at (UTC)         when\n"
    "  app              the application it was typed in (- when unknown)\n"
    "  before, after    the text before and after the correction (- when none)\n"
    "export: the words and correction pairs as sync records (JSON); merge FILE\n"
    "  adds such records. clear --yes: deletes every word, pair and event.\n";

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Stored text may come from any field or a merged file.
std::string printable(std::string_view text) { return platform::printableForTerminal(text); }

// Only a missing value becomes a dash. A stored empty string is printed as an empty field, so the
// two can be told apart in the events table.
std::string printableOrDash(const std::optional<std::string>& text) { return text ? printable(*text) : "-"; }

// The format takes 19 characters for a four-digit year, as in "2001-02-03 04:05:06", well within
// the buffer. gmtime_r fills the caller's struct instead of a shared static one, and fractions of
// a second are not shown.
std::string utcTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
  return buffer;
}

// Takes "--key KEYS" out of the arguments.
std::optional<std::string> takeKey(std::vector<std::string>& args, bool& bad) {
  std::optional<std::string> key;
  // The index moves on only past words that are kept: after an erase the next word has already
  // slid into place i. With {"w", "--key", "ab"} the loop keeps "w", takes "ab" at i = 1, erases
  // two elements and ends with {"w"}.
  for (std::size_t i = 0; i < args.size();) {
    if (args[i] != "--key") {
      ++i;
      continue;
    }
    // Refuses a --key with nothing after it as well as a second --key. The word after the option
    // is taken as it is, even if it begins with dashes.
    if (i + 1 >= args.size() || key) {
      bad = true;
      return std::nullopt;
    }
    key = args[i + 1];
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
  }
  return key;
}

// An empty dictionary is a valid answer, not a failure, so it prints a note without the header
// line and still returns 0.
int list(UserDictStore& store, std::ostream& out) {
  const auto words = store.learnedWords();
  if (words.empty()) {
    out << "(no words)\n";
    return 0;
  }
  out << "count\tactive\tmanual\tkeys\tword\tlast used (UTC)\n";
  for (const auto& word : words) {
    out << word.count << '\t' << (word.isActive() ? "yes" : "no") << '\t' << (word.isManual ? "yes" : "no") << '\t'
        << printable(word.keySeq) << '\t' << printable(word.word) << '\t' << utcTime(word.lastUsed) << '\n';
  }
  return 0;
}

// Works out every way the word can be keyed, picks one, then stores the word and an event for it.
// Nothing is written until the choice is settled, so both failure returns leave the dictionary as
// it was.
int add(UserDictStore& store, const std::string& text,
        const std::optional<std::string>& key, std::ostream& out, std::ostream& err) {
  // The readings and the decoder come from the keying that runDict gave the store, which it builds
  // for add and merge only.
  const DictionaryRecordRules::Keying& keying = store.recordKeying();
  const auto result = ManualWordKeying::options(text, keying.readings, keying.decoder, 16);
  if (const auto* failure = std::get_if<ManualWordKeying::Failure>(&result)) {
    err << "brevanto-dict: cannot add \"" << printable(text) << "\": " << ManualWordKeying::describe(*failure) << '\n';
    return kFailed;
  }
  const auto& options = std::get<std::vector<ManualWordKeying::Option>>(result);
  // Without --key the first option is the one stored. front() relies on a successful result
  // holding at least one option.
  const ManualWordKeying::Option* chosen = &options.front();
  // The requested keys must equal one option exactly. The pointer is reset first so that a key
  // that matches nothing is noticed and does not fall back to the first reading; the message then
  // lists the keys that would have worked.
  if (key) {
    chosen = nullptr;
    for (const auto& option : options) {
      if (option.keySeq == *key) chosen = &option;
    }
    if (chosen == nullptr) {
      err << "brevanto-dict: \"" << printable(text) << "\" cannot be keyed as " << printable(*key) << "; it keys as";
      for (const auto& option : options) err << ' ' << option.keySeq << " (" << option.reading << ')';
      err << '\n';
      return kFailed;
    }
  }
  // The trimmed form is what is stored, logged and reported, so blanks around the argument do not
  // become part of the word.
  const std::string word = ManualWordKeying::trimmed(text);
  // The word goes in before its event: if addWord throws, no event tells of a word that was not
  // added.
  store.addWord(chosen->keySeq, word);
  store.recordEvent(LearningEventKind::manual, std::nullopt, std::nullopt, word);
  out << "added " << printable(word) << " under " << chosen->keySeq << " (" << chosen->reading << ")\n";
  // Starts from index 1 because without --key the option at index 0 is the one just used. With
  // --key the user has already chosen, so the list is left out.
  if (!key && options.size() > 1) {
    out << "other readings:";
    for (std::size_t i = 1; i < options.size(); ++i) out << ' ' << options[i].keySeq << " (" << options[i].reading << ')';
    out << "; choose one with --key\n";
  }
  return 0;
}

// Collects the matching entries first and deletes them afterwards, so the list being walked is not
// the one being changed. The word is compared exactly as given, and without a key every entry of
// that word goes.
int remove(UserDictStore& store, const std::string& word, const std::optional<std::string>& key, std::ostream& out,
           std::ostream& err) {
  // In key order, not the store's most-recent-first: words added within
  // the same second would otherwise come out in either order.
  std::vector<UserDictStore::LearnedWord> matching;
  for (auto& entry : store.learnedWords()) {
    if (entry.word == word && (!key || entry.keySeq == *key)) matching.push_back(std::move(entry));
  }
  std::sort(matching.begin(), matching.end(),
            [](const auto& a, const auto& b) { return a.keySeq < b.keySeq; });
  int removed = 0;
  for (const auto& entry : matching) {
    store.deleteWord(entry.keySeq, entry.word);
    out << "removed " << printable(entry.word) << " under " << printable(entry.keySeq) << '\n';
    ++removed;
  }
  if (removed == 0) {
    err << "brevanto-dict: no word \"" << printable(word) << "\" in the dictionary\n";
    return kFailed;
  }
  return 0;
}

// The limit goes to the store as it is; runDict has already refused negative numbers and supplied
// the default.
int events(UserDictStore& store, std::int64_t limit, std::ostream& out) {
  const auto records = store.recentEvents(limit);
  if (records.empty()) {
    out << "(no events)\n";
    return 0;
  }
  out << "id\tkind\tat (UTC)\tapp\tbefore\tafter\n";
  for (const auto& event : records) {
    out << event.id << '\t' << printable(event.kind) << '\t' << utcTime(event.createdAt) << '\t'
        << printableOrDash(event.appBundleId) << '\t' << printableOrDash(event.spanBefore) << '\t' << printableOrDash(event.spanAfter)
        << '\n';
  }
  return 0;
}

// Checks in stages: the file must open, fit the size limit and decode in full before the store is
// asked to merge anything. Records refused one by one during the merge do not make it a failure;
// they are counted in the report and the status stays 0.
int merge(UserDictStore& store, const std::string& file, std::ostream& out, std::ostream& err) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    err << "brevanto-dict: cannot read " << printable(file) << '\n';
    return kFailed;
  }
  // One byte past the limit is enough to know the file is too large.
  std::string text(DictionaryRecordRules::maxDocumentBytes + 1, '\0');
  // A file shorter than the buffer puts the stream in a failed state, which is the normal case
  // here, so the length is taken from gcount and the stream state is not tested.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > DictionaryRecordRules::maxDocumentBytes) {
    err << "brevanto-dict: " << printable(file) << " is larger than "
        << DictionaryRecordRules::maxDocumentBytes / (1024 * 1024) << " MB; nothing was merged\n";
    return kFailed;
  }
  SyncRecords records;
  try {
    records = decodeSyncRecords(text);
  } catch (const SyncDecodeError& error) {
    // The decoder's message quotes the bytes it stopped at.
    err << "brevanto-dict: " << printable(file) << ": " << printable(error.what()) << '\n';
    return kFailed;
  }
  // mergeFromSync fills the report through the pointer, while its return value holds the words
  // that became active; the summary needs both.
  UserDictStore::MergeReport report;
  const auto updates = store.mergeFromSync(records.words, records.pairs, &report);
  out << "merged " << report.wordsStored << " words and " << report.pairsMerged << " pairs; " << updates.size()
      << " words became active\n";
  if (report.wordsRefused + report.pairsRefused > 0) {
    out << "refused " << report.wordsRefused << " words and " << report.pairsRefused
        << " pairs that are no words of this input method (control characters, keys it cannot type, "
           "text too long, words under keys their readings do not give); the rest was merged\n";
  }
  if (report.countsClamped > 0) {
    out << report.countsClamped << " counts were lowered: a merged word counts at most "
        << UserDictStore::maxMergedCount << " uses, and fewer than a word this machine has under the same keys\n";
  }
  return 0;
}

}  // namespace

// Works in three steps: take the verb and its options off the list, check what is left, then open
// the store and run the verb. The argument list is copied because takeKey and the events branch
// remove what they have used.
int runDict(std::span<const std::string> given, const DictEnvironment& environment, std::ostream& out,
            std::ostream& err) {
  std::vector<std::string> args(given.begin(), given.end());
  if (args.empty()) {
    err << kDictUsage;
    return kUsage;
  }
  if (args.front() == "--help" || args.front() == "-h") {
    out << kDictUsage << kDictHelp;
    return 0;
  }
  // Copied, not referenced, since the next line erases the element it comes from.
  const std::string verb = args.front();
  args.erase(args.begin());
  bool badKey = false;
  // Only add and remove know --key. For the other verbs it stays among the arguments and is then
  // refused by the checks below.
  const std::optional<std::string> key = (verb == "add" || verb == "remove") ? takeKey(args, badKey) : std::nullopt;

  std::optional<std::int64_t> limit;
  if (verb == "events") {
    limit = 20;
    if (args.size() == 1) {
      std::int64_t value = 0;
      const auto& text = args.front();
      // from_chars accepts neither leading blanks nor a plus sign, and the end pointer shows
      // whether the whole text was used: "5x" parses as 5 but stops early and is refused, as are
      // an empty text and a number too large for 64 bits.
      const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
      if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || value < 0) {
        err << "brevanto-dict: events takes a count of 0 or more, not " << printable(text) << '\n';
        return kUsage;
      }
      limit = value;
      // The count has been used up, so the shape check below can ask for an empty list. With two
      // or more arguments this branch is skipped and the same check refuses the line.
      args.clear();
    }
  }
  const bool wellFormed =
      !badKey && ((verb == "list" && args.empty()) || ((verb == "add" || verb == "remove") && args.size() == 1) ||
                  (verb == "events" && args.empty()) || (verb == "export" && args.empty()) ||
                  (verb == "merge" && args.size() == 1) || (verb == "clear" && args.size() <= 1));
  if (!wellFormed || (verb == "clear" && !args.empty() && args.front() != "--yes")) {
    err << kDictUsage;
    return kUsage;
  }
  // A bare clear gets its own message in place of the usage text, and returns before the store is
  // opened.
  if (verb == "clear" && args.empty()) {
    err << "brevanto-dict: clear deletes every learned word, correction pair and event; "
           "run \"brevanto-dict clear --yes\" to do it\n";
    return kUsage;
  }

  try {
    // Added and merged words are checked against the readings words are
    // keyed with; the other verbs need none.
    std::shared_ptr<const DictionaryRecordRules::Keying> keying;
    // For the other verbs the pointer stays null and environment.readings() is not called, which
    // spares them the loading.
    if (verb == "add" || verb == "merge") {
      keying = std::make_shared<const DictionaryRecordRules::Keying>(
          DictionaryRecordRules::Keying{environment.readings(), ShuangpinDecoder(FlypyScheme::flypy())});
    }
    UserDictStore store(environment.database, keying);
    if (verb == "list") return list(store, out);
    if (verb == "add") return add(store, args.front(), key, out, err);
    if (verb == "remove") return remove(store, args.front(), key, out, err);
    if (verb == "events") return events(store, *limit, out);
    if (verb == "export") {
      out << encodeSyncRecords(store.exportForSync()) << '\n';
      return 0;
    }
    if (verb == "merge") return merge(store, args.front(), out, err);
    // The checks above leave clear as the only verb that gets here. A new verb needs its own
    // return before this line, or it would empty the dictionary.
    store.clearAll();
    // Runs only once clearAll has returned, so a failed clear is not announced. The function is
    // empty when main.cpp was given --db, hence the test.
    if (environment.afterClear) environment.afterClear();
    out << "cleared the user dictionary\n";
    return 0;
  } catch (const std::exception& error) {
    err << "brevanto-dict: " << error.what() << '\n';
    return kFailed;
  }
}

}  // namespace brevanto::tools
