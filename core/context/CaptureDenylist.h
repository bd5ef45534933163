#pragma once

// Applications whose text is never captured. Denylists travel as sets of
// bundle identifiers, compared exactly (case-sensitive).

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace brevanto::CaptureDenylist {

using Set = std::set<std::string, std::less<>>;

// {"com.apple.Terminal", "com.googlecode.iterm2"}.
const Set& defaults();

// False for an absent bundle identifier.
bool contains(std::optional<std::string_view> bundleId, const Set& denylist);

}  // namespace brevanto::CaptureDenylist
