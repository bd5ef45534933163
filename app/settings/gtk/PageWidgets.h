#pragma once

// The few widget shapes the input and dictionary pages are drawn with: the
// Part's fonts and styles as GTK's own style classes (caption, heading,
// dim-label, suggested-action for the one forward action,
// destructive-action), and signal hookups to member functions.

#include <gtk/gtk.h>

#include <string_view>

namespace brevanto::settings::widgets {

// A wrapping label on the leading side; never cut short.
GtkWidget* label(std::string_view text, const char* cssClass = nullptr, bool dim = false);
// A caption under a control: caption font, secondary style.
GtkWidget* caption(std::string_view text);
GtkWidget* heading(std::string_view text);
GtkWidget* button(std::string_view text, const char* cssClass = nullptr);
GtkWidget* box(GtkOrientation orientation, int spacing, int margin = 0);
void setText(GtkWidget* label, std::string_view text);
void setButtonText(GtkWidget* button, std::string_view text);
// Removes every child of a box.
void clear(GtkWidget* box);

}  // namespace brevanto::settings::widgets
