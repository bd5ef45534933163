#include "app/settings/gtk/WordEditorDialog.h"

#include "app/settings/gtk/PageWidgets.h"

namespace brevanto::settings {

WordEditorDialog::WordEditorDialog(GtkWindow* parent, std::unique_ptr<WordEditorModel> model)
    : model_(std::move(model)) {
  window_ = gtk_window_new();
  g_object_ref_sink(window_);
  const std::string title = model_->title();
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(window_), parent);

  GtkWidget* content = widgets::box(GTK_ORIENTATION_VERTICAL, 14, 20);
  gtk_box_append(GTK_BOX(content), widgets::heading(title));

  entry_ = gtk_entry_new();
  const std::string placeholder(WordEditorModel::placeholder);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), placeholder.c_str());
  gtk_accessible_update_property(GTK_ACCESSIBLE(entry_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 placeholder.c_str(), -1);
  gtk_widget_set_size_request(entry_, 280, -1);
  gtk_editable_set_text(GTK_EDITABLE(entry_), model_->text().c_str());
  g_signal_connect(entry_, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer self) {
                     auto* dialog = static_cast<WordEditorDialog*>(self);
                     if (!dialog->syncing_)
                       dialog->model_->setText(gtk_editable_get_text(editable));
                   }),
                   this);
  g_signal_connect(entry_, "activate", G_CALLBACK(+[](GtkEntry*, gpointer self) {
                     static_cast<WordEditorDialog*>(self)->model_->save();
                   }),
                   this);
  gtk_box_append(GTK_BOX(content), entry_);

  pickerRow_ = widgets::box(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_append(GTK_BOX(pickerRow_), widgets::heading(WordEditorModel::readingLabel));
  picker_ = gtk_drop_down_new_from_strings(nullptr);
  gtk_widget_set_hexpand(picker_, TRUE);
  const std::string readingLabel(WordEditorModel::readingLabel);
  gtk_accessible_update_property(GTK_ACCESSIBLE(picker_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 readingLabel.c_str(), -1);
  g_signal_connect(picker_, "notify::selected",
                   G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer self) {
                     auto* dialog = static_cast<WordEditorDialog*>(self);
                     if (dialog->syncing_) return;
                     const guint index = gtk_drop_down_get_selected(GTK_DROP_DOWN(object));
                     if (index < dialog->shownKeys_.size())
                       dialog->model_->selectKey(dialog->shownKeys_[index]);
                   }),
                   this);
  gtk_box_append(GTK_BOX(pickerRow_), picker_);
  gtk_widget_set_size_request(pickerRow_, 280, -1);
  gtk_box_append(GTK_BOX(content), pickerRow_);

  hint_ = widgets::caption(model_->hint());
  gtk_widget_set_size_request(hint_, 280, -1);
  gtk_label_set_max_width_chars(GTK_LABEL(hint_), 30);
  gtk_box_append(GTK_BOX(content), hint_);

  GtkWidget* buttons = widgets::box(GTK_ORIENTATION_HORIZONTAL, 8);
  if (model_->showsDelete()) {
    delete_ = widgets::button(WordEditorModel::deleteButton, "destructive-action");
    g_signal_connect(delete_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<WordEditorDialog*>(self)->model_->remove();
                     }),
                     this);
    gtk_box_append(GTK_BOX(buttons), delete_);
  }
  GtkWidget* spacer = gtk_label_new("");
  gtk_widget_set_hexpand(spacer, TRUE);
  gtk_box_append(GTK_BOX(buttons), spacer);
  GtkWidget* cancel = widgets::button(WordEditorModel::cancelButton);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<WordEditorDialog*>(self)->model_->cancel();
                   }),
                   this);
  gtk_box_append(GTK_BOX(buttons), cancel);
  save_ = widgets::button(WordEditorModel::saveButton, "suggested-action");
  g_signal_connect(save_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<WordEditorDialog*>(self)->model_->save();
                   }),
                   this);
  gtk_box_append(GTK_BOX(buttons), save_);
  gtk_box_append(GTK_BOX(content), buttons);
  gtk_window_set_child(GTK_WINDOW(window_), content);

  // Esc and the window's close button cancel.
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed",
                   G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType,
                                  gpointer self) -> gboolean {
                     if (key != GDK_KEY_Escape) return FALSE;
                     static_cast<WordEditorDialog*>(self)->model_->cancel();
                     return TRUE;
                   }),
                   this);
  gtk_widget_add_controller(window_, keys);
  g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                     static_cast<WordEditorDialog*>(self)->model_->cancel();
                     return TRUE;
                   }),
                   this);

  model_->onChange = [this] { sync(); };
  sync();
  gtk_window_present(GTK_WINDOW(window_));
}

WordEditorDialog::~WordEditorDialog() {
  model_->onChange = nullptr;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(entry_, this);
  g_signal_handlers_disconnect_by_data(picker_, this);
  gtk_window_destroy(GTK_WINDOW(window_));
  g_object_unref(window_);
}

void WordEditorDialog::sync() {
  syncing_ = true;
  std::vector<std::string> keys;
  for (const auto& option : model_->options()) keys.push_back(option.keySeq);
  if (keys != shownKeys_) {
    GtkStringList* readings = gtk_string_list_new(nullptr);
    for (const auto& option : model_->options())
      gtk_string_list_append(readings, option.reading.c_str());
    gtk_drop_down_set_model(GTK_DROP_DOWN(picker_), G_LIST_MODEL(readings));
    g_object_unref(readings);
    shownKeys_ = std::move(keys);
  }
  for (std::size_t i = 0; i < shownKeys_.size(); ++i) {
    if (shownKeys_[i] == model_->selectedKey())
      gtk_drop_down_set_selected(GTK_DROP_DOWN(picker_), static_cast<guint>(i));
  }
  gtk_widget_set_visible(pickerRow_, model_->showsPicker());
  widgets::setText(hint_, model_->hint());
  if (model_->hintIsError()) {
    gtk_widget_remove_css_class(hint_, "dim-label");
    gtk_widget_add_css_class(hint_, "error");
  } else {
    gtk_widget_remove_css_class(hint_, "error");
    gtk_widget_add_css_class(hint_, "dim-label");
  }
  gtk_widget_set_sensitive(save_, model_->saveEnabled());
  if (delete_ != nullptr) gtk_widget_set_sensitive(delete_, model_->deleteEnabled());
  syncing_ = false;
}

}  // namespace brevanto::settings
