#pragma once

// Applications whose text is never captured. Denylists travel as sets of
// application names (bundle identifiers; on Linux process names), compared
// exactly (case-sensitive).

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace brevanto::CaptureDenylist {

using Set = std::set<std::string, std::less<>>;

// The macOS terminals by bundle identifier; the Linux terminals and
// password managers by process name.
const Set& defaults();

// False for an absent bundle identifier.
bool contains(std::optional<std::string_view> bundleId, const Set& denylist);

}  // namespace brevanto::CaptureDenylist
