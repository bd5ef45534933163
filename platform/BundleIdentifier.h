#pragma once

#include <string_view>

namespace brevanto::platform {

// The one identifier every log subsystem, defaults domain and support folder
// is named after.
inline constexpr std::string_view kBundleIdentifier = "org.brevanto.inputmethod.Brevanto";

}  // namespace brevanto::platform
