#pragma once

// Where the running engine is found on the session bus. The settings program
// reaches the engine's live state through these names; each area of it
// (model back-ends, input switches, dictionary, ...) is one interface of its
// own on the one object, named `interfacePrefix` + the area.

#include <string_view>

namespace brevanto::enginebus {

inline constexpr std::string_view busName = "org.brevanto.inputmethod.Brevanto.Engine";
inline constexpr std::string_view objectPath = "/org/brevanto/inputmethod/Brevanto";
inline constexpr std::string_view interfacePrefix = "org.brevanto.inputmethod.Brevanto.";
// Errors a handler returns are named under this prefix + a short reason.
inline constexpr std::string_view errorPrefix = "org.brevanto.inputmethod.Brevanto.Error.";

}  // namespace brevanto::enginebus
