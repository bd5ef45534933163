#pragma once

#include <cstddef>
#include <cstdint>

namespace brevanto::logargs {

// The log facade's %llu and %ld take these widths whatever the platform's
// fixed-width types are.
inline unsigned long long id(std::uint64_t n) { return static_cast<unsigned long long>(n); }
inline long n(std::int64_t v) { return static_cast<long>(v); }
inline long n(std::size_t v) { return static_cast<long>(v); }

}  // namespace brevanto::logargs
