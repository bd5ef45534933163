#pragma once

// How large each argument of the engine's bus interface may be: what the
// settings pages can send, with room to spare, and no more. Anything on the
// session bus may call, so an argument beyond these bounds is refused with
// "InvalidArgs" before it reaches a store, a file or the network.
//
// Text lengths in characters are grapheme clusters, as the pages count them.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "app/engineexports/ModelAreaWire.h"
#include "core/llm/PolishStyle.h"

namespace brevanto::busbounds {

// Identifiers, switch and preset names, profile ids.
inline constexpr std::size_t maxIdentifierBytes = 256;
// A style's or a profile's name.
inline constexpr std::size_t maxNameChars = 100;
// One side of a style's example pair.
inline constexpr std::size_t maxShotChars = 2000;
inline constexpr std::size_t maxURLBytes = 2048;
inline constexpr std::size_t maxModelBytes = 256;
inline constexpr std::size_t maxAPIKeyBytes = 4096;
// Words one DeleteWords call may name; the settings program sends more in
// several calls.
inline constexpr std::size_t maxDeletedWords = 10'000;
// Learning events one call may ask for.
inline constexpr std::int64_t maxEvents = 1000;

class ArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Each throws ArgumentError naming `what`.
void requireBytes(std::string_view what, std::string_view text, std::size_t most);
void requireChars(std::string_view what, std::string_view text, std::size_t most);
// The prompt within PolishStyle::maxSystemPromptChars, at most
// PolishStyle::maxShots pairs, names and pairs within the bounds above.
void requireStyle(const PolishStyle& style);
void requireProfile(const settings::ProfileFields& profile, const settings::KeyChange& key);
void requireDraft(const settings::EndpointDraft& draft);

}  // namespace brevanto::busbounds
