#include <gtest/gtest.h>

#include <fstream>

#include "app/account/DeviceIdentity.h"
#include "tests/support/TempDir.h"

namespace brevanto::account {
namespace {

bool isIdentifier(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class DeviceIdentityTest : public ::testing::Test {
 protected:
  std::filesystem::path machineID(const std::string& content) {
    const std::filesystem::path path = dir.path() / "machine-id";
    std::ofstream(path) << content;
    return path;
  }
  brevanto::testing::TempDir dir;
  platform::DefaultsStore defaults;
};

TEST_F(DeviceIdentityTest, TheDigestIsTheSaltedHashOfTheTextAsItStands) {
  EXPECT_EQ(DeviceIdentity::salt.size(), 19U);
  // printf 'brevanto-device-k7|ABC' | sha256sum, first 32 digits.
  EXPECT_EQ(DeviceIdentity::digest("ABC"), "ffd403c859a80ba93f410f21c7af8618");
  EXPECT_NE(DeviceIdentity::digest("abc"), DeviceIdentity::digest("ABC"));
  EXPECT_TRUE(isIdentifier(DeviceIdentity::digest("")));
}

TEST_F(DeviceIdentityTest, TheMachineIDServesWithoutTouchingTheFallback) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const auto path = machineID(id + "\n");
  EXPECT_EQ(DeviceIdentity::current(defaults, path), DeviceIdentity::digest(id));
  EXPECT_EQ(DeviceIdentity::current(defaults, path), DeviceIdentity::digest(id));
  EXPECT_FALSE(defaults.contains(DeviceIdentity::fallbackKey));
  EXPECT_EQ(defaults.writeCount(), 0U);
}

TEST_F(DeviceIdentityTest, WithoutAMachineIDAStoredRandomUUIDStandsIn) {
  for (const std::string content : {"", "not-hex-at-all-not-hex-at-all-xx", "00000000000000000000000000000000\n"}) {
    SCOPED_TRACE(content);
    platform::DefaultsStore fresh;
    const auto path = machineID(content);
    const std::string first = DeviceIdentity::current(fresh, path);
    const std::optional<std::string> stored = fresh.string(DeviceIdentity::fallbackKey);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), 36U);
    EXPECT_EQ(stored->find_first_of("abcdef"), std::string::npos);  // upper-case form
    EXPECT_EQ(first, DeviceIdentity::digest(*stored));
    EXPECT_EQ(DeviceIdentity::current(fresh, path), first);
    EXPECT_TRUE(isIdentifier(first));
  }
  platform::DefaultsStore missing;
  EXPECT_TRUE(isIdentifier(DeviceIdentity::current(missing, dir.path() / "absent")));
}

}  // namespace
}  // namespace brevanto::account
