/*
 * Builds a modal form for one polish style and keeps it in step with the model. Each edit goes
 * straight to the model, and the counter and hint are then read back from it. Adding or removing
 * an example pair changes the model first and then rebuilds the rows from its list. The ways out
 * that the dialog offers go through close(), which hides the window and calls onClosed_ once; the
 * window itself is destroyed in the destructor.
 */
#include "app/settings/gtk/PolishStyleEditorDialog.h"

#include <string>

#include "app/settings/gtk/PageWidgets.h"

namespace brevanto::settings {
namespace {

// The group belongs to parent once appended; the returned pointer is borrowed, for the caller to
// add fields under the heading.
GtkWidget* section(GtkWidget* parent, std::string_view header) {
  GtkWidget* group = widgets::box(GTK_ORIENTATION_VERTICAL, 6);
  gtk_box_append(GTK_BOX(group), widgets::heading(header));
  gtk_box_append(GTK_BOX(parent), group);
  return group;
}

GtkWidget* entry(std::string_view placeholder, std::string_view text) {
  GtkWidget* widget = gtk_entry_new();
  const std::string hint(placeholder), value(text);
  gtk_entry_set_placeholder_text(GTK_ENTRY(widget), hint.c_str());
  // The text goes in before a caller connects "changed", so filling the entry does not count as an
  // edit.
  gtk_editable_set_text(GTK_EDITABLE(widget), value.c_str());
  // Entries carry their placeholder as their accessible name.
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 hint.c_str(), -1);
  return widget;
}

// Which pair an example entry edits, and which side.
struct PairBinding {
  // Borrowed from the dialog, whose model_ outlives the entries: members are destroyed only after
  // the destructor has destroyed the window.
  PolishStyleEditorModel* model;
  // Position at the time the row was built. Removing pair 1 of 0, 1, 2 turns the old pair 2 into
  // pair 1, which is why rows are rebuilt and not patched after a removal.
  std::size_t index;
  bool source;
  std::function<void()> changed;
};

}  // namespace

PolishStyleEditorDialog::PolishStyleEditorDialog(GtkWindow* parent,
                                                 std::unique_ptr<PolishStyleEditorModel> model,
                                                 std::function<void()> onClosed)
    : model_(std::move(model)), onClosed_(std::move(onClosed)) {
  window_ = gtk_window_new();
  // A reference of the dialog's own beside the one GTK holds for a toplevel, so window_ is still
  // valid after gtk_window_destroy() and until the final unref.
  g_object_ref_sink(window_);
  const std::string title = model_->title();
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(window_), parent);
  gtk_window_set_default_size(GTK_WINDOW(window_), 520, 560);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);

  GtkWidget* outer = widgets::box(GTK_ORIENTATION_VERTICAL, 12, 16);
  GtkWidget* titleLabel = widgets::heading(title);
  gtk_box_append(GTK_BOX(outer), titleLabel);
  GtkWidget* scroller = gtk_scrolled_window_new();
  // No sideways scrolling: the form has to fit the window's width, and only its height may outgrow
  // the view as pairs are added.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_widget_set_vexpand(scroller, TRUE);
  GtkWidget* form = widgets::box(GTK_ORIENTATION_VERTICAL, 14);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), form);
  gtk_box_append(GTK_BOX(outer), scroller);

  GtkWidget* names = section(form, PolishStyleEditorModel::nameSection);
  nameEntry_ = entry(PolishStyleEditorModel::nameSection, model_->name());
  gtk_box_append(GTK_BOX(names), nameEntry_);
  // The plus sign turns the captureless lambda into a plain function pointer, which GObject needs;
  // the dialog therefore travels as the user data.
  g_signal_connect(nameEntry_, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer self) {
                     static_cast<PolishStyleEditorDialog*>(self)->model_->setName(
                         gtk_editable_get_text(editable));
                   }),
                   this);

  GtkWidget* prompts = section(form, PolishStyleEditorModel::promptSection);
  GtkWidget* text = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_WORD_CHAR);
  gtk_widget_set_size_request(text, -1, 90);
  gtk_widget_add_css_class(text, "card");
  // The buffer belongs to the text view; the dialog only borrows it.
  prompt_ = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text));
  // Filled before the handler is connected, so loading the stored prompt does not run
  // onPromptChanged().
  gtk_text_buffer_set_text(prompt_, model_->systemPrompt().c_str(), -1);
  g_signal_connect(prompt_, "changed", G_CALLBACK(onPromptChanged), this);
  gtk_box_append(GTK_BOX(prompts), text);
  counter_ = widgets::caption(model_->promptCounter());
  gtk_box_append(GTK_BOX(prompts), counter_);

  GtkWidget* examples = section(form, PolishStyleEditorModel::examplesSection);
  pairsBox_ = widgets::box(GTK_ORIENTATION_VERTICAL, 10);
  gtk_box_append(GTK_BOX(examples), pairsBox_);
  GtkWidget* addRow = widgets::box(GTK_ORIENTATION_HORIZONTAL, 8);
  addPair_ = widgets::button(PolishStyleEditorModel::addPairButton);
  g_signal_connect(addPair_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* dialog = static_cast<PolishStyleEditorDialog*>(self);
                     dialog->model_->addPair();
                     dialog->rebuildPairs();
                   }),
                   this);
  gtk_box_append(GTK_BOX(addRow), addPair_);
  GtkWidget* note = widgets::caption(model_->pairsNote());
  gtk_widget_set_hexpand(note, TRUE);
  gtk_box_append(GTK_BOX(addRow), note);
  gtk_box_append(GTK_BOX(examples), addRow);
  hint_ = widgets::caption(model_->bandHint());
  gtk_box_append(GTK_BOX(examples), hint_);

  GtkWidget* buttons = widgets::box(GTK_ORIENTATION_HORIZONTAL, 8);
  if (model_->showsReset()) {
    GtkWidget* reset = widgets::button(PolishStyleEditorModel::resetButton);
    g_signal_connect(reset, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       auto* dialog = static_cast<PolishStyleEditorDialog*>(self);
                       // If restoring fails, the dialog stays open. close() comes last in these
                       // handlers because the owner may delete the dialog during it.
                       if (dialog->model_->restore()) dialog->close();
                     }),
                     this);
    gtk_box_append(GTK_BOX(buttons), reset);
  }
  // An empty label that takes the spare width: the reset button stays at the start, cancel and
  // save move to the end.
  GtkWidget* spacer = gtk_label_new("");
  gtk_widget_set_hexpand(spacer, TRUE);
  gtk_box_append(GTK_BOX(buttons), spacer);
  GtkWidget* cancel = widgets::button(PolishStyleEditorModel::cancelButton);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<PolishStyleEditorDialog*>(self)->close();
                   }),
                   this);
  gtk_box_append(GTK_BOX(buttons), cancel);
  GtkWidget* save = widgets::button(PolishStyleEditorModel::saveButton, "suggested-action");
  g_signal_connect(save, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* dialog = static_cast<PolishStyleEditorDialog*>(self);
                     dialog->model_->save();
                     dialog->close();
                   }),
                   this);
  gtk_box_append(GTK_BOX(buttons), save);
  gtk_window_set_default_widget(GTK_WINDOW(window_), save);
  gtk_box_append(GTK_BOX(outer), buttons);

  gtk_window_set_child(GTK_WINDOW(window_), outer);
  g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);
  // Needs pairsBox_, addPair_ and hint_, so it runs only after all three exist.
  rebuildPairs();
  gtk_window_present(GTK_WINDOW(window_));
}

PolishStyleEditorDialog::~PolishStyleEditorDialog() {
  // Handlers on the window and the buffer go first, so tearing the widgets down cannot call back
  // into a half-destroyed dialog through them.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(prompt_, this);
  gtk_window_destroy(GTK_WINDOW(window_));
  g_object_unref(window_);
}

// Throws away all rows and builds them again from the model, so that the indexes stored in entries
// and buttons match the list. It also refreshes the add button and the hint, which depend on the
// pairs.
void PolishStyleEditorDialog::rebuildPairs() {
  widgets::clear(pairsBox_);
  for (std::size_t i = 0; i < model_->pairs().size(); ++i) {
    const auto& pair = model_->pairs()[i];
    GtkWidget* row = widgets::box(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* fields = widgets::box(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_hexpand(fields, TRUE);
    for (const bool source : {true, false}) {
      GtkWidget* field = entry(
          source ? PolishStyleEditorModel::sourceField : PolishStyleEditorModel::rewrittenField,
          source ? pair.source : pair.rewritten);
      // Each entry gets a heap-allocated binding of its own. The closure's destroy callback
      // deletes it when the signal is disconnected or the entry goes, so clearing the rows frees
      // the bindings too.
      auto* binding = new PairBinding{model_.get(), i, source, [this] { syncHint(); }};
      g_signal_connect_data(
          field, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer data) {
            auto* bound = static_cast<PairBinding*>(data);
            const char* text = gtk_editable_get_text(editable);
            if (bound->source) {
              bound->model->setSource(bound->index, text);
            } else {
              bound->model->setRewritten(bound->index, text);
            }
            bound->changed();
          }),
          binding, +[](gpointer data, GClosure*) { delete static_cast<PairBinding*>(data); },
          GConnectFlags{});
      gtk_box_append(GTK_BOX(fields), field);
    }
    gtk_box_append(GTK_BOX(row), fields);
    GtkWidget* remove = gtk_button_new_from_icon_name("user-trash-symbolic");
    gtk_widget_set_valign(remove, GTK_ALIGN_CENTER);
    gtk_widget_set_tooltip_text(remove, "删除");
    // The index is stored in the pointer value itself, with nothing to free. Index 0 becomes a
    // null pointer and reads back as 0, the same as a missing entry would.
    g_object_set_data(G_OBJECT(remove), "pair-index", GSIZE_TO_POINTER(i));
    g_signal_connect(remove, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
                       auto* dialog = static_cast<PolishStyleEditorDialog*>(self);
                       dialog->model_->removePair(
                           GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), "pair-index")));
                       // The emission holds the button while its row goes.
                       dialog->rebuildPairs();
                     }),
                     this);
    gtk_box_append(GTK_BOX(row), remove);
    gtk_box_append(GTK_BOX(pairsBox_), row);
  }
  gtk_widget_set_sensitive(addPair_, model_->addPairEnabled());
  syncHint();
}

void PolishStyleEditorDialog::syncHint() { widgets::setText(hint_, model_->bandHint()); }

void PolishStyleEditorDialog::syncPrompt() { widgets::setText(counter_, model_->promptCounter()); }

// Passes the typed prompt to the model and compares what the model kept. If "abcd" was typed and
// the model holds "abc", the two differ and the buffer is set to "abc"; the counter is then
// updated from the model in either case.
void PolishStyleEditorDialog::onPromptChanged(GtkTextBuffer* buffer, gpointer self) {
  auto* dialog = static_cast<PolishStyleEditorDialog*>(self);
  // Replacing the buffer's text emits "changed" again from inside this handler. The flag makes
  // those nested calls return, so half-replaced text never reaches the model.
  if (dialog->cutting_) return;
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  const std::string typed(text);
  // GTK returns a newly allocated string; it has been copied into typed and must be freed here.
  g_free(text);
  dialog->model_->setSystemPrompt(typed);
  if (dialog->model_->systemPrompt() != typed) {
    // Over the limit: the buffer keeps only what the model kept.
    dialog->cutting_ = true;
    gtk_text_buffer_set_text(buffer, dialog->model_->systemPrompt().c_str(), -1);
    dialog->cutting_ = false;
  }
  dialog->syncPrompt();
}

gboolean PolishStyleEditorDialog::onCloseRequest(GtkWindow*, gpointer self) {
  static_cast<PolishStyleEditorDialog*>(self)->close();
  // TRUE stops GTK from destroying the window by default, which is left to the destructor.
  return TRUE;
}

void PolishStyleEditorDialog::close() {
  // A second request, such as closing a window already on its way out, must not notify the owner
  // twice.
  if (closed_) return;
  closed_ = true;
  gtk_widget_set_visible(window_, FALSE);
  // The owner may destroy this dialog from the callback: nothing after it.
  if (onClosed_) onClosed_();
}

}  // namespace brevanto::settings
