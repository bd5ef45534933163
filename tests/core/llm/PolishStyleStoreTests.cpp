/*
 * Exercises a store of rewriting styles kept in one JSON file, checking memory, disk and log
 * together. Loading repairs what it can but rewrites the file only for some repairs, while adding,
 * updating or selecting a style saves at once. A removed built-in style is remembered in
 * removedPresets so that the next load does not bring it back. When a save fails, the change stays
 * in memory and the failure goes to the "polish" log. A second store opened on the same path shows
 * what really reached the disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/llm/PolishStyleStore.h"
#include "platform/Log.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class PolishStyleStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Declared after dir because members initialise in that order. The parent folder does not exist
  // yet, so the first save has to create it.
  std::filesystem::path file = dir.path() / "org.brevanto.inputmethod.Brevanto" / "styles.json";

  void writeDocument(const nlohmann::json& document) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << document.dump();
  }
  static nlohmann::json document(std::int64_t version, nlohmann::json styles, std::string selected,
                                 std::optional<std::vector<std::string>> removed = std::nullopt) {
    nlohmann::json d{{"version", version}, {"selected", selected}, {"styles", std::move(styles)}};
    // Without a value the key is left out altogether, which is not the same document as one with
    // an empty list.
    if (removed) d["removedPresets"] = *removed;
    return d;
  }
  static nlohmann::json userStyle(std::string id) {
    return toJson(PolishStyle::custom(std::move(id), "随意", "随意改写", {}));
  }
};

TEST_F(PolishStyleStoreTest, FirstStartOffersTheBuiltInStyleAndWritesNothing) {
  PolishStyleStore store(file);
  ASSERT_EQ(store.styles().size(), 1U);
  EXPECT_EQ(store.selectedID(), "professional");
  EXPECT_FALSE(std::filesystem::exists(file));
  store.select("professional");  // selecting always writes
  ASSERT_TRUE(std::filesystem::exists(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Masking with 0777 drops the file type bits. What remains lets only the owner read and write
  // the file, and only the owner enter the folder.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  // Pretty-printed with sorted keys, version 3.
  const std::string text = slurp(file);
  EXPECT_EQ(text.rfind("{\n  \"removedPresets\": [],\n  \"selected\": \"professional\",\n  \"styles\": [\n"
                       "    {\n      \"id\": \"professional\",\n      \"isPreset\": true,\n"
                       "      \"lengthMaxFactor\": 1.4,\n      \"lengthSlack\": 4,\n      \"name\": \"专业\",\n"
                       "      \"shots\": [\n        {\n          \"assistant\": ",
                       0),
            0U)
      << text;
  EXPECT_NE(text.find("\"version\": 3\n}"), std::string::npos);
  EXPECT_EQ(PolishStyleStore(file).styles(), store.styles());
}

TEST_F(PolishStyleStoreTest, LoadRepairs) {
  // A retired style is dropped and the file rewritten at once.
  writeDocument(document(3, {userStyle("catgirl"), toJson(PolishStyle::professional())}, "catgirl"));
  {
    PolishStyleStore store(file);
    EXPECT_EQ(store.styles().size(), 1U);
    // The selection named the dropped style, so it moves to one that still exists.
    EXPECT_EQ(store.selectedID(), "professional");
    EXPECT_EQ(slurp(file).find("catgirl"), std::string::npos);
  }
  // Version 2 without removedPresets is rewritten as version 3.
  writeDocument(document(2, {toJson(PolishStyle::professional())}, "professional"));
  // Built only for the rewrite its constructor does. The braces matter: with parentheses the
  // statement would declare a new variable called file.
  PolishStyleStore{file};
  EXPECT_NE(slurp(file).find("\"removedPresets\": []"), std::string::npos);
  EXPECT_NE(slurp(file).find("\"version\": 3"), std::string::npos);
  // Version 3 lacking the built-in style: appended in memory only.
  writeDocument(document(3, {userStyle("A")}, "nobody"));
  const std::string before = slurp(file);
  {
    PolishStyleStore store(file);
    ASSERT_EQ(store.styles().size(), 2U);
    EXPECT_EQ(store.styles()[1].id, "professional");
    // The unknown selection "nobody" falls back to the first style, and neither that nor the
    // appended style is a reason to write.
    EXPECT_EQ(store.selectedID(), "A");
    EXPECT_EQ(slurp(file), before);
  }
  // The built-in style removed: it stays away until restored.
  writeDocument(document(5, nlohmann::json::array(), "professional", std::vector<std::string>{"professional"}));
  PolishStyleStore empty(file);
  EXPECT_TRUE(empty.styles().empty());
  // selected() still returns a usable style when the list is empty.
  EXPECT_EQ(empty.selected(), PolishStyle::professional());
  EXPECT_EQ(empty.deletedPresets().size(), 1U);
  EXPECT_EQ(empty.restorePreset("professional"), PolishStyle::professional());
  EXPECT_TRUE(empty.deletedPresets().empty());
  EXPECT_EQ(empty.restorePreset("professional"), std::nullopt);
  // A band out of range is repaired to the built-in band, name and prompt kept.
  nlohmann::json wild = userStyle("W");
  // 1e300 is a valid finite number and passes decoding, so it takes a range check to catch it.
  wild["lengthMaxFactor"] = 1e300;
  wild["lengthSlack"] = -5;
  writeDocument(document(3, {wild}, "W"));
  PolishStyleStore repaired(file);
  EXPECT_EQ(repaired.selected().lengthMaxFactor, 1.4);
  EXPECT_EQ(repaired.selected().lengthSlack, 4);
  EXPECT_EQ(repaired.selected().name, "随意");
}

TEST_F(PolishStyleStoreTest, AnUnreadableFileIsKeptAsideBeforeItIsReplaced) {
  // The first text is not JSON; the second parses, but its style has only an id and cannot be
  // decoded. Both must be treated alike.
  for (const std::string& bad : {std::string("{not json"), document(3, {nlohmann::json{{"id", "x"}}}, "x").dump()}) {
    // Clears the copy set aside in the previous round; otherwise the count of one below would
    // fail.
    std::filesystem::remove_all(file.parent_path());
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << bad;
    PolishStyleStore store(file);
    EXPECT_EQ(store.styles().size(), 1U);
    EXPECT_EQ(slurp(file), bad);  // nothing written at load
    // The first save, not the load, sets the old bytes aside under a new name in the same folder,
    // matched by prefix below.
    store.select("professional");
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
      if (entry.path().filename().string().rfind("styles.json.bad-", 0) == 0) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1U) << bad;
    EXPECT_EQ(slurp(aside[0]), bad);
    EXPECT_NE(slurp(file).find("\"version\": 3"), std::string::npos);
  }
}

TEST_F(PolishStyleStoreTest, Operations) {
  PolishStyleStore store(file);
  EXPECT_FALSE(store.remove("professional"));  // never the last style
  EXPECT_FALSE(std::filesystem::exists(file));
  const PolishStyle custom = store.addCustom("我的");
  EXPECT_EQ(custom.id.size(), 36U);
  // An upper-cased copy equals the original only if the id holds no lower-case letters.
  EXPECT_EQ(custom.id, [&] { std::string up = custom.id; for (char& c : up) c = static_cast<char>(std::toupper(c)); return up; }());
  // The prompt is the built-in one but the band is not: 1.6 and 16 are what lengthBand gives for
  // the built-in examples, against 1.4 and 4 on the style itself.
  EXPECT_EQ(custom.lengthMaxFactor, 1.6);
  EXPECT_EQ(custom.lengthSlack, 16);
  EXPECT_FALSE(custom.isPreset);
  EXPECT_EQ(custom.systemPrompt, PolishStyle::professional().systemPrompt);
  EXPECT_EQ(store.selectedID(), custom.id);
  EXPECT_EQ(store.resetToDefault(custom.id), std::nullopt);

  PolishStyle edited = PolishStyle::professional();
  edited.name = "改过";
  store.update(edited);
  EXPECT_EQ(store.styles()[0].name, "改过");
  EXPECT_EQ(store.resetToDefault("professional"), PolishStyle::professional());
  store.select("professional");
  EXPECT_TRUE(store.remove("professional"));
  EXPECT_EQ(store.selectedID(), custom.id);
  EXPECT_EQ(store.deletedPresets().size(), 1U);
  // Reset works on styles still in the list; once removed, a built-in style comes back through
  // restorePreset.
  EXPECT_EQ(store.resetToDefault("professional"), std::nullopt);
  const PolishStyle second = store.addCustom("二");
  EXPECT_TRUE(store.remove(second.id));
  EXPECT_EQ(store.deletedPresets().size(), 1U);  // a user style is not remembered
  PolishStyleStore reread(file);
  EXPECT_EQ(reread.styles(), store.styles());
  EXPECT_EQ(reread.selectedID(), custom.id);
}

TEST_F(PolishStyleStoreTest, AFailedSaveKeepsTheChangeAndLogsNoPath) {
  // A file where the folder should be fails for root as well.
  std::filesystem::create_directories(dir.path());
  const std::filesystem::path blocked = dir.path() / "blocked";
  std::ofstream(blocked) << "a file where the folder should be";
  platform::ScopedLogCapture logs;
  PolishStyleStore store(blocked / "styles.json");
  const PolishStyle custom = store.addCustom("留在内存");
  EXPECT_EQ(store.styles().back(), custom);
  const auto lines = logs.messages("polish");
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
  // logged.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("styles save failed error=E", 0), 0U) << lines.back();
  EXPECT_EQ(lines.back().find(dir.path().string()), std::string::npos);
}

TEST_F(PolishStyleStoreTest, TextThatIsNotUtf8IsLoggedAndKeptInMemory) {
  platform::ScopedLogCapture logs;
  PolishStyleStore store(file);
  PolishStyle style = store.addCustom("正常");
  // addCustom has already saved a good document; the failed update must leave these bytes as they
  // are.
  const std::string before = slurp(file);
  style.name = "bad \xFF\xFE name";
  // By default nlohmann's dump throws on bytes that are not UTF-8, and no exception may reach the
  // caller of update.
  EXPECT_NO_THROW(store.update(style));
  EXPECT_EQ(store.styles().back().name, style.name);
  EXPECT_EQ(slurp(file), before);
  const auto lines = logs.messages("polish");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "styles save failed error=EILSEQ");
}

}  // namespace
}  // namespace brevanto
