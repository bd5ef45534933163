#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ibus/InstallLocation.h"

namespace brevanto {
namespace {

TEST(InstallLocation, IsAPlainPrefixTestOnStandardisedPaths) {
  struct Case {
    std::string program;
    std::string home;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"/home/u/.local/lib/brevanto/brevanto-ibus", "/home/u", true},
      {"/home/u/.local/lib/brevanto/deeper/still/brevanto-ibus", "/home/u", true},
      // The folder itself is outside; so is a sibling that only begins like it.
      {"/home/u/.local/lib/brevanto", "/home/u", false},
      {"/home/u/.local/lib/brevanto/", "/home/u", false},
      {"/home/u/.local/lib/brevanto-old/brevanto-ibus", "/home/u", false},
      // The system one, with any home.
      {"/usr/bin/brevanto-ibus", "/home/u", true},
      {"/usr/bin/brevanto-ibus", "/", true},
      {"/usr/bin", "/home/u", false},
      {"/usr/local/bin/brevanto-ibus", "/home/u", false},
      // Another user's folder.
      {"/home/v/.local/lib/brevanto/brevanto-ibus", "/home/u", false},
      // Reaching the home through "..", and a home with a trailing "/".
      {"/home/x/../u/.local/lib/brevanto/brevanto-ibus", "/home/u", true},
      {"/home/u/./.local//lib/brevanto/brevanto-ibus", "/home/u/", true},
      {"/home/u/.local/lib/brevanto/../brevanto-ibus", "/home/u", false},
      // Case-sensitive.
      {"/home/u/.local/lib/Brevanto/brevanto-ibus", "/home/u", false},
      {"/USR/bin/brevanto-ibus", "/home/u", false},
      {"build/release/app/brevanto-ibus", "/home/u", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstallLocation::isInsideInstallFolder(c.program, c.home), c.inside)
        << c.program << " home " << c.home;
  }
}

}  // namespace
}  // namespace brevanto
