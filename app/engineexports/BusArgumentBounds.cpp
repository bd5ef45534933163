/*
 * Checks bus arguments against fixed limits. Each check throws ArgumentError at the first value
 * that is too large and otherwise returns nothing; the checks for whole records are built from the
 * two text checks, one counting bytes and one counting characters. A value exactly at its limit
 * passes.
 */
#include "app/engineexports/BusArgumentBounds.h"

#include <string>

#include "platform/Text.h"

namespace brevanto::busbounds {
namespace {

// No grapheme cluster the pages produce is longer than this many bytes.
constexpr std::size_t kBytesPerCharacter = 32;

[[noreturn]] void refuse(std::string_view what, std::size_t most, std::string_view unit) {
  throw ArgumentError(std::string(what) + " is longer than " + std::to_string(most) + " " + std::string(unit));
}

}  // namespace

void requireBytes(std::string_view what, std::string_view text, std::size_t most) {
  if (text.size() > most) refuse(what, most, "bytes");
}

void requireChars(std::string_view what, std::string_view text, std::size_t most) {
  // The byte test comes first so that a huge text is refused without counting its clusters: with a
  // limit of 100 characters, 3201 bytes is over 100 times 32 and never reaches graphemeCount,
  // while 101 plain letters pass this test and fail the count.
  if (text.size() > most * kBytesPerCharacter || platform::graphemeCount(text) > most) {
    refuse(what, most, "characters");
  }
}

void requireStyle(const PolishStyle& style) {
  requireBytes("the style's id", style.id, maxIdentifierBytes);
  requireChars("the style's name", style.name, maxNameChars);
  requireChars("the system prompt", style.systemPrompt, static_cast<std::size_t>(PolishStyle::maxSystemPromptChars));
  // Checked before the loop, so no more than maxShots pairs are ever measured.
  if (style.shots.size() > static_cast<std::size_t>(PolishStyle::maxShots)) {
    throw ArgumentError("a style holds at most " + std::to_string(PolishStyle::maxShots) + " example pairs");
  }
  for (const PolishStyle::Shot& shot : style.shots) {
    requireChars("an example's source", shot.user, maxShotChars);
    requireChars("an example's rewrite", shot.assistant, maxShotChars);
  }
}

void requireProfile(const settings::ProfileFields& profile, const settings::KeyChange& key) {
  requireBytes("the profile id", profile.id, maxIdentifierBytes);
  requireChars("the profile's name", profile.name, maxNameChars);
  requireBytes("the base URL", profile.baseURL, maxURLBytes);
  requireBytes("the model name", profile.model, maxModelBytes);
  requireBytes("the API key", key.key, maxAPIKeyBytes);
}

void requireDraft(const settings::EndpointDraft& draft) {
  requireBytes("the profile id", draft.id, maxIdentifierBytes);
  requireBytes("the base URL", draft.baseURL, maxURLBytes);
  requireBytes("the model name", draft.model, maxModelBytes);
  requireBytes("the API key", draft.key.key, maxAPIKeyBytes);
}

}  // namespace brevanto::busbounds
