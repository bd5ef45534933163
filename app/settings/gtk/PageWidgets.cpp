/*
 * Builds small pre-styled GTK widgets and later updates their text and visibility. The builders
 * return a new widget with a floating reference, which the container it is added to takes over.
 * Text arrives as a string_view and is copied into a std::string first, because GTK needs a
 * terminating NUL that a view need not have. Headings and captions are made by label(), so a
 * change there reaches them as well.
 */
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

// Adds 10 pixels above the heading. Inside page(), whose children are 8 apart, a header that
// follows another widget therefore sits 18 below it.
GtkWidget* sectionHeader(std::string_view text) {
  GtkWidget* widget = heading(text);
  gtk_widget_set_margin_top(widget, 10);
  return widget;
}

GtkWidget* label(std::string_view text, const char* cssClass, bool dim) {
  const std::string value(text);
  GtkWidget* widget = gtk_label_new(value.c_str());
  gtk_label_set_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
  // Wraps to the width it is given instead of widening the fixed window.
  gtk_label_set_max_width_chars(GTK_LABEL(widget), 20);
  gtk_label_set_xalign(GTK_LABEL(widget), 0.0F);
  gtk_widget_set_halign(widget, GTK_ALIGN_FILL);
  if (cssClass != nullptr) gtk_widget_add_css_class(widget, cssClass);
  if (dim) gtk_widget_add_css_class(widget, "dim-label");
  return widget;
}

GtkWidget* caption(std::string_view text) { return label(text, "caption", true); }

GtkWidget* heading(std::string_view text) {
  GtkWidget* widget = label(text, "heading");
  // label() has turned wrapping on, so it is switched off again to keep a heading on one line.
  gtk_label_set_wrap(GTK_LABEL(widget), FALSE);
  return widget;
}

GtkWidget* button(std::string_view text, const char* cssClass) {
  const std::string value(text);
  GtkWidget* widget = gtk_button_new_with_label(value.c_str());
  if (cssClass != nullptr) gtk_widget_add_css_class(widget, cssClass);
  return widget;
}

GtkWidget* box(GtkOrientation orientation, int spacing, int margin) {
  GtkWidget* widget = gtk_box_new(orientation, spacing);
  gtk_widget_set_margin_top(widget, margin);
  gtk_widget_set_margin_bottom(widget, margin);
  gtk_widget_set_margin_start(widget, margin);
  gtk_widget_set_margin_end(widget, margin);
  return widget;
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
  // Without centring, the control would be stretched to the row's full height.
  gtk_widget_set_valign(control, GTK_ALIGN_CENTER);
  // A screen reader names the control after its row, not after its class.
  gtk_accessible_update_property(GTK_ACCESSIBLE(control), GTK_ACCESSIBLE_PROPERTY_LABEL, line.c_str(), -1);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), control);
  return row;
}

GtkWidget* decorativeImage(const char* iconName) {
  // The role is passed at construction because GTK does not let an accessible role change once it
  // is set.
  return GTK_WIDGET(g_object_new(GTK_TYPE_IMAGE, "icon-name", iconName, "accessible-role",
                                 GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
}

void setText(GtkLabel* label, std::string_view text) {
  const std::string line(text);
  if (g_strcmp0(gtk_label_get_text(label), line.c_str()) != 0) gtk_label_set_text(label, line.c_str());
}

void setText(GtkWidget* label, std::string_view text) { setText(GTK_LABEL(label), text); }

void setButtonText(GtkWidget* button, std::string_view text) {
  const std::string value(text);
  gtk_button_set_label(GTK_BUTTON(button), value.c_str());
}

void setVisible(GtkWidget* widget, bool visible) {
  if ((gtk_widget_get_visible(widget) != FALSE) != visible) gtk_widget_set_visible(widget, visible ? TRUE : FALSE);
}

// Asks for the first child anew on each pass, since the previous one is gone; an empty box ends at
// once. A removed child is freed unless something else holds a reference, so pointers kept to it
// must not be used afterwards.
void clear(GtkWidget* box) {
  while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);
}

}  // namespace brevanto::settings::widgets
