/*
 * Builds the model settings page from GTK and libadwaita widgets once, then keeps them in step
 * with ModelPageModel. The constructor builds the four sections in page order, registers update()
 * as the model's observer and runs it a first time; after that a model notification rewrites
 * values and visibility in place. In the other direction, GTK signals reach static handlers that
 * get the view as user data and call the model, its editor or its download part. The two
 * directions share updating_, which is set while update() writes to widgets, so that the
 * value-change handlers don't send the model's own values back to it.
 */
#include "app/settings/gtk/ModelPageView.h"

#include <adwaita.h>

#include <string>
#include <vector>

#include "app/settings/ModelPageModel.h"
#include "app/settings/gtk/PageWidgets.h"

namespace brevanto::settings {
namespace {

// The editor's fields line up at one width.
constexpr int kFieldWidth = 270;

// The cast to GCallback drops the handler's type, so the compiler can't check it against the
// signal. A "notify::" handler must take (GObject*, GParamSpec*, gpointer), a "clicked" one
// (GtkButton*, gpointer) and a "changed" one (GtkEditable*, gpointer). With no flags set, `data`
// arrives as the last argument.
template <class F>
void connect(gpointer instance, const char* signal, F* handler, gpointer data) {
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                        static_cast<GConnectFlags>(0));
}

// Copies the text first because a string_view need not end in a null byte, which GTK's C strings
// must. The same reason stands behind the std::string temporaries passed to GTK further down: they
// live until the call returns, and GTK keeps a copy.
GtkWidget* label(std::string_view text) {
  const std::string line(text);
  GtkWidget* out = gtk_label_new(line.c_str());
  gtk_label_set_xalign(GTK_LABEL(out), 0.0F);
  gtk_label_set_wrap(GTK_LABEL(out), TRUE);
  return out;
}

// `style` is a CSS class such as "flat" or "suggested-action"; null leaves the button in its
// normal look.
GtkWidget* button(std::string_view text, const char* style = nullptr) {
  const std::string line(text);
  GtkWidget* out = gtk_button_new_with_label(line.c_str());
  if (style != nullptr) gtk_widget_add_css_class(out, style);
  return out;
}

// Hands `items` to a combo row (which keeps its own reference).
void setItems(GtkWidget* comboRow, const std::vector<std::string>& items) {
  std::vector<const char*> pointers;
  for (const std::string& item : items) pointers.push_back(item.c_str());
  // gtk_string_list_new() reads up to a null pointer, so the array must end with one. With no
  // items the array is just that null and the list is empty.
  pointers.push_back(nullptr);
  GtkStringList* list = gtk_string_list_new(pointers.data());
  adw_combo_row_set_model(ADW_COMBO_ROW(comboRow), G_LIST_MODEL(list));
  g_object_unref(list);
}

// Owns one reference to root_; the other widget pointers are borrowed from the tree below it. The
// signal handlers hold the address of this object, so it must stay where it was created.
class ModelPageView final : public SettingsPageView {
 public:
  explicit ModelPageView(SettingsContext& context) : model_(context) {
    root_ = widgets::page();
    // A new widget has a floating reference that its first container would take over. Sinking it
    // makes this reference the view's own, so root_ remains valid even after the page is taken out
    // of its container.
    g_object_ref_sink(root_);
    buildChoice();
    buildEditor();
    buildLocal();
    buildFallback();
    // Registered only after the four build steps, since update() writes to widgets from each of
    // them and would otherwise meet null pointers. The direct call that follows fills the page
    // before any change has been reported.
    model_.observe([this] { update(); });
    update();
  }
  // Runs before the members are destroyed, so the view's hold on the widgets ends while model_
  // still exists.
  ~ModelPageView() override { g_object_unref(root_); }
  ModelPageView(const ModelPageView&) = delete;
  ModelPageView& operator=(const ModelPageView&) = delete;

  GtkWidget* widget() override { return root_; }
  void appeared() override { model_.appeared(); }

 private:
  void add(GtkWidget* child) { gtk_box_append(GTK_BOX(root_), child); }

  void buildChoice() {
    add(widgets::sectionHeader(ModelPageModel::chooseHeader));
    std::vector<std::string> labels;
    // A row's position in the combo is the option's index in preferenceOptions(). updateChoice()
    // and onPreferenceChosen() both rely on that, so the labels must keep the same order.
    for (const auto& option : ModelPageModel::preferenceOptions()) labels.emplace_back(option.label);
    preferenceRow_ = adw_combo_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(preferenceRow_), std::string(ModelPageModel::pickerLabel).c_str());
    // Filled before the signal is connected: giving a combo row its items selects the first one,
    // and that must not reach the model as a user's choice.
    setItems(preferenceRow_, labels);
    connect(preferenceRow_, "notify::selected", onPreferenceChosen, this);
    GtkWidget* list = widgets::boxedList();
    gtk_list_box_append(GTK_LIST_BOX(list), preferenceRow_);
    add(list);
    add(widgets::caption(ModelPageModel::autoExplanation));
    spinner_ = gtk_spinner_new();
    // The spinner is started once and keeps its spinning state; updateChoice() only shows or hides
    // it. The other spinners on the page work the same way.
    gtk_spinner_start(GTK_SPINNER(spinner_));
    gtk_widget_set_halign(spinner_, GTK_ALIGN_START);
    add(spinner_);
    statusList_ = widgets::boxedList();
    add(statusList_);
  }

  void buildEditor() {
    using Editor = EndpointEditorModel;
    add(widgets::sectionHeader(ModelPageModel::endpointHeader));
    profileRow_ = adw_combo_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(profileRow_), std::string(Editor::profilePickerLabel).c_str());
    // Connected while the row is still empty. Its items come later from updateEditor(), which runs
    // with updating_ set, so filling them doesn't switch the profile.
    connect(profileRow_, "notify::selected", onProfileChosen, this);
    profileList_ = widgets::boxedList();
    gtk_list_box_append(GTK_LIST_BOX(profileList_), profileRow_);
    add(profileList_);
    switchNote_ = widgets::caption(Editor::switchNote);
    add(switchNote_);

    GtkWidget* fields = widgets::boxedList();
    nameEntry_ = entry(Editor::namePrompt);
    baseURLEntry_ = entry(Editor::baseURLPrompt);
    modelEntry_ = entry(Editor::modelPrompt);
    keyEntry_ = gtk_password_entry_new();
    gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(keyEntry_), TRUE);
    gtk_widget_set_size_request(keyEntry_, kFieldWidth, -1);
    // The four fields share one handler, which tells them apart by comparing widget pointers. The
    // password entry fits in because it is a GtkEditable too and emits the same "changed" signal.
    for (GtkWidget* each : {nameEntry_, baseURLEntry_, modelEntry_, keyEntry_}) {
      connect(each, "changed", onFieldChanged, this);
    }
    gtk_list_box_append(GTK_LIST_BOX(fields), widgets::controlRow(Editor::nameLabel, nameEntry_));
    gtk_list_box_append(GTK_LIST_BOX(fields), widgets::controlRow(Editor::baseURLLabel, baseURLEntry_));
    gtk_list_box_append(GTK_LIST_BOX(fields), widgets::controlRow(Editor::modelLabel, modelEntry_));
    gtk_list_box_append(GTK_LIST_BOX(fields), widgets::controlRow(Editor::apiKeyLabel, keyEntry_));
    // Kept so that updateEditor() can disable the four fields with one call: an insensitive parent
    // makes its children insensitive.
    fields_ = fields;
    add(fields);
    forgetKeyButton_ = button(Editor::forgetKeyButton, "flat");
    // Under the fields, so the button row keeps the window's width.
    gtk_widget_set_halign(forgetKeyButton_, GTK_ALIGN_END);
    connect(forgetKeyButton_, "clicked", onEditorButton, this);
    add(forgetKeyButton_);

    buttons_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    saveButton_ = button(Editor::saveButton, "suggested-action");
    testButton_ = button(Editor::testButton);
    newButton_ = button(Editor::newButton);
    deleteButton_ = button(Editor::deleteButton, "destructive-action");
    editorSpinner_ = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(editorSpinner_));
    // These buttons and the forget-key button share onEditorButton(). Being in the buttons_ box,
    // the four here are also enabled and disabled together.
    for (GtkWidget* each : {saveButton_, testButton_, newButton_, deleteButton_}) {
      connect(each, "clicked", onEditorButton, this);
      gtk_box_append(GTK_BOX(buttons_), each);
    }
    gtk_box_append(GTK_BOX(buttons_), editorSpinner_);
    add(buttons_);
    seedingNote_ = widgets::caption(Editor::seedingNote);
    add(seedingNote_);
    resultLine_ = widgets::caption("");
    // Lets the user mark and copy the result, for instance an error message.
    gtk_label_set_selectable(GTK_LABEL(resultLine_), TRUE);
    add(resultLine_);
    add(widgets::caption(Editor::helpText));
    add(widgets::caption(Editor::sendingNotice));
  }

  GtkWidget* entry(std::string_view prompt) {
    GtkWidget* out = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(out), std::string(prompt).c_str());
    gtk_widget_set_size_request(out, kFieldWidth, -1);
    return out;
  }

  void buildLocal() {
    add(widgets::sectionHeader(ModelPageModel::localHeader));
    presetRow_ = adw_combo_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(presetRow_), std::string(ModelPageModel::presetPickerLabel).c_str());
    std::vector<std::string> presets;
    // As with the preferences, the position in the row is the index into distributedModelPresets,
    // which onPresetChosen() uses to get back to the preset.
    for (const llm::ModelPreset preset : llm::distributedModelPresets) presets.emplace_back(llm::displayName(preset));
    setItems(presetRow_, presets);
    connect(presetRow_, "notify::selected", onPresetChosen, this);
    presetList_ = widgets::boxedList();
    gtk_list_box_append(GTK_LIST_BOX(presetList_), presetRow_);
    add(presetList_);
    memory_ = widgets::caption("");
    add(memory_);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    downloadIcon_ = widgets::decorativeImage();
    downloadSpinner_ = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(downloadSpinner_));
    downloadLabel_ = label("");
    // The label takes the spare width, which pushes the button to the end of the row.
    gtk_widget_set_hexpand(downloadLabel_, TRUE);
    // Created without a text; updateLocal() sets the label from the action that currently applies.
    downloadButton_ = button("");
    connect(downloadButton_, "clicked", onDownloadButton, this);
    gtk_box_append(GTK_BOX(row), downloadIcon_);
    gtk_box_append(GTK_BOX(row), downloadSpinner_);
    gtk_box_append(GTK_BOX(row), downloadLabel_);
    gtk_box_append(GTK_BOX(row), downloadButton_);
    add(row);
    progress_ = gtk_progress_bar_new();
    add(progress_);
    source_ = widgets::caption("");
    add(source_);
  }

  void buildFallback() {
    add(widgets::sectionHeader(ModelPageModel::fallbackHeader));
    fallbackSwitch_ = gtk_switch_new();
    connect(fallbackSwitch_, "notify::active", onFallbackToggled, this);
    GtkWidget* list = widgets::boxedList();
    gtk_list_box_append(GTK_LIST_BOX(list), widgets::controlRow(ModelPageModel::fallbackLabel, fallbackSwitch_));
    add(list);
    add(widgets::caption(ModelPageModel::fallbackExplanation));
  }

  // --- Model → widgets ---

  void update() {
    // GTK emits "notify" and "changed" while a setter runs, so the flag has to cover the whole
    // pass. Without it, putting the model's value into a widget would come back as a user's edit,
    // and the model's reply could start another update().
    updating_ = true;
    updateChoice();
    updateEditor();
    updateLocal();
    gtk_switch_set_active(GTK_SWITCH(fallbackSwitch_), model_.fallbackOnRateLimit() ? TRUE : FALSE);
    updating_ = false;
  }

  // Selects the model's preference, then shows either the spinner or the status list, never both.
  // The list is built again only if what it shows has changed.
  void updateChoice() {
    const auto& options = ModelPageModel::preferenceOptions();
    for (guint i = 0; i < options.size(); ++i) {
      if (options[i].preference == model_.preference()) adw_combo_row_set_selected(ADW_COMBO_ROW(preferenceRow_), i);
    }
    widgets::setVisible(spinner_, model_.isLoading());
    widgets::setVisible(statusList_, !model_.isLoading());
    const std::vector<BackendStatusRow> rows = model_.rows();
    std::vector<std::string> shown;
    for (const BackendStatusRow& row : rows) {
      // One string stands for what a row shows, for comparison only. An active row with title "A",
      // detail "b" and badge "c" gives "A\nb\nc*"; when it stops being active the "*" goes and the
      // comparison fails, so the rows are rebuilt.
      shown.push_back(row.title() + '\n' + row.detailLine() + '\n' + row.badge() + (row.isActive ? "*" : ""));
    }
    // Leaves unchanged rows alone, so frequent notifications don't destroy and recreate widgets.
    // On the first pass shownRows_ is empty, and an empty result returns here with the list still
    // empty, which is right.
    if (shown == shownRows_) return;
    shownRows_ = shown;
    while (GtkWidget* child = gtk_widget_get_first_child(statusList_)) gtk_list_box_remove(GTK_LIST_BOX(statusList_), child);
    for (const BackendStatusRow& row : rows) gtk_list_box_append(GTK_LIST_BOX(statusList_), statusRow(row));
  }

  // Builds one status row: an optional active badge in front, the title over the detail line, and
  // the state badge at the end, coloured by its tone.
  static GtkWidget* statusRow(const BackendStatusRow& row) {
    GtkWidget* out = adw_action_row_new();
    // Preference rows read their texts as Pango markup by default, so a "&" or "<" in a title or
    // detail line would be parsed instead of shown.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(out), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(out), row.title().c_str());
    adw_action_row_set_subtitle(ADW_ACTION_ROW(out), row.detailLine().c_str());
    if (row.isActive) {
      GtkWidget* active = gtk_label_new(std::string(BackendStatusRow::activeBadge).c_str());
      gtk_widget_add_css_class(active, "caption");
      gtk_widget_add_css_class(active, "active-badge");
      gtk_widget_set_valign(active, GTK_ALIGN_CENTER);
      adw_action_row_add_prefix(ADW_ACTION_ROW(out), active);
    }
    GtkWidget* badge = gtk_label_new(row.badge().c_str());
    gtk_widget_add_css_class(badge, "caption");
    switch (row.badgeTone()) {
      case BackendStatusRow::BadgeTone::green: gtk_widget_add_css_class(badge, "success"); break;
      case BackendStatusRow::BadgeTone::red: gtk_widget_add_css_class(badge, "error"); break;
      case BackendStatusRow::BadgeTone::secondary: gtk_widget_add_css_class(badge, "dim-label"); break;
    }
    adw_action_row_add_suffix(ADW_ACTION_ROW(out), badge);
    return out;
  }

  // Copies the editor's state into the widgets. The picker comes first: its items, then the ids
  // that go with them, then the selection, which needs the items in place.
  void updateEditor() {
    EndpointEditorModel& editor = model_.editor();
    widgets::setVisible(profileList_, editor.showsPicker());
    widgets::setVisible(switchNote_, editor.showsPicker());
    std::vector<std::string> labels;
    std::vector<std::string> ids;
    for (const auto& option : editor.pickerOptions()) {
      labels.push_back(option.label);
      ids.push_back(option.id);
    }
    // Setting a new item list resets the row's selection, so it is done only when the labels
    // differ. The loop below then selects the edited profile again.
    if (labels != profileLabels_) {
      profileLabels_ = labels;
      setItems(profileRow_, labels);
    }
    // Replaced on each pass, even if the labels stayed the same, because two different profiles
    // can carry equal labels. Position i here belongs to label i.
    profileIDs_ = ids;
    // With ids {"x", "y"} and "y" being edited, position 1 is selected. If no id matches, the
    // selection stays as it is.
    for (guint i = 0; i < ids.size(); ++i) {
      if (ids[i] == editor.editingID()) adw_combo_row_set_selected(ADW_COMBO_ROW(profileRow_), i);
    }
    gtk_widget_set_sensitive(profileRow_, editor.pickerEnabled() ? TRUE : FALSE);
    setEntry(nameEntry_, editor.name());
    setEntry(baseURLEntry_, editor.baseURL());
    setEntry(modelEntry_, editor.model());
    setEntry(keyEntry_, editor.apiKey());
    // The password entry has no setter function for its placeholder, so the property is set by
    // name. The argument list must end with a null.
    g_object_set(keyEntry_, "placeholder-text", std::string(editor.keyPrompt()).c_str(), nullptr);
    gtk_widget_set_sensitive(fields_, editor.fieldsEnabled() ? TRUE : FALSE);
    gtk_widget_set_sensitive(buttons_, editor.buttonsEnabled() ? TRUE : FALSE);
    widgets::setVisible(deleteButton_, editor.showsDelete());
    widgets::setVisible(forgetKeyButton_, editor.showsForgetKey());
    widgets::setVisible(editorSpinner_, editor.showsSpinner());
    widgets::setVisible(seedingNote_, editor.showsSeedingNote());
    widgets::setVisible(resultLine_, editor.statusLine().has_value());
    // Without a status line the label is hidden and emptied, so an old result can't show up again
    // later.
    widgets::setText(GTK_LABEL(resultLine_), editor.statusLine().value_or(""));
  }

  // Writes only when the text differs. Typing goes through onFieldChanged() to the model and may
  // come back through update(); setting the same text again would replace the contents and move
  // the cursor away from where the user is typing.
  static void setEntry(GtkWidget* entry, const std::string& text) {
    if (g_strcmp0(gtk_editable_get_text(GTK_EDITABLE(entry)), text.c_str()) != 0) {
      gtk_editable_set_text(GTK_EDITABLE(entry), text.c_str());
    }
  }

  // Shows the download row's state. The spinner and the icon take turns: the busy state has the
  // spinner, the other states have an icon with a matching colour class.
  void updateLocal() {
    widgets::setVisible(presetList_, model_.showsPresetPicker());
    widgets::setText(GTK_LABEL(memory_), model_.memorySentence());
    const ModelDownloadModel& download = model_.download();
    const ModelDownloadModel::Row row = download.row();
    using Icon = ModelDownloadModel::Icon;
    const bool busy = row.icon == Icon::busy;
    widgets::setVisible(downloadSpinner_, busy);
    widgets::setVisible(downloadIcon_, !busy);
    static constexpr const char* toneClasses[] = {"accent", "error", "dim-label", "success"};
    // The icon widget is reused, so the classes from the last state have to go first. Going from
    // downloading to ready would otherwise leave "accent" next to "success". A new tone used in
    // the switch below must also be added to toneClasses.
    for (const char* tone : toneClasses) gtk_widget_remove_css_class(downloadIcon_, tone);
    switch (row.icon) {
      case Icon::downloading:
        gtk_image_set_from_icon_name(GTK_IMAGE(downloadIcon_), "folder-download-symbolic");
        gtk_widget_add_css_class(downloadIcon_, "accent");
        break;
      case Icon::failed:
        gtk_image_set_from_icon_name(GTK_IMAGE(downloadIcon_), "dialog-warning-symbolic");
        gtk_widget_add_css_class(downloadIcon_, "error");
        break;
      case Icon::absent:
        gtk_image_set_from_icon_name(GTK_IMAGE(downloadIcon_), "radio-symbolic");
        gtk_widget_add_css_class(downloadIcon_, "dim-label");
        break;
      case Icon::ready:
        gtk_image_set_from_icon_name(GTK_IMAGE(downloadIcon_), "emblem-ok-symbolic");
        gtk_widget_add_css_class(downloadIcon_, "success");
        break;
      // The icon is hidden in this state, so its old picture doesn't matter.
      case Icon::busy: break;
    }
    widgets::setText(GTK_LABEL(downloadLabel_), row.sentence);
    // For the action "none" the button is hidden; its label is still set but not seen.
    widgets::setVisible(downloadButton_, row.action != ModelDownloadModel::Action::none);
    gtk_button_set_label(GTK_BUTTON(downloadButton_), std::string(ModelDownloadModel::actionLabel(row.action)).c_str());
    // The class is taken off again when the row isn't prominent, because the same button serves
    // the different actions. Adding a class that is already there does nothing.
    if (row.prominent) {
      gtk_widget_add_css_class(downloadButton_, "suggested-action");
    } else {
      gtk_widget_remove_css_class(downloadButton_, "suggested-action");
    }
    widgets::setVisible(progress_, row.showsProgress);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), row.fraction);
    widgets::setText(GTK_LABEL(source_), download.sourceLine());
  }

  // --- Widgets → model ---

  static void onPreferenceChosen(GObject*, GParamSpec*, gpointer self) {
    auto* view = static_cast<ModelPageView*>(self);
    if (view->updating_) return;
    const guint selected = adw_combo_row_get_selected(ADW_COMBO_ROW(view->preferenceRow_));
    const auto& options = ModelPageModel::preferenceOptions();
    // With nothing selected GTK reports GTK_INVALID_LIST_POSITION, the largest guint, which the
    // range check turns away together with other positions past the end.
    if (selected < options.size()) view->model_.choosePreference(options[selected].preference);
  }

  // Turns the chosen position into a profile id through profileIDs_, which updateEditor() keeps
  // parallel to the labels. Choosing the profile already being edited does nothing.
  static void onProfileChosen(GObject*, GParamSpec*, gpointer self) {
    auto* view = static_cast<ModelPageView*>(self);
    if (view->updating_) return;
    const guint selected = adw_combo_row_get_selected(ADW_COMBO_ROW(view->profileRow_));
    if (selected >= view->profileIDs_.size()) return;
    // A copy, not a reference: switching profiles can lead to update(), which replaces profileIDs_
    // while the id may still be in use.
    const std::string id = view->profileIDs_[selected];
    if (id != view->model_.editor().editingID()) view->model_.editor().switchTo(id);
  }

  static void onPresetChosen(GObject*, GParamSpec*, gpointer self) {
    auto* view = static_cast<ModelPageView*>(self);
    if (view->updating_) return;
    const guint selected = adw_combo_row_get_selected(ADW_COMBO_ROW(view->presetRow_));
    if (selected < llm::distributedModelPresets.size()) {
      view->model_.choosePreset(llm::distributedModelPresets[selected]);
    }
  }

  // Passes the new text to the setter for the field that changed. The sender equals just one of
  // the four pointers, so `text` is moved from at most once.
  static void onFieldChanged(GtkEditable* editable, gpointer self) {
    auto* view = static_cast<ModelPageView*>(self);
    if (view->updating_) return;
    EndpointEditorModel& editor = view->model_.editor();
    std::string text = gtk_editable_get_text(editable);
    GtkWidget* widget = GTK_WIDGET(editable);
    if (widget == view->nameEntry_) editor.setName(std::move(text));
    if (widget == view->baseURLEntry_) editor.setBaseURL(std::move(text));
    if (widget == view->modelEntry_) editor.setModel(std::move(text));
    if (widget == view->keyEntry_) editor.setAPIKey(std::move(text));
  }

  // Finds the pressed button by pointer and runs the matching editor command. It needs no
  // updating_ check, because update() changes the buttons' look but never presses them.
  static void onEditorButton(GtkButton* pressed, gpointer self) {
    auto* view = static_cast<ModelPageView*>(self);
    EndpointEditorModel& editor = view->model_.editor();
    GtkWidget* widget = GTK_WIDGET(pressed);
    if (widget == view->saveButton_) editor.save();
    if (widget == view->testButton_) editor.test();
    if (widget == view->newButton_) editor.newDraft();
    if (widget == view->deleteButton_) editor.remove();
    if (widget == view->forgetKeyButton_) editor.forgetStoredKey();
  }

  // The view doesn't pass on which action is meant; the download model decides that in press().
  static void onDownloadButton(GtkButton*, gpointer self) { static_cast<ModelPageView*>(self)->model_.download().press(); }

  // Reacts to the "active" property, so a click and a key press arrive here alike, as does the
  // write in update(), which the flag filters out.
  static void onFallbackToggled(GObject*, GParamSpec*, gpointer self) {
    auto* view = static_cast<ModelPageView*>(self);
    if (view->updating_) return;
    view->model_.setFallbackOnRateLimit(gtk_switch_get_active(GTK_SWITCH(view->fallbackSwitch_)) != FALSE);
  }

  ModelPageModel model_;
  GtkWidget* root_ = nullptr;
  // True only while update() runs. A new handler for a value that update() writes must check it
  // before calling the model.
  bool updating_ = false;
  GtkWidget* preferenceRow_ = nullptr;
  GtkWidget* spinner_ = nullptr;
  GtkWidget* statusList_ = nullptr;
  // What statusList_ currently shows, one string per row, in the form made by updateChoice().
  std::vector<std::string> shownRows_;
  GtkWidget* profileRow_ = nullptr;
  GtkWidget* profileList_ = nullptr;
  std::vector<std::string> profileLabels_;
  // The profile id for each position in profileRow_, in the order of profileLabels_.
  std::vector<std::string> profileIDs_;
  GtkWidget* switchNote_ = nullptr;
  GtkWidget* fields_ = nullptr;
  GtkWidget* nameEntry_ = nullptr;
  GtkWidget* baseURLEntry_ = nullptr;
  GtkWidget* modelEntry_ = nullptr;
  GtkWidget* keyEntry_ = nullptr;
  GtkWidget* buttons_ = nullptr;
  GtkWidget* saveButton_ = nullptr;
  GtkWidget* testButton_ = nullptr;
  GtkWidget* newButton_ = nullptr;
  GtkWidget* deleteButton_ = nullptr;
  GtkWidget* forgetKeyButton_ = nullptr;
  GtkWidget* editorSpinner_ = nullptr;
  GtkWidget* seedingNote_ = nullptr;
  GtkWidget* resultLine_ = nullptr;
  GtkWidget* presetRow_ = nullptr;
  GtkWidget* presetList_ = nullptr;
  GtkWidget* memory_ = nullptr;
  GtkWidget* downloadIcon_ = nullptr;
  GtkWidget* downloadSpinner_ = nullptr;
  GtkWidget* downloadLabel_ = nullptr;
  GtkWidget* downloadButton_ = nullptr;
  GtkWidget* progress_ = nullptr;
  GtkWidget* source_ = nullptr;
  GtkWidget* fallbackSwitch_ = nullptr;
};

}  // namespace

// The class itself is local to this source, so callers work with it through SettingsPageView and
// own the view; destroying it gives up its reference to the page.
std::unique_ptr<SettingsPageView> makeModelPageView(SettingsContext& context) {
  return std::make_unique<ModelPageView>(context);
}

}  // namespace brevanto::settings
