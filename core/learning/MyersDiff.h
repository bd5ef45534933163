#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto {

// The shortest edit script between two texts over characters (extended
// grapheme clusters, equal when canonically equivalent), grouped into runs.
// The greedy forward algorithm of Myers; at equal reach a step right (a
// deletion) wins over a step down (an insertion), so a substitution comes out
// as a delete run followed by an insert run. The learner reads the runs in
// this exact order.
//
// The backtracking trace is not kept whole: its (n + m) · D integers would
// grow with every commit into a field. Snapshots of the reach array are kept
// every √(n + m) passes and the passes between two of them are recomputed
// while backtracking, which yields the very same script in O((n + m)^1.5)
// memory at twice the time.
namespace MyersDiff {

using Character = std::string;

struct Operation {
  enum class Kind { equal, insert, delete_ };

  Kind kind = Kind::equal;
  // Not empty. Equal and delete runs hold the old text's characters, insert
  // runs the new text's.
  std::vector<Character> characters;

  std::size_t size() const noexcept { return characters.size(); }
  std::string text() const;

  friend bool operator==(const Operation&, const Operation&) = default;
};

// What one diff cost, for tests and benchmarks.
struct Stats {
  std::size_t passes = 0;             // D + 1
  std::size_t peakTraceIntegers = 0;  // the most trace integers held at once
};

// Old text first. Ill-formed UTF-8 is read with U+FFFD in its place.
std::vector<Operation> diff(std::string_view oldText, std::string_view newText, Stats* stats = nullptr);
std::vector<Operation> diff(std::span<const Character> oldCharacters,
                            std::span<const Character> newCharacters, Stats* stats = nullptr);

// The characters of a text, as diff() splits it.
std::vector<Character> characters(std::string_view text);

}  // namespace MyersDiff

}  // namespace brevanto
