#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brevanto::TextRuns {

// An ASCII or full-width digit, optionally followed only by U+FE0F and
// U+20E3 (so a keycap digit counts).
bool isDigit(std::string_view character);
// The maximal runs of digit characters, sorted as strings (duplicates
// kept): "30" is not "3".
std::vector<std::string> digitRuns(std::string_view text);

}  // namespace brevanto::TextRuns
