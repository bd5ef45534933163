#pragma once

// The few widget shapes every settings page is built from: a section
// header, a caption under a control, a boxed list of rows, a labelled row
// holding a control.

#include <gtk/gtk.h>

#include <string_view>

namespace brevanto::settings::widgets {

// A vertical page with the window's margins.
GtkWidget* page();
GtkWidget* sectionHeader(std::string_view text);
// A wrapping explanation in the caption font, dimmed.
GtkWidget* caption(std::string_view text);
GtkWidget* boxedList();
// A row titled `title` with `control` at its end.
GtkWidget* controlRow(std::string_view title, GtkWidget* control);
void setText(GtkLabel* label, std::string_view text);
void setVisible(GtkWidget* widget, bool visible);

}  // namespace brevanto::settings::widgets
