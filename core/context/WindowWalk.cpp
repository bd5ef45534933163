/*
 * Supplies the parts of the walk that do not depend on a node type: role lookups in fixed lists, a
 * deadline test and measures of text.
 */
#include "core/context/WindowWalk.h"

#include <algorithm>

#include "platform/Text.h"

namespace brevanto::WindowWalk {

namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& roles, std::string_view role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

}  // namespace

bool isTextRole(std::string_view role) { return contains(textRoles, role); }
bool isSecureRole(std::string_view role) { return contains(secureRoles, role); }
bool isControlRole(std::string_view role) { return contains(controlRoles, role); }

std::function<bool()> deadlineAfter(const runtime::Clock& clock,
                                    runtime::Clock::Duration allowance) {
  const runtime::Clock::Instant deadline = clock.now() + allowance;
  // The clock is captured by reference and must outlive the closure; the deadline is fixed at
  // creation, so time before the first poll counts too.
  return [&clock, deadline] { return clock.now() >= deadline; };
}

namespace detail {

bool hasReadableText(std::string_view text) {
  const std::vector<char32_t> scalars = platform::unicodeScalars(text);
  // An empty text satisfies all_of and is therefore not readable.
  return !std::all_of(scalars.begin(), scalars.end(), platform::isWhitespace);
}

std::int64_t characterCount(std::string_view text) {
  return static_cast<std::int64_t>(platform::graphemeCount(text));
}

}  // namespace detail

}  // namespace brevanto::WindowWalk
