#include "core/context/CaptureDenylist.h"

namespace brevanto::CaptureDenylist {

const Set& defaults() {
  // On Linux an application goes by its process name, the name both the
  // accessibility reader and the IBus reader report (wezterm's windows
  // belong to "wezterm-gui"). Terminals hold shells, passwords and
  // commands; password managers hold secrets.
  static const Set set{
      "com.apple.Terminal", "com.googlecode.iterm2",
      "gnome-terminal-server", "konsole", "xterm", "xfce4-terminal", "tilix", "terminator", "alacritty",
      "kitty", "foot", "wezterm", "wezterm-gui",
      "keepassxc", "seahorse", "bitwarden",
  };
  return set;
}

bool contains(std::optional<std::string_view> bundleId, const Set& denylist) {
  return bundleId.has_value() && denylist.find(*bundleId) != denylist.end();
}

}  // namespace brevanto::CaptureDenylist
