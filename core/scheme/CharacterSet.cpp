/*
 * Keeps a sorted set of UTF-8 strings and a 128-bit mask in step, so that a lone ASCII byte can be
 * tested without a tree search. Insertion and removal change the tree first and the mask after it;
 * longer characters live in the tree alone.
 */
#include "core/scheme/CharacterSet.h"

#include "platform/Text.h"

namespace brevanto {

namespace {

bool isAsciiByte(std::string_view character) {
  return character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80;
}

}  // namespace

CharacterSet::CharacterSet(std::initializer_list<std::string_view> characters) {
  for (const std::string_view c : characters) insert(c);
}

bool CharacterSet::insert(std::string_view character) {
  const bool inserted = elements_.emplace(character).second;
  if (inserted && isAsciiByte(character)) {
    const auto byte = static_cast<unsigned char>(character[0]);
    // Word 0 covers 0 to 63 and word 1 covers 64 to 127: 'a' is 97, so it sets bit 33 of word 1.
    ascii_[byte >> 6] |= std::uint64_t{1} << (byte & 63);
  }
  return inserted;
}

void CharacterSet::insert(const CharacterSet& other) {
  for (const std::string& c : other) insert(c);
}

bool CharacterSet::erase(std::string_view character) {
  const auto it = elements_.find(character);
  if (it == elements_.end()) return false;
  elements_.erase(it);
  // contains answers ASCII from the mask alone, so a bit left set would still report the erased
  // character.
  if (isAsciiByte(character)) {
    const auto byte = static_cast<unsigned char>(character[0]);
    ascii_[byte >> 6] &= ~(std::uint64_t{1} << (byte & 63));
  }
  return true;
}

bool CharacterSet::contains(char32_t scalar) const {
  if (scalar < 0x80) {
    const auto byte = static_cast<unsigned>(scalar);
    return (ascii_[byte >> 6] >> (byte & 63)) & 1U;
  }
  std::string text;
  platform::appendUtf8(text, scalar);
  return elements_.find(std::string_view(text)) != elements_.end();
}

}  // namespace brevanto
