#include "app/settings/gtk/VersionStampView.h"

#include "app/settings/gtk/PageControls.h"

namespace brevanto::settings {

VersionStampView::VersionStampView(SettingsContext& context) : model_(context) {
  box_ = column(2);
  g_object_ref_sink(box_);
  gtk_widget_set_halign(box_, GTK_ALIGN_START);
  GtkWidget* stamp = textLabel(model_.stampText(), TextRole::caption);
  gtk_label_set_wrap(GTK_LABEL(stamp), FALSE);
  // The whole line takes the taps, not only its glyphs.
  GtkGesture* tap = gtk_gesture_click_new();
  g_signal_connect(tap, "pressed", G_CALLBACK(onPressed), this);
  gtk_widget_add_controller(stamp, GTK_EVENT_CONTROLLER(tap));
  gtk_accessible_update_property(GTK_ACCESSIBLE(stamp), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "version stamp", -1);
  gtk_box_append(GTK_BOX(box_), stamp);
  hint_ = textLabel("", TextRole::caption);
  gtk_box_append(GTK_BOX(box_), hint_);
  model_.onChange = [this] { render(); };
  render();
}

VersionStampView::~VersionStampView() {
  model_.onChange = nullptr;
  g_object_unref(box_);
}

void VersionStampView::onPressed(GtkGestureClick*, int, double, double, gpointer self) {
  static_cast<VersionStampView*>(self)->model_.tap();
}

void VersionStampView::render() {
  gtk_widget_set_visible(hint_, model_.hint().has_value());
  setText(hint_, model_.hint().value_or(""));
}

}  // namespace brevanto::settings
