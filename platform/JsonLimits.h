#pragma once

// The one nesting limit for JSON documents that come from outside the
// process (model files, endpoint replies, the defaults file, manifests, sync
// files). The JSON library builds, copies and prints nested values
// recursively, so a document of a few megabytes of "[" costs gigabytes or
// the stack; no document we read nests more than a handful of levels.

#include <cstddef>
#include <string_view>

namespace brevanto::platform {

inline constexpr std::size_t kMaxJsonNesting = 64;

// True when no array or object in `text` lies deeper than `limit` levels.
// Brackets inside strings do not count; the text need not be valid JSON.
bool jsonNestingWithin(std::string_view text, std::size_t limit = kMaxJsonNesting) noexcept;

// `Json::parse` without exceptions behind the nesting check: a document too
// deep reads as discarded, like one that is not JSON.
template <class Json>
Json parseBoundedJson(std::string_view text, std::size_t limit = kMaxJsonNesting) {
  if (!jsonNestingWithin(text, limit)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace brevanto::platform
