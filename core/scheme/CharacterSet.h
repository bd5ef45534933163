#pragma once

// A set of characters (each element one grapheme cluster, held as its UTF-8
// text). Membership of a single ASCII byte is a bit test, so callers can
// test every typed key without touching the tree.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace brevanto {

class CharacterSet {
 public:
  using Storage = std::set<std::string, std::less<>>;
  using const_iterator = Storage::const_iterator;

  CharacterSet() = default;
  CharacterSet(std::initializer_list<std::string_view> characters);

  // Adds one character; returns whether it was new.
  bool insert(std::string_view character);
  // Adds every element of other.
  void insert(const CharacterSet& other);
  bool erase(std::string_view character);

  bool contains(std::string_view character) const {
    if (character.size() == 1) {
      const auto byte = static_cast<unsigned char>(character[0]);
      if (byte < 0x80) return (ascii_[byte >> 6] >> (byte & 63)) & 1U;
    }
    return elements_.find(character) != elements_.end();
  }
  bool contains(char32_t scalar) const;

  std::size_t size() const noexcept { return elements_.size(); }
  bool empty() const noexcept { return elements_.empty(); }
  // Elements in ascending byte order.
  const_iterator begin() const noexcept { return elements_.begin(); }
  const_iterator end() const noexcept { return elements_.end(); }

  friend bool operator==(const CharacterSet& a, const CharacterSet& b) {
    return a.elements_ == b.elements_;
  }

 private:
  Storage elements_;
  std::uint64_t ascii_[2] = {0, 0};
};

}  // namespace brevanto
