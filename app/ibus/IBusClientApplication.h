#pragma once

// The application behind an IBus client name, named as the accessibility
// reader names applications (the process name), so that the capture
// denylist and the field identities see one name from either reader.
// GTK's input-method modules report "gtk3-im:<program>" ("gtk4-im:",
// "gtk-im:"); XIM clients (xterm) report "xim" and Qt reports
// "QIBusInputContext", which name no program: for those the application
// of the focused window stands in where it is known.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brevanto {

using FocusedWindowApplication = std::function<std::optional<std::string>()>;

std::string applicationOfClient(std::string_view client, const FocusedWindowApplication& focusedWindow);

// Whether the client name is a bridge's or a toolkit's ("xim",
// "QIBusInputContext", a GTK module's without its program) rather than a
// program's.
bool clientNamesNoProgram(std::string_view client);

// Whether the client is the Wayland compositor (gnome-shell), whose one
// input context serves every native Wayland window in turn: the client
// behind it is the application of the focused window, asked at each focus.
bool clientIsCompositor(std::string_view client);

// The process name of the X11 window with the keyboard focus.
std::optional<std::string> x11FocusedWindowApplication();

}  // namespace brevanto
