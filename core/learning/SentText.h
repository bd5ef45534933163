#pragma once

// What of a field's final text the learning compares with the commits into
// it. A field holds more than the commits: the line break of the key that
// sent it, text that was there before the first commit, and the commits'
// own text where the user typed a correction over earlier words.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::SentText {

// The final text without the line breaks the commits did not hold.
std::string withoutAddedLineBreaks(std::string_view committed, std::string_view finalText);

// The final text from where the commits begin in it: text before them that
// no commit accounts for is left out (one inserted run at the start, kept
// only as far as it replaces committed characters). Unchanged when no
// committed character is found in it.
std::string fromCommits(std::string_view committed, std::string_view finalText);

// How many of the leading commits the user edited: all of them, unless the
// last ones were typed over earlier words (they stand in the final text
// where committed words were deleted) and the earlier ones alone teach
// something (`teaches`); the earliest such split is taken.
std::size_t editedCommitCount(const std::vector<std::string>& commits, std::string_view finalText,
                              const std::function<bool(std::string_view committed)>& teaches);

// The paragraph of `text` the caret is in: what follows its last line break
// but for the line breaks that end it, which stay (the key that sent the
// paragraph). Earlier lines are other text, never the commits'. `text` as
// it is when the commits themselves hold a line break.
std::string caretParagraph(std::string_view committed, std::string_view text);

// Whether a line break ends `text`.
bool endsWithLineBreak(std::string_view text);

// Whether `text`, read before the caret, was sent with a line break after
// the commits: it ends with one that they lack, and committed text is
// there before it (a read made before the commit landed does not count).
bool sentWithLineBreak(std::string_view committed, std::string_view text);

}  // namespace brevanto::SentText
