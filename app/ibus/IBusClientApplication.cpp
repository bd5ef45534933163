/*
 * Maps an IBus client name to a program name. A toolkit prefix is stripped first; a name that
 * stands only for a toolkit or bridge is replaced by the focused window's application, and
 * everything else, including a failed lookup, comes back unchanged.
 */
#include "app/ibus/IBusClientApplication.h"

#include <array>

#include "app/context/AXFocusResolver.h"
#include "platform/x11/X11Session.h"

namespace brevanto {

std::string applicationOfClient(std::string_view client, const FocusedWindowApplication& focusedWindow) {
  static constexpr std::array<std::string_view, 3> kToolkitPrefixes{"gtk3-im:", "gtk4-im:", "gtk-im:"};
  for (const std::string_view prefix : kToolkitPrefixes) {
    // "gtk3-im:gedit" gives "gedit". The size check keeps a bare "gtk3-im:" from giving an empty
    // name.
    if (client.starts_with(prefix) && client.size() > prefix.size()) return std::string(client.substr(prefix.size()));
  }
  if (clientNamesNoProgram(client)) {
    // Both the callback and its answer may be absent.
    if (focusedWindow) {
      if (std::optional<std::string> application = focusedWindow()) return *application;
    }
  }
  return std::string(client);
}

bool clientNamesNoProgram(std::string_view client) {
  return client == "xim" || client == "QIBusInputContext" || client == "gtk-im" || client == "gtk3-im" ||
         client == "gtk4-im";
}

bool clientIsCompositor(std::string_view client) { return client == "gnome-shell"; }

std::optional<std::string> x11FocusedWindowApplication() {
  const std::optional<std::int32_t> pid = platform::x11FocusedWindowProcessId();
  return pid ? AXFocusResolver::processName(*pid) : std::nullopt;
}

}  // namespace brevanto
