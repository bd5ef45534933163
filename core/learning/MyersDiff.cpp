/*
 * Compares two texts character by character and returns the runs that turn the old one into the
 * new. Characters first become integer ids, then a forward search runs pass after pass until it
 * reaches the end of both sequences, saving a checkpoint at intervals. A backward walk restores
 * the checkpoints from last to first, reruns the passes of each block and emits single steps from
 * the end. The steps are then reversed and joined into runs that hold copies of their characters.
 */
#include "core/learning/MyersDiff.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

#include "platform/Text.h"

namespace brevanto::MyersDiff {

namespace {

using Kind = Operation::Kind;

// One step of the edit script: its kind and the index of its character in
// the old text (equal, delete) or the new text (insert).
struct Atom {
  Kind kind;
  int index;
};

// Canonically equivalent characters get one id, so the passes compare ints.
class Interner {
 public:
  int id(std::string_view character) {
    const bool ascii = std::all_of(character.begin(), character.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string key = ascii ? std::string(character) : platform::nfc(character);
    // A new key takes the current count as its id and a known key keeps its own, so ids are
    // comparable only when both texts go through one Interner.
    return ids_.try_emplace(std::move(key), static_cast<int>(ids_.size())).first->second;
  }

 private:
  std::unordered_map<std::string, int> ids_;
};

// The furthest reach V[k] per diagonal k, and the passes of the greedy
// algorithm over it. The state before pass d lives entirely in the d
// diagonals −(d−1), −(d−1)+2, …, d−1 that pass d−1 wrote, so a snapshot of
// those d values restarts the passes exactly.
class Passes {
 public:
  // Keeps references to both sequences, so they must outlive it. With n = 3 and m = 2 the offset
  // is 6 and the 13 entries cover diagonals −6 to 6, one more on each side than the last possible
  // pass writes. The zeros matter: pass 0 reads V[1] as its start.
  Passes(const std::vector<int>& a, const std::vector<int>& b)
      : a_(a), b_(b), n_(static_cast<int>(a.size())), m_(static_cast<int>(b.size())),
        offset_(n_ + m_ + 1), v_(static_cast<std::size_t>(2 * offset_ + 1), 0) {}

  std::size_t reachSize() const noexcept { return v_.size(); }

  // Runs pass d; true when it reaches the end.
  bool run(int d) {
    for (int k = -d; k <= d; k += 2) {
      // Diagonal k holds the points with x − y = k. A step down from k + 1 keeps x, a step right
      // from k − 1 adds one, and the outermost diagonals have one neighbour to come from.
      // backtrackPass repeats this choice, so the two must change together.
      int x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
      int y = x - k;
      while (x < n_ && y < m_ && x >= 0 && y >= 0 && a_[static_cast<std::size_t>(x)] == b_[static_cast<std::size_t>(y)]) {
        ++x;
        ++y;
      }
      // Writing in place disturbs nothing, since a pass writes diagonals of its own parity and
      // reads those of the other.
      at(k) = x;
      if (x >= n_ && y >= m_) return true;
    }
    return false;
  }

  std::vector<int> snapshotBefore(int d) const {
    std::vector<int> values(static_cast<std::size_t>(d));
    for (int i = 0; i < d; ++i) values[static_cast<std::size_t>(i)] = at(-(d - 1) + 2 * i);
    return values;
  }

  void restore(int d, const std::vector<int>& values) {
    // Below the first checkpoint there is no snapshot, so the starting zeros are put back. For d >
    // 0 the other diagonals may keep later values, as pass d reads only the d restored ones.
    if (d == 0) {
      std::fill(v_.begin(), v_.end(), 0);
      return;
    }
    for (int i = 0; i < d; ++i) at(-(d - 1) + 2 * i) = values[static_cast<std::size_t>(i)];
  }

 private:
  int& at(int k) { return v_[static_cast<std::size_t>(k + offset_)]; }
  int at(int k) const { return v_[static_cast<std::size_t>(k + offset_)]; }

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  int n_;
  int m_;
  int offset_;
  std::vector<int> v_;
};

// V[k] of the snapshot taken before pass d; absent off its diagonals.
std::optional<int> snapshotAt(const std::vector<int>& snapshot, int d, int k) {
  // For d = 3 the snapshot holds diagonals −2, 0 and 2: k = 0 shifts to 2 and reads index 1, k = 1
  // shifts to an odd 3 and is absent, and k = 4 shifts to 6, whose half is past the end.
  const int shifted = k + (d - 1);
  if (shifted < 0 || shifted % 2 != 0 || shifted / 2 >= d) return std::nullopt;
  return snapshot[static_cast<std::size_t>(shifted / 2)];
}

// Backtracks one pass from (x, y), emitting atoms from the end; false when
// the snapshot cannot explain the position (never for a consistent trace).
bool backtrackPass(const std::vector<int>& snapshot, int d, int& x, int& y, std::vector<Atom>& out) {
  const int k = x - y;
  int prevK = 0;
  if (k == -d) {
    prevK = k + 1;
  } else if (k == d) {
    prevK = k - 1;
  } else {
    const auto left = snapshotAt(snapshot, d, k - 1);
    const auto right = snapshotAt(snapshot, d, k + 1);
    if (!left || !right) return false;
    prevK = *left < *right ? k + 1 : k - 1;
  }
  const auto prevX = snapshotAt(snapshot, d, prevK);
  if (!prevX) return false;
  const int prevY = *prevX - prevK;
  // Undoes the matched diagonal first, as the pass took its step before it. The coordinate that
  // runs out then names the step: x back at its previous value means an insertion, otherwise a
  // deletion.
  while (x > *prevX && y > prevY) {
    out.push_back({Kind::equal, x - 1});
    --x;
    --y;
  }
  if (x == *prevX) {
    if (y < 1) return false;
    out.push_back({Kind::insert, y - 1});
  } else {
    if (x < 1) return false;
    out.push_back({Kind::delete_, x - 1});
  }
  x = *prevX;
  y = prevY;
  return true;
}

std::vector<Atom> shortestEditScript(const std::vector<int>& a, const std::vector<int>& b, Stats* stats) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  std::vector<Atom> atoms;
  if (n == 0 || m == 0) {
    if (stats) *stats = Stats{1, 0};
    for (int i = 0; i < m; ++i) atoms.push_back({Kind::insert, i});
    for (int i = 0; i < n; ++i) atoms.push_back({Kind::delete_, i});
    return atoms;
  }

  // For n + m = 20 the interval is 5. If pass 12 is the last, the blocks walked back are 10 to 12,
  // 5 to 9 and 0 to 4.
  const int interval = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n + m)))));
  Passes passes(a, b);
  std::map<int, std::vector<int>> checkpoints;
  std::size_t held = passes.reachSize();
  std::size_t peak = held;

  int last = 0;
  for (int d = 0; d <= n + m; ++d) {
    if (d > 0 && d % interval == 0) {
      auto snapshot = passes.snapshotBefore(d);
      held += snapshot.size();
      checkpoints.emplace(d, std::move(snapshot));
      peak = std::max(peak, held);
    }
    if (passes.run(d)) {
      last = d;
      break;
    }
  }

  int x = n;
  int y = m;
  bool consistent = true;
  for (int top = last; top >= 1 && consistent;) {
    const int base = (top / interval) * interval;
    if (base == 0) {
      passes.restore(0, {});
    } else {
      passes.restore(base, checkpoints.at(base));
    }
    std::vector<std::vector<int>> block;
    std::size_t blockHeld = 0;
    for (int d = base; d <= top; ++d) {
      if (d >= 1) {
        block.push_back(passes.snapshotBefore(d));
        blockHeld += block.back().size();
      } else {
        // Pass 0 has no snapshot; the empty entry keeps the index d - base lined up.
        block.emplace_back();
      }
      // The last snapshot of a block needs the passes before top, not top itself.
      if (d < top) passes.run(d);
    }
    peak = std::max(peak, held + blockHeld);
    for (int d = top; d >= std::max(base, 1) && consistent; --d) {
      consistent = backtrackPass(block[static_cast<std::size_t>(d - base)], d, x, y, atoms);
    }
    if (base > 0) {
      held -= checkpoints.at(base).size();
      checkpoints.erase(base);
    }
    top = base - 1;
  }
  if (!consistent) {
    // Unreachable for a trace the passes wrote themselves; a whole
    // replacement is still a correct script.
    atoms.clear();
    for (int i = 0; i < n; ++i) atoms.push_back({Kind::delete_, i});
    for (int i = 0; i < m; ++i) atoms.push_back({Kind::insert, i});
  } else {
    // What remains is the common start matched by pass 0; for identical texts this loop writes the
    // whole script.
    while (x > 0 && y > 0) {
      atoms.push_back({Kind::equal, x - 1});
      --x;
      --y;
    }
    std::reverse(atoms.begin(), atoms.end());
  }
  if (stats) *stats = Stats{static_cast<std::size_t>(last) + 1, peak};
  return atoms;
}

std::vector<Operation> group(const std::vector<Atom>& atoms, std::span<const Character> oldCharacters,
                             std::span<const Character> newCharacters) {
  std::vector<Operation> runs;
  for (const Atom& atom : atoms) {
    const Character& character = atom.kind == Kind::insert
                                     ? newCharacters[static_cast<std::size_t>(atom.index)]
                                     : oldCharacters[static_cast<std::size_t>(atom.index)];
    if (runs.empty() || runs.back().kind != atom.kind) runs.push_back(Operation{atom.kind, {}});
    runs.back().characters.push_back(character);
  }
  return runs;
}

}  // namespace

std::string Operation::text() const {
  std::string out;
  for (const Character& character : characters) out += character;
  return out;
}

std::vector<Character> characters(std::string_view text) {
  // Declared outside the branch because `text` may view it until the clusters are copied.
  std::string repaired;
  if (!platform::isValidUtf8(text)) {
    repaired = platform::decodeUtf8Lossy(text);
    text = repaired;
  }
  std::vector<Character> out;
  for (std::string_view cluster : platform::graphemeClusters(text)) out.emplace_back(cluster);
  return out;
}

std::vector<Operation> diff(std::string_view oldText, std::string_view newText, Stats* stats) {
  const std::vector<Character> oldCharacters = characters(oldText);
  const std::vector<Character> newCharacters = characters(newText);
  return diff(oldCharacters, newCharacters, stats);
}

std::vector<Operation> diff(std::span<const Character> oldCharacters, std::span<const Character> newCharacters,
                            Stats* stats) {
  Interner interner;
  std::vector<int> a;
  std::vector<int> b;
  a.reserve(oldCharacters.size());
  b.reserve(newCharacters.size());
  for (const Character& character : oldCharacters) a.push_back(interner.id(character));
  for (const Character& character : newCharacters) b.push_back(interner.id(character));
  return group(shortestEditScript(a, b, stats), oldCharacters, newCharacters);
}

}  // namespace brevanto::MyersDiff
