#include "app/settings/gtk/PageWidgets.h"

#include <adwaita.h>

#include <string>

namespace brevanto::settings::widgets {

GtkWidget* page() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_margin_start(box, 18);
  gtk_widget_set_margin_end(box, 18);
  gtk_widget_set_margin_top(box, 12);
  gtk_widget_set_margin_bottom(box, 18);
  return box;
}

GtkWidget* sectionHeader(std::string_view text) {
  const std::string line(text);
  GtkWidget* label = gtk_label_new(line.c_str());
  gtk_widget_add_css_class(label, "heading");
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_widget_set_margin_top(label, 10);
  return label;
}

GtkWidget* caption(std::string_view text) {
  const std::string line(text);
  GtkWidget* label = gtk_label_new(line.c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
  gtk_label_set_selectable(GTK_LABEL(label), FALSE);
  gtk_widget_add_css_class(label, "caption");
  gtk_widget_add_css_class(label, "dim-label");
  return label;
}

GtkWidget* boxedList() {
  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  gtk_widget_add_css_class(list, "boxed-list");
  return list;
}

GtkWidget* controlRow(std::string_view title, GtkWidget* control) {
  const std::string line(title);
  GtkWidget* row = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), line.c_str());
  gtk_widget_set_valign(control, GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), control);
  return row;
}

void setText(GtkLabel* label, std::string_view text) {
  const std::string line(text);
  if (g_strcmp0(gtk_label_get_text(label), line.c_str()) != 0) gtk_label_set_text(label, line.c_str());
}

void setVisible(GtkWidget* widget, bool visible) {
  if ((gtk_widget_get_visible(widget) != FALSE) != visible) gtk_widget_set_visible(widget, visible ? TRUE : FALSE);
}

}  // namespace brevanto::settings::widgets
