/*
 * Wraps ICU regular expressions behind UTF-8 strings. Text is converted to ICU's UTF-16 on the way
 * in and back on the way out. The pattern is compiled once in the constructor, and each search or
 * replacement makes its own matcher from it, so no match position is kept between calls.
 */
#include "platform/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace brevanto::platform {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// Defined here so that ICU types stay out of the header.
struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(fromUtf8(pattern), 0, parseError, status));
  // On failure pattern_ stays null, which is what isValid and the search methods test.
  if (U_SUCCESS(status) && compiled) {
    pattern_ = std::make_unique<Compiled>();
    pattern_->pattern = std::move(compiled);
  }
}

// These are defaulted here because unique_ptr needs the complete Compiled to delete it. A
// moved-from Regex has a null pattern_ and behaves like one that did not compile.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::vector<std::string> Regex::matches(std::string_view text) const {
  std::vector<std::string> found;
  if (!pattern_) return found;
  // The matcher refers to this string without copying it, so it must be a named local that
  // outlives the matcher.
  const icu::UnicodeString input = fromUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern_->pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return found;
  while (matcher->find(status) && U_SUCCESS(status)) {
    found.push_back(toUtf8(matcher->group(status)));
    if (U_FAILURE(status)) break;
  }
  return found;
}

std::size_t Regex::countMatches(std::string_view text) const { return matches(text).size(); }

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
  if (!pattern_) return std::string(text);
  const icu::UnicodeString input = fromUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern_->pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return std::string(text);
  const icu::UnicodeString result = matcher->replaceAll(fromUtf8(replacement), status);
  // A failure, such as a template naming a group the pattern lacks, gives back the whole text
  // unchanged, not a partial result.
  if (U_FAILURE(status)) return std::string(text);
  return toUtf8(result);
}

}  // namespace brevanto::platform
