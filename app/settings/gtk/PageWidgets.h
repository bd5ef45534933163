#pragma once

// The few widget shapes every settings page is built from: the Part's
// fonts and styles as GTK's own style classes (caption, heading, dim-label,
// suggested-action for the one forward action, destructive-action), a
// page with the window's margins, section headers, boxed lists of rows and
// a labelled row holding a control.

#include <gtk/gtk.h>

#include <string_view>

namespace brevanto::settings::widgets {

// A vertical page with the window's margins.
GtkWidget* page();
GtkWidget* sectionHeader(std::string_view text);
// A wrapping label on the leading side; never cut short.
GtkWidget* label(std::string_view text, const char* cssClass = nullptr, bool dim = false);
// A caption under a control: caption font, secondary style, wrapping.
GtkWidget* caption(std::string_view text);
GtkWidget* heading(std::string_view text);
GtkWidget* button(std::string_view text, const char* cssClass = nullptr);
GtkWidget* box(GtkOrientation orientation, int spacing, int margin = 0);
GtkWidget* boxedList();
// A row titled `title` with `control` at its end.
GtkWidget* controlRow(std::string_view title, GtkWidget* control);
// An icon beside a text that says the same: screen readers skip it.
GtkWidget* decorativeImage(const char* iconName = nullptr);
// Both set the text only when it differs (no needless relayout).
void setText(GtkLabel* label, std::string_view text);
void setText(GtkWidget* label, std::string_view text);
void setButtonText(GtkWidget* button, std::string_view text);
void setVisible(GtkWidget* widget, bool visible);
// Removes every child of a box.
void clear(GtkWidget* box);

}  // namespace brevanto::settings::widgets
