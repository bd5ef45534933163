#include "app/ibus/IBusClientApplication.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brevanto {
namespace {

// The names IBus 1.5.27 really gives: GTK 3 under Xvfb reported
// "gtk3-im:xfce4-terminal", xterm through ibus-x11 only "xim".
TEST(IBusClientApplicationTest, NamesTheProgramBehindTheClient) {
  struct Case {
    std::string client;
    std::optional<std::string> focusedWindow;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"gtk3-im:xfce4-terminal", "unused", "xfce4-terminal"},
      {"gtk4-im:gnome-text-editor", std::nullopt, "gnome-text-editor"},
      {"gtk-im:gedit", std::nullopt, "gedit"},
      {"xim", "xterm", "xterm"},
      {"QIBusInputContext", "konsole", "konsole"},
      // Nothing better known: the client's own name.
      {"xim", std::nullopt, "xim"},
      {"gtk3-im:", "unused", "gtk3-im:"},
      {"fake", "unused", "fake"},
  };
  for (const Case& c : cases) {
    int asked = 0;
    const std::string got = applicationOfClient(c.client, [&] {
      ++asked;
      return c.focusedWindow;
    });
    EXPECT_EQ(got, c.expected) << c.client;
    EXPECT_EQ(asked, c.client == "xim" || c.client == "QIBusInputContext" ? 1 : 0) << c.client;
  }
  EXPECT_EQ(applicationOfClient("xim", nullptr), "xim");
}

}  // namespace
}  // namespace brevanto
