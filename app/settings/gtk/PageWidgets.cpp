#include "app/settings/gtk/PageWidgets.h"

#include <string>

namespace brevanto::settings::widgets {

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

void setText(GtkWidget* label, std::string_view text) {
  const std::string value(text);
  gtk_label_set_text(GTK_LABEL(label), value.c_str());
}

void setButtonText(GtkWidget* button, std::string_view text) {
  const std::string value(text);
  gtk_button_set_label(GTK_BUTTON(button), value.c_str());
}

void clear(GtkWidget* box) {
  while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);
}

}  // namespace brevanto::settings::widgets
