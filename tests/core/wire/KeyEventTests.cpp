/*
 * Fixes the value semantics of key modifiers and key events. KeyModifiers is a bit set whose
 * operations are checked through their raw values, and KeyEvent is a plain record compared field
 * by field, with its modifiers as one of those fields. The numeric values of bits and key codes
 * are pinned as well, so renumbering a constant fails here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/wire/KeyEvent.h"

namespace brevanto {
namespace {

using M = KeyModifiers;

TEST(KeyModifiersTest, MembersHaveTheirBits) {
  EXPECT_EQ(M::shift.rawValue, 1u);
  EXPECT_EQ(M::control.rawValue, 2u);
  EXPECT_EQ(M::option.rawValue, 4u);
  EXPECT_EQ(M::command.rawValue, 8u);
  EXPECT_EQ(M::capsLock.rawValue, 16u);
  EXPECT_EQ(M::function.rawValue, 32u);
  EXPECT_EQ((M{}).rawValue, 0u);
  EXPECT_TRUE((M{}).isEmpty());
  EXPECT_EQ(M(0x1000 | 8).rawValue, 0x1008u);  // unnamed bits are kept
}

TEST(KeyModifiersTest, SetAlgebraOnRawValues) {
  // The raw values are easiest to follow as sums: shift and command are 1 + 8 = 9, shift and
  // option below are 1 + 4 = 5.
  const M shiftCommand{M::shift, M::command};
  EXPECT_EQ(shiftCommand.rawValue, 9u);
  EXPECT_TRUE(shiftCommand.contains(M::command));
  EXPECT_FALSE(shiftCommand.isSuperset(M::option));
  EXPECT_TRUE(shiftCommand.isSuperset(M::shift));
  // A set is contained only if each of its bits is present; sharing shift is not enough. The empty
  // set is contained in any set.
  EXPECT_FALSE(shiftCommand.contains(M{M::shift, M::option}));
  EXPECT_TRUE(shiftCommand.contains(M{}));

  const M shiftOption{M::shift, M::option};
  // The union of 9 and 5 is 13, while the symmetric difference drops the shared shift bit and
  // leaves 12.
  EXPECT_EQ(shiftCommand.unionWith(shiftOption), M(13));
  EXPECT_EQ(shiftCommand.intersection(shiftOption), M::shift);
  EXPECT_EQ(shiftCommand.symmetricDifference(shiftOption), M(12));
  EXPECT_EQ(shiftCommand.subtracting(shiftOption), M::command);
  EXPECT_EQ(shiftCommand | shiftOption, M(13));
  EXPECT_EQ(shiftCommand - shiftOption, M::command);

  EXPECT_TRUE(M::shift.isSubset(shiftCommand));
  EXPECT_FALSE(shiftOption.isSubset(shiftCommand));
  EXPECT_TRUE(M{}.isSubset(M{}));
  EXPECT_TRUE(M::command.isDisjoint(shiftOption));
  EXPECT_FALSE(shiftCommand.isDisjoint(shiftOption));

  M formed = shiftCommand;
  formed.formSymmetricDifference(shiftOption);
  EXPECT_EQ(formed, M(12));
  formed -= M::option;
  EXPECT_EQ(formed, M::command);
}

TEST(KeyModifiersTest, InsertRemoveAndUpdateReportWhatWasThere) {
  M set{M::shift};
  const auto first = set.insert(M::command);
  EXPECT_TRUE(first.inserted);
  EXPECT_EQ(first.memberAfterInsert, M::command);
  // Inserting what is already there leaves the set alone and reports inserted as false.
  const auto again = set.insert(M::command);
  EXPECT_FALSE(again.inserted);
  EXPECT_EQ(again.memberAfterInsert, M::command);
  EXPECT_EQ(set, M(9));

  // Inserting a set that is only partly present inserts.
  const auto partly = set.insert(M{M::shift, M::option});
  EXPECT_TRUE(partly.inserted);
  EXPECT_EQ(set, M(13));

  EXPECT_EQ(set.remove(M::capsLock), std::nullopt);
  EXPECT_EQ(set, M(13));
  // Removal returns only the bits that were really taken out. Caps lock was not in 13, so the
  // answer is option alone and 9 remains.
  EXPECT_EQ(set.remove(M{M::option, M::capsLock}), M::option);
  EXPECT_EQ(set, M(9));

  EXPECT_EQ(set.update(M::capsLock), std::nullopt);
  EXPECT_EQ(set, M(25));
  // Update adds its bits and returns those already present: 25 holds shift but not function, so
  // shift comes back and the set becomes 25 + 32 = 57.
  EXPECT_EQ(set.update(M{M::shift, M::function}), M::shift);
  EXPECT_EQ(set, M(57));
}

TEST(KeyEventTest, FieldsAndEquality) {
  // The base event; the comparisons below change one field of it at a time, so each inequality
  // shows that the field takes part in equality.
  const KeyEvent down{KeyEvent::Kind::keyDown, 45, "n", "n", M{}, false};
  KeyEvent repeat = down;
  repeat.isRepeat = true;
  EXPECT_NE(down, repeat);

  // Fields left out take their defaults: no text, no modifiers and not a repeat.
  const KeyEvent flags{KeyEvent::Kind::flagsChanged, SpecialKeyCode::shiftLeft};
  EXPECT_EQ(flags.characters, std::nullopt);
  EXPECT_EQ(flags.charactersIgnoringModifiers, std::nullopt);
  EXPECT_FALSE(flags.isRepeat);
  EXPECT_TRUE(flags.modifiers.isEmpty());

  KeyEvent emptyText = down;
  emptyText.characters = "";
  KeyEvent noText = down;
  noText.characters = std::nullopt;
  EXPECT_NE(emptyText, noText);  // absent equals only absent

  KeyEvent shifted = down;
  shifted.modifiers = M::shift;
  EXPECT_NE(down, shifted);
  EXPECT_EQ(shifted, (KeyEvent{KeyEvent::Kind::keyDown, 45, "n", "n", M(1), false}));
  EXPECT_NE(down, (KeyEvent{KeyEvent::Kind::mouseDown, 45, "n", "n", M{}, false}));

  // Differing hashes are more than std::hash promises in general, so this holds for these two
  // kinds and should not be relied on for equality.
  EXPECT_NE(std::hash<KeyEvent::Kind>{}(KeyEvent::Kind::keyDown),
            std::hash<KeyEvent::Kind>{}(KeyEvent::Kind::mouseDown));
}

TEST(KeyEventTest, SpecialKeyCodes) {
  // These are the virtual key codes macOS gives to physical keys, so they do not change with the
  // keyboard layout.
  EXPECT_EQ(SpecialKeyCode::returnKey, 36);
  EXPECT_EQ(SpecialKeyCode::tab, 48);
  EXPECT_EQ(SpecialKeyCode::space, 49);
  EXPECT_EQ(SpecialKeyCode::deleteKey, 51);
  EXPECT_EQ(SpecialKeyCode::escape, 53);
  EXPECT_EQ(SpecialKeyCode::shiftLeft, 56);
  EXPECT_EQ(SpecialKeyCode::shiftRight, 60);
  EXPECT_EQ(SpecialKeyCode::keypadEnter, 76);
  EXPECT_EQ(SpecialKeyCode::downArrow, 125);
  EXPECT_EQ(SpecialKeyCode::upArrow, 126);
}

}  // namespace
}  // namespace brevanto
