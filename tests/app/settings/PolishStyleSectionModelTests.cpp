/*
 * Exercises the list of polish styles: adding, selecting, deleting, saving an edit and restoring
 * the built-in style. Each test calls reload() after constructing the section, which fills the
 * list and the selection that later steps rely on. Adding runs from addStyle() through
 * setNewStyleName() to createStyle() or cancelAdding(). To see what was kept on disk, the tests
 * read styles.json itself or open a second PolishStyleStore on it.
 */
#include "app/settings/PolishStyleSectionModel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/llm/PolishStyleStore.h"
#include "tests/app/settings/SettingsTestSupport.h"

namespace brevanto::settings {
namespace {

using testing::StoredScratch;

// Gives an empty string for a file that cannot be opened, so callers check first that it exists.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PolishStyleSectionModelTest, OneStyleOffersNoDeleteAndADeletedBuiltInStaysDeleted) {
  StoredScratch scratch;
  InputLink link(scratch.context);
  PolishStyleSectionModel section(link);
  section.reload();
  ASSERT_EQ(section.styles().size(), 1U);
  EXPECT_TRUE(section.editEnabled());
  EXPECT_FALSE(section.showsDelete());

  // A user style from the built-in one: same prompt and examples, its own
  // band, selected, and the editor opens on it.
  section.addStyle();
  EXPECT_TRUE(section.isAddingStyle());
  section.setNewStyleName("  专业  ");
  section.createStyle();
  ASSERT_EQ(section.styles().size(), 2U);
  // Held by value, because the list changes below and the id is still needed after the deletion.
  const PolishStyle created = section.styles().back();
  EXPECT_EQ(created.name, "专业");
  EXPECT_FALSE(created.isPreset);
  EXPECT_EQ(created.systemPrompt, PolishStyle::professional().systemPrompt);
  EXPECT_EQ(created.shots, PolishStyle::professional().shots);
  // The limit is worked out from the copied examples, not taken over from the built-in style.
  EXPECT_EQ(created.lengthMaxFactor, PolishStyle::lengthBand(created.shots).max);
  EXPECT_EQ(section.selectedID(), created.id);
  ASSERT_TRUE(section.editing().has_value());
  EXPECT_EQ(section.editing()->id, created.id);
  section.editorClosed();
  EXPECT_TRUE(section.showsDelete());

  // Delete the built-in one: the user style remains, selected, alone.
  section.select(std::string(PolishStyle::professionalID));
  // The selected style is the one removed, and the selection moves to the one that remains. With a
  // single style left the delete button goes away again.
  section.deleteSelected();
  ASSERT_EQ(section.styles().size(), 1U);
  EXPECT_EQ(section.selectedID(), created.id);
  EXPECT_FALSE(section.showsDelete());
  // A restart reads the file again: the built-in style does not come back.
  PolishStyleStore restarted(scratch.context.dataFolder / "styles.json");
  // Opening the store must not add the built-in style to a file that no longer has it.
  ASSERT_EQ(restarted.styles().size(), 1U);
  EXPECT_EQ(restarted.styles().front().id, created.id);
}

TEST(PolishStyleSectionModelTest, BlankNamesCancelAndTheSameRowChangeNothing) {
  StoredScratch scratch;
  InputLink link(scratch.context);
  PolishStyleSectionModel section(link);
  section.reload();
  section.addStyle();
  section.setNewStyleName(" \n ");
  // A name of spaces and line breaks counts as blank: the dialogue closes, no style is made and no
  // editor opens.
  section.createStyle();
  EXPECT_FALSE(section.isAddingStyle());
  EXPECT_EQ(section.styles().size(), 1U);
  EXPECT_FALSE(section.editing().has_value());
  section.addStyle();
  section.setNewStyleName("随意");
  section.cancelAdding();
  EXPECT_EQ(section.styles().size(), 1U);

  // Selecting the selected row, or no row, saves nothing.
  const auto file = scratch.context.dataFolder / "styles.json";
  // Whether the file exists yet is not assumed. If absent it must stay absent, and if present its
  // text must stay the same.
  const bool existed = std::filesystem::exists(file);
  const std::string before = existed ? fileText(file) : std::string();
  section.select(section.selectedID());
  section.select(std::nullopt);
  EXPECT_EQ(std::filesystem::exists(file), existed);
  if (existed) {
    EXPECT_EQ(fileText(file), before);
  }

  // Names need not be unique.
  section.addStyle();
  section.setNewStyleName("同名");
  section.createStyle();
  section.addStyle();
  section.setNewStyleName("同名");
  section.createStyle();
  // The built-in style plus the two with the same name; the second does not replace the first.
  EXPECT_EQ(section.styles().size(), 3U);
}

TEST(PolishStyleSectionModelTest, SaveAndRestoreGoThroughTheStore) {
  StoredScratch scratch;
  InputLink link(scratch.context);
  PolishStyleSectionModel section(link);
  section.reload();
  // Relies on reload() having selected a style, since an empty selection must not be dereferenced.
  // The copy keeps the id and the preset mark, so saving it replaces the built-in style's text
  // without making it a user style.
  PolishStyle edited = *section.selected();
  edited.name = "我的专业";
  edited.systemPrompt = "短一点";
  section.saveEdited(edited);
  EXPECT_EQ(section.selected()->name, "我的专业");
  EXPECT_TRUE(section.selected()->isPreset);

  // The style is found by its id, so the changed name does not matter; name and prompt both return
  // to the built-in ones.
  const auto restored = section.restoreBuiltIn(edited.id);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(section.selected()->name, PolishStyle::professional().name);
  EXPECT_EQ(section.selected()->systemPrompt, PolishStyle::professional().systemPrompt);
  // An id that is not built in has nothing to return to, and the answer is empty.
  EXPECT_FALSE(section.restoreBuiltIn("not-a-built-in").has_value());
}

}  // namespace
}  // namespace brevanto::settings
