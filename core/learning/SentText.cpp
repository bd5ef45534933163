#include "core/learning/SentText.h"

#include <algorithm>
#include <functional>

#include "core/learning/MyersDiff.h"

namespace brevanto::SentText {

namespace {

using Kind = MyersDiff::Operation::Kind;

bool isLineBreak(std::string_view character) {
  return character == "\n" || character == "\r" || character == "\r\n" || character == "\u2028" ||
         character == "\u2029";
}

std::string joined(const std::vector<MyersDiff::Character>& characters, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < characters.size(); ++i) out += characters[i];
  return out;
}

// Whether `wanted` appears, in order, among the characters inserted where
// committed ones were deleted.
bool replacedInOrder(const std::vector<MyersDiff::Operation>& runs, const std::vector<MyersDiff::Character>& wanted) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].kind != Kind::insert) continue;
    const bool replaces = (i > 0 && runs[i - 1].kind == Kind::delete_) ||
                          (i + 1 < runs.size() && runs[i + 1].kind == Kind::delete_);
    if (!replaces) continue;
    for (const auto& character : runs[i].characters) {
      if (next < wanted.size() && character == wanted[next]) ++next;
    }
  }
  return next == wanted.size();
}

}  // namespace

bool endsWithLineBreak(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r' || text.ends_with("\u2028") ||
                           text.ends_with("\u2029"));
}

bool sentWithLineBreak(std::string_view committed, std::string_view text) {
  if (!endsWithLineBreak(text) || endsWithLineBreak(committed)) return false;
  const auto runs = MyersDiff::diff(committed, withoutAddedLineBreaks(committed, text));
  return std::any_of(runs.begin(), runs.end(), [](const auto& run) { return run.kind == Kind::equal; });
}

std::string caretParagraph(std::string_view committed, std::string_view text) {
  const auto committedCharacters = MyersDiff::characters(committed);
  if (std::any_of(committedCharacters.begin(), committedCharacters.end(),
                  [](const auto& c) { return isLineBreak(c); })) {
    return std::string(text);
  }
  const auto characters = MyersDiff::characters(text);
  std::size_t end = characters.size();
  while (end > 0 && isLineBreak(characters[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !isLineBreak(characters[begin - 1])) --begin;
  return joined(characters, begin);
}

std::string withoutAddedLineBreaks(std::string_view committed, std::string_view finalText) {
  const auto committedCharacters = MyersDiff::characters(committed);
  if (std::any_of(committedCharacters.begin(), committedCharacters.end(),
                  [](const auto& c) { return isLineBreak(c); })) {
    return std::string(finalText);
  }
  std::string out;
  for (const auto& character : MyersDiff::characters(finalText)) {
    if (!isLineBreak(character)) out += character;
  }
  return out;
}

namespace {

// The edit script that matches the committed characters as late in the
// final text as it can: the commits were typed last, so text before them
// that begins as they begin is earlier text, not theirs.
std::vector<MyersDiff::Operation> diffMatchingLate(std::string_view committed, std::string_view finalText) {
  auto oldCharacters = MyersDiff::characters(committed);
  auto newCharacters = MyersDiff::characters(finalText);
  std::reverse(oldCharacters.begin(), oldCharacters.end());
  std::reverse(newCharacters.begin(), newCharacters.end());
  auto runs = MyersDiff::diff(oldCharacters, newCharacters);
  std::reverse(runs.begin(), runs.end());
  for (auto& run : runs) std::reverse(run.characters.begin(), run.characters.end());
  return runs;
}

}  // namespace

std::string fromCommits(std::string_view committed, std::string_view finalText) {
  const auto runs = diffMatchingLate(committed, finalText);
  if (runs.size() < 2 || runs.front().kind != Kind::insert) return std::string(finalText);
  if (std::none_of(runs.begin(), runs.end(), [](const auto& run) { return run.kind == Kind::equal; })) {
    return std::string(finalText);
  }
  const auto& leading = runs[0].characters;
  std::size_t dropped = leading.size();
  // A leading insert right before a lone delete run is partly its
  // replacement: keep as many characters as were deleted.
  if (runs[1].kind == Kind::delete_ && (runs.size() == 2 || runs[2].kind != Kind::insert)) {
    dropped = leading.size() > runs[1].size() ? leading.size() - runs[1].size() : 0;
  }
  std::string out = joined(leading, dropped);
  for (std::size_t i = 1; i < runs.size(); ++i) {
    if (runs[i].kind != Kind::delete_) out += runs[i].text();
  }
  return out;
}

std::size_t editedCommitCount(const std::vector<std::string>& commits, std::string_view finalText,
                              const std::function<bool(std::string_view committed)>& teaches) {
  // The commits of one correction come right after the words they replace.
  constexpr std::size_t maxTypedOver = 8;
  if (commits.size() < 2) return commits.size();
  const std::size_t fewest = commits.size() > maxTypedOver ? commits.size() - maxTypedOver : 1;
  // The earliest split whose later commits all stand where earlier words
  // went: one correction may take several commits.
  for (std::size_t kept = fewest; kept < commits.size(); ++kept) {
    std::string base;
    std::string typedOver;
    for (std::size_t i = 0; i < commits.size(); ++i) (i < kept ? base : typedOver) += commits[i];
    if (replacedInOrder(MyersDiff::diff(base, finalText), MyersDiff::characters(typedOver)) && teaches(base)) {
      return kept;
    }
  }
  return commits.size();
}

}  // namespace brevanto::SentText
