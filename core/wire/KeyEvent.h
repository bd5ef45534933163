#pragma once

// The only form in which a typing session sees the keyboard and the mouse.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace brevanto {

// A bit set of modifier keys over a 64-bit raw value; bits without a named
// member are kept as given.
class KeyModifiers {
 public:
  std::uint64_t rawValue = 0;

  constexpr KeyModifiers() = default;
  constexpr explicit KeyModifiers(std::uint64_t raw) : rawValue(raw) {}
  constexpr KeyModifiers(std::initializer_list<KeyModifiers> members) {
    for (const KeyModifiers m : members) rawValue |= m.rawValue;
  }

  static const KeyModifiers shift;
  static const KeyModifiers control;
  static const KeyModifiers option;
  static const KeyModifiers command;
  static const KeyModifiers capsLock;
  static const KeyModifiers function;

  constexpr bool isEmpty() const { return rawValue == 0; }

  constexpr KeyModifiers unionWith(KeyModifiers other) const {
    return KeyModifiers(rawValue | other.rawValue);
  }
  constexpr KeyModifiers intersection(KeyModifiers other) const {
    return KeyModifiers(rawValue & other.rawValue);
  }
  constexpr KeyModifiers symmetricDifference(KeyModifiers other) const {
    return KeyModifiers(rawValue ^ other.rawValue);
  }
  constexpr KeyModifiers subtracting(KeyModifiers other) const {
    return KeyModifiers(rawValue & ~other.rawValue);
  }

  constexpr void formUnion(KeyModifiers other) { rawValue |= other.rawValue; }
  constexpr void formIntersection(KeyModifiers other) { rawValue &= other.rawValue; }
  constexpr void formSymmetricDifference(KeyModifiers other) { rawValue ^= other.rawValue; }
  constexpr void subtract(KeyModifiers other) { rawValue &= ~other.rawValue; }

  // All bits of member are set (the empty set is contained in every set).
  constexpr bool contains(KeyModifiers member) const {
    return (rawValue & member.rawValue) == member.rawValue;
  }
  constexpr bool isSubset(KeyModifiers other) const { return (rawValue & ~other.rawValue) == 0; }
  constexpr bool isSuperset(KeyModifiers other) const { return other.isSubset(*this); }
  constexpr bool isDisjoint(KeyModifiers other) const { return (rawValue & other.rawValue) == 0; }

  // Sets member's bits. inserted is false when all of them were set
  // already; memberAfterInsert is then the bits that were present.
  struct InsertResult;
  constexpr InsertResult insert(KeyModifiers member);
  // Clears member's bits; returns the bits that were set, or nothing.
  constexpr std::optional<KeyModifiers> remove(KeyModifiers member) {
    const KeyModifiers present = intersection(member);
    subtract(member);
    if (present.isEmpty()) return std::nullopt;
    return present;
  }
  // Sets member's bits; returns the bits that were already set, or nothing.
  constexpr std::optional<KeyModifiers> update(KeyModifiers member) {
    const KeyModifiers present = intersection(member);
    formUnion(member);
    if (present.isEmpty()) return std::nullopt;
    return present;
  }

  friend constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) { return a.unionWith(b); }
  friend constexpr KeyModifiers operator&(KeyModifiers a, KeyModifiers b) {
    return a.intersection(b);
  }
  friend constexpr KeyModifiers operator^(KeyModifiers a, KeyModifiers b) {
    return a.symmetricDifference(b);
  }
  friend constexpr KeyModifiers operator-(KeyModifiers a, KeyModifiers b) {
    return a.subtracting(b);
  }
  constexpr KeyModifiers& operator|=(KeyModifiers other) { return formUnion(other), *this; }
  constexpr KeyModifiers& operator&=(KeyModifiers other) { return formIntersection(other), *this; }
  constexpr KeyModifiers& operator^=(KeyModifiers other) {
    return formSymmetricDifference(other), *this;
  }
  constexpr KeyModifiers& operator-=(KeyModifiers other) { return subtract(other), *this; }

  friend constexpr bool operator==(KeyModifiers, KeyModifiers) = default;
};

struct KeyModifiers::InsertResult {
  bool inserted;
  KeyModifiers memberAfterInsert;
};

constexpr KeyModifiers::InsertResult KeyModifiers::insert(KeyModifiers member) {
  const KeyModifiers old = intersection(member);
  if (old == member) return {false, old};
  formUnion(member);
  return {true, member};
}

inline constexpr KeyModifiers KeyModifiers::shift{std::uint64_t{1}};
inline constexpr KeyModifiers KeyModifiers::control{std::uint64_t{2}};
inline constexpr KeyModifiers KeyModifiers::option{std::uint64_t{4}};
inline constexpr KeyModifiers KeyModifiers::command{std::uint64_t{8}};
inline constexpr KeyModifiers KeyModifiers::capsLock{std::uint64_t{16}};
inline constexpr KeyModifiers KeyModifiers::function{std::uint64_t{32}};

// Hardware virtual key codes the session tests for.
namespace SpecialKeyCode {
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t space = 49;
inline constexpr std::uint16_t deleteKey = 51;  // backward delete
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t shiftLeft = 56;
inline constexpr std::uint16_t shiftRight = 60;
inline constexpr std::uint16_t keypadEnter = 76;
inline constexpr std::uint16_t forwardDelete = 117;
inline constexpr std::uint16_t downArrow = 125;
inline constexpr std::uint16_t upArrow = 126;
}  // namespace SpecialKeyCode

struct KeyEvent {
  enum class Kind {
    keyDown,
    flagsChanged,  // a modifier went down or up; modifiers holds the new state
    mouseDown,     // any mouse button
  };

  KeyEvent() = default;
  // The texts are absent by default; the front end fills them (and isRepeat)
  // only for keyDown.
  KeyEvent(Kind kind_, std::uint16_t keyCode_,
           std::optional<std::string> characters_ = std::nullopt,
           std::optional<std::string> charactersIgnoringModifiers_ = std::nullopt,
           KeyModifiers modifiers_ = {}, bool isRepeat_ = false)
      : kind(kind_),
        keyCode(keyCode_),
        characters(std::move(characters_)),
        charactersIgnoringModifiers(std::move(charactersIgnoringModifiers_)),
        modifiers(modifiers_),
        isRepeat(isRepeat_) {}

  Kind kind = Kind::keyDown;
  std::uint16_t keyCode = 0;
  std::optional<std::string> characters;
  std::optional<std::string> charactersIgnoringModifiers;
  KeyModifiers modifiers;
  bool isRepeat = false;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

}  // namespace brevanto
