/*
 * Shows the input tab by tying GTK widgets to two models built on one link. User actions travel
 * from signal handlers into page_ and styles_, and the models answer through onChange, which runs
 * syncSwitches or syncStyles to write their state back into the widgets. The syncing_ flag, shared
 * by both directions, stops those writes from being taken for user input. The name alert and the
 * style editor are opened from syncStyles according to model state, not straight from the button
 * handlers.
 */
#include "app/settings/gtk/InputPageView.h"

#include <adwaita.h>

#include <array>
#include <string>
#include <vector>

#include "app/settings/InputLink.h"
#include "app/settings/InputPageModel.h"
#include "app/settings/PolishStyleSectionModel.h"
#include "app/settings/gtk/PageWidgets.h"
#include "app/settings/gtk/PolishStyleEditorDialog.h"

namespace brevanto::settings {
namespace {

class InputPageView final : public SettingsPageView {
 public:
  explicit InputPageView(SettingsContext& context) : link_(context), page_(link_), styles_(link_) {
    root_ = widgets::box(GTK_ORIENTATION_VERTICAL, 12, 16);
    // Turns the floating reference into one the view owns, so root_ survives being taken out of
    // its parent; the destructor releases it.
    g_object_ref_sink(root_);
    buildSwitches();
    buildStyles();
    // Hooked up after both build steps, because the sync functions write to switches_, list_,
    // edit_ and delete_.
    page_.onChange = [this] { syncSwitches(); };
    styles_.onChange = [this] { syncStyles(); };
    // Sets the switches at once; the style list stays empty until styles_ first calls onChange.
    syncSwitches();
  }
  ~InputPageView() override {
    // The editor goes first, while root_ and the models that its callbacks use still exist.
    editor_.reset();
    g_object_unref(root_);
  }
  // Signal handlers and lambdas hold the raw address of this object, so a copy would leave them
  // pointing at the original.
  InputPageView(const InputPageView&) = delete;
  InputPageView& operator=(const InputPageView&) = delete;

  GtkWidget* widget() override { return root_; }
  void appeared() override {
    page_.appeared();
    styles_.reload();
  }

 private:
  void buildSwitches() {
    GtkWidget* group = gtk_frame_new(nullptr);
    GtkWidget* rows = widgets::box(GTK_ORIENTATION_VERTICAL, 10, 10);
    // The index also picks the slot in switches_, so rows() must not return more than its three
    // entries.
    for (std::size_t i = 0; i < page_.rows().size(); ++i) {
      const auto& row = page_.rows()[i];
      GtkWidget* line = widgets::box(GTK_ORIENTATION_VERTICAL, 2);
      GtkWidget* top = widgets::box(GTK_ORIENTATION_HORIZONTAL, 8);
      GtkWidget* title = widgets::label(row.title);
      gtk_widget_set_hexpand(title, TRUE);
      GtkWidget* toggle = gtk_switch_new();
      gtk_widget_set_valign(toggle, GTK_ALIGN_CENTER);
      // The visible title is a separate label, so the switch is given its own name for screen
      // readers; -1 ends the property list.
      gtk_accessible_update_property(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                     row.title.c_str(), -1);
      // The row index travels inside the pointer value itself: 2 is stored as pointer 2 and read
      // back as Row value 2. The order of rows() therefore has to match the numbering of
      // InputPageModel::Row.
      g_object_set_data(G_OBJECT(toggle), "row", GSIZE_TO_POINTER(i));
      g_signal_connect(
          toggle, "notify::active", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer self) {
            auto* view = static_cast<InputPageView*>(self);
            // notify::active also fires when syncSwitches sets the switch, and that must not be
            // sent back to the model.
            if (view->syncing_) return;
            const auto which = static_cast<InputPageModel::Row>(
                GPOINTER_TO_SIZE(g_object_get_data(object, "row")));
            view->page_.setSwitch(which, gtk_switch_get_active(GTK_SWITCH(object)) != FALSE);
          }),
          this);
      gtk_box_append(GTK_BOX(top), title);
      gtk_box_append(GTK_BOX(top), toggle);
      gtk_box_append(GTK_BOX(line), top);
      gtk_box_append(GTK_BOX(line), widgets::caption(row.caption));
      gtk_box_append(GTK_BOX(rows), line);
      switches_[i] = toggle;
    }
    gtk_frame_set_child(GTK_FRAME(group), rows);
    gtk_box_append(GTK_BOX(root_), group);
  }

  void buildStyles() {
    GtkWidget* section = widgets::box(GTK_ORIENTATION_VERTICAL, 8);
    GtkWidget* header = widgets::box(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* title = widgets::heading(PolishStyleSectionModel::heading);
    gtk_widget_set_hexpand(title, TRUE);
    gtk_box_append(GTK_BOX(header), title);
    GtkWidget* add = widgets::button(PolishStyleSectionModel::addButton, "suggested-action");
    g_signal_connect(add, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<InputPageView*>(self)->styles_.addStyle();
                     }),
                     this);
    edit_ = widgets::button(PolishStyleSectionModel::editButton);
    g_signal_connect(edit_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<InputPageView*>(self)->styles_.editSelected();
                     }),
                     this);
    delete_ = widgets::button(PolishStyleSectionModel::deleteButton, "destructive-action");
    g_signal_connect(delete_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<InputPageView*>(self)->styles_.deleteSelected();
                     }),
                     this);
    gtk_box_append(GTK_BOX(header), add);
    gtk_box_append(GTK_BOX(header), edit_);
    gtk_box_append(GTK_BOX(header), delete_);
    gtk_box_append(GTK_BOX(section), header);

    list_ = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list_), GTK_SELECTION_SINGLE);
    gtk_widget_add_css_class(list_, "boxed-list");
    g_signal_connect(list_, "row-selected",
                     G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer self) {
                       auto* view = static_cast<InputPageView*>(self);
                       if (view->syncing_) return;
                       // GTK passes a null row when the selection is cleared, which the model
                       // receives as an empty optional.
                       if (row == nullptr) {
                         view->styles_.select(std::nullopt);
                         return;
                       }
                       // Rows are appended in the order of styles(), so the row index finds the
                       // style. GTK reports -1 for a row outside a list, and the cast makes that a
                       // huge number which fails the bounds check below.
                       const auto index = static_cast<std::size_t>(gtk_list_box_row_get_index(row));
                       if (index < view->styles_.styles().size())
                         view->styles_.select(view->styles_.styles()[index].id);
                     }),
                     this);
    gtk_box_append(GTK_BOX(section), list_);
    gtk_box_append(GTK_BOX(section), widgets::caption(PolishStyleSectionModel::caption));
    gtk_box_append(GTK_BOX(root_), section);
  }

  void syncSwitches() {
    syncing_ = true;
    for (std::size_t i = 0; i < page_.rows().size(); ++i) {
      gtk_switch_set_active(GTK_SWITCH(switches_[i]), page_.rows()[i].on);
    }
    syncing_ = false;
  }

  // Rebuilds the list from the model, then opens whichever dialog the model state asks for.
  void syncStyles() {
    // Removing the selected row emits row-selected with null; without the flag that would clear
    // the model's selection before the loop below reads it.
    syncing_ = true;
    while (GtkWidget* child = gtk_widget_get_first_child(list_))
      gtk_list_box_remove(GTK_LIST_BOX(list_), child);
    int index = 0;
    for (const PolishStyle& style : styles_.styles()) {
      GtkWidget* name = widgets::label(style.name);
      gtk_widget_set_margin_top(name, 6);
      gtk_widget_set_margin_bottom(name, 6);
      gtk_widget_set_margin_start(name, 10);
      gtk_list_box_append(GTK_LIST_BOX(list_), name);
      // If no id matches, the new list simply has no selected row.
      if (style.id == styles_.selectedID()) {
        // The list wraps each label in a row of its own, so that row is fetched by index instead
        // of using the label.
        gtk_list_box_select_row(GTK_LIST_BOX(list_),
                                gtk_list_box_get_row_at_index(GTK_LIST_BOX(list_), index));
      }
      ++index;
    }
    gtk_widget_set_sensitive(edit_, styles_.editEnabled());
    gtk_widget_set_visible(delete_, styles_.showsDelete());
    syncing_ = false;
    // onChange can fire repeatedly while a style is being added, so an alert already open is left
    // alone. The editor below is guarded the same way by editor_.
    if (styles_.isAddingStyle() && nameAlert_ == nullptr) showNameAlert();
    if (styles_.editing() && !editor_) openEditor(*styles_.editing());
  }

  // Looked up at the time of use, since the page has no window yet while it is being constructed.
  GtkWindow* window() const { return GTK_WINDOW(gtk_widget_get_root(root_)); }

  void showNameAlert() {
    nameAlert_ = adw_message_dialog_new(
        window(), std::string(PolishStyleSectionModel::addAlertTitle).c_str(),
        std::string(PolishStyleSectionModel::addAlertMessage).c_str());
    GtkWidget* name = gtk_entry_new();
    const std::string field(PolishStyleSectionModel::addAlertField);
    gtk_entry_set_placeholder_text(GTK_ENTRY(name), field.c_str());
    gtk_accessible_update_property(GTK_ACCESSIBLE(name), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   field.c_str(), -1);
    // Enter in the field triggers the default response, set to "create" below.
    gtk_entry_set_activates_default(GTK_ENTRY(name), TRUE);
    adw_message_dialog_set_extra_child(ADW_MESSAGE_DIALOG(nameAlert_), name);
    // Arguments are pairs of response id and label, ended by the null pointer; the response
    // handler compares against these ids.
    adw_message_dialog_add_responses(
        ADW_MESSAGE_DIALOG(nameAlert_), "cancel",
        std::string(PolishStyleSectionModel::addAlertCancel).c_str(), "create",
        std::string(PolishStyleSectionModel::addAlertCreate).c_str(), nullptr);
    adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(nameAlert_), "create",
                                               ADW_RESPONSE_SUGGESTED);
    adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(nameAlert_), "create");
    // Closing the dialog without pressing a button, for example with Escape, counts as "cancel"
    // and so reaches cancelAdding.
    adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(nameAlert_), "cancel");
    g_object_set_data(G_OBJECT(nameAlert_), "name-entry", name);
    g_signal_connect(nameAlert_, "response",
                     G_CALLBACK(+[](AdwMessageDialog* dialog, const char* response, gpointer self) {
                       auto* view = static_cast<InputPageView*>(self);
                       // Cleared before the model calls, so that a syncStyles they set off does
                       // not mistake the finished alert for an open one.
                       view->nameAlert_ = nullptr;
                       if (std::string_view(response) == "create") {
                         auto* entry =
                             GTK_EDITABLE(g_object_get_data(G_OBJECT(dialog), "name-entry"));
                         view->styles_.setNewStyleName(gtk_editable_get_text(entry));
                         view->styles_.createStyle();
                       } else {
                         view->styles_.cancelAdding();
                       }
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(nameAlert_));
  }

  // Gives the editor its own model, whose two callbacks lead saves and restores back into styles_.
  void openEditor(const PolishStyle& style) {
    auto model = std::make_unique<PolishStyleEditorModel>(
        style, [this](const PolishStyle& edited) { styles_.saveEdited(edited); },
        [this](std::string_view id) { return styles_.restoreBuiltIn(id); });
    editor_ = std::make_unique<PolishStyleEditorDialog>(window(), std::move(model), [this] {
      // Closed: dropped once GTK is done with the click that closed it.
      g_idle_add_once(
          +[](gpointer self) {
            auto* view = static_cast<InputPageView*>(self);
            // Done here and not in the close callback, which belongs to the very dialog being
            // destroyed. editorClosed follows, so a sync it causes finds editor_ empty.
            view->editor_.reset();
            view->styles_.editorClosed();
          },
          this);
    });
  }

  // Must stay ahead of page_ and styles_: members are constructed in declaration order, and both
  // are built from it.
  InputLink link_;
  InputPageModel page_;
  PolishStyleSectionModel styles_;
  GtkWidget* root_ = nullptr;
  std::array<GtkWidget*, 3> switches_{};
  GtkWidget* list_ = nullptr;
  GtkWidget* edit_ = nullptr;
  GtkWidget* delete_ = nullptr;
  // Borrowed pointer, set while the alert is open and null otherwise; syncStyles uses it to avoid
  // opening a second one.
  GtkWidget* nameAlert_ = nullptr;
  std::unique_ptr<PolishStyleEditorDialog> editor_;
  // True while a sync function writes to the widgets; the switch and row handlers return early
  // when it is set.
  bool syncing_ = false;
};

}  // namespace

// The class is local to this source, so callers handle it through the SettingsPageView interface.
std::unique_ptr<SettingsPageView> makeInputPageView(SettingsContext& context) {
  return std::make_unique<InputPageView>(context);
}

}  // namespace brevanto::settings
