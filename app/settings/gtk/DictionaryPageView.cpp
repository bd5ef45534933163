/*
 * Builds the dictionary tab: the searchable word list with its selection mode, menu and editor,
 * then the learning data, sources and privacy sections. Widgets pass clicks and edits to two
 * models, DictionaryPageModel for the list and LearningDataModel for the rest, and each model's
 * onChange runs syncList or syncLearning, which copy its state back into the widgets. Dialogs open
 * in those same sync steps, when the model says one is wanted. As a sync destroys and remakes the
 * word buttons, actions that start on one are posted to the event loop and run after the click is
 * over.
 */
#include "app/settings/gtk/DictionaryPageView.h"

#include <adwaita.h>

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "app/settings/DictionaryLink.h"
#include "app/settings/DictionaryPageModel.h"
#include "app/settings/LearningDataModel.h"
#include "app/settings/WordEditorModel.h"
#include "app/settings/gtk/PageWidgets.h"
#include "app/settings/gtk/WordEditorDialog.h"
#include "platform/ResourceBundle.h"

namespace brevanto::settings {
namespace {

using Filter = DictionaryPageModel::Filter;

// Runs while the view's members are being constructed, where an exception would keep the whole
// page from opening. An empty path limits the loss to one button.
std::filesystem::path noticesFolder() {
  try {
    return platform::ResourceBundle::core().directory();
  } catch (const std::exception&) {
    // No resources: the notices button does nothing.
    return {};
  }
}

// Turns the image names the models use into icon names of the desktop theme. Any name but "pencil"
// gets the star, so "sparkles" does too. The results are literals and need no freeing.
const char* symbolic(std::string_view image) {
  if (image == "pencil") return "document-edit-symbolic";
  return "starred-symbolic";
}

// Owns one reference to root_ and both models. The other widget pointers are borrowed, and the
// signal handlers carry the view as a raw pointer.
class DictionaryPageView final : public SettingsPageView {
 public:
  explicit DictionaryPageView(SettingsContext& context)
      : context_(context),
        link_(context),
        page_(link_, context.developerMode),
        learning_(link_, context.developerMode, noticesFolder()) {
    root_ = widgets::box(GTK_ORIENTATION_VERTICAL, 14, 12);
    // Turns the floating reference into one the view owns, released at the end of the destructor.
    g_object_ref_sink(root_);
    buildList();
    gtk_box_append(GTK_BOX(root_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    buildLearning();
    gtk_box_append(GTK_BOX(root_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    buildSources();
    buildPrivacy();
    // Connected after the build steps, because a sync writes to widgets from several of them.
    page_.onChange = [this] { syncList(); };
    learning_.onChange = [this] { syncLearning(); };
    // The observer is not taken back in the destructor, so it may be called after the view is
    // gone. It holds its own copy of the flag and returns when that is false. The new mode is
    // ignored here, since the sync steps read their texts from the models again.
    context.developerMode.observe([this, alive = alive_](bool) {
      if (!*alive) return;
      syncList();
      syncLearning();
    });
    syncList();
    syncLearning();
  }
  // The flag falls first, which turns posted jobs, the observer and a late editor result into
  // no-ops. The editor is dropped while link_ is still there, because its model works with a
  // reference to it. The page is released last.
  ~DictionaryPageView() override {
    *alive_ = false;
    page_.onChange = nullptr;
    learning_.onChange = nullptr;
    editor_.reset();
    g_object_unref(root_);
  }
  DictionaryPageView(const DictionaryPageView&) = delete;
  DictionaryPageView& operator=(const DictionaryPageView&) = delete;

  GtkWidget* widget() override { return root_; }
  void appeared() override { page_.appeared(); }

 private:
  // Parent for the dialogs. It gives null until root_ has been placed in a window.
  GtkWindow* window() const { return GTK_WINDOW(gtk_widget_get_root(root_)); }

  // The handler is passed for its type alone: the argument is dropped and a new Handler{} is made
  // at each click. This works for lambdas without captures; one with a capture has no default
  // constructor and does not compile. Whatever the handler needs must come from the view it is
  // given.
  template <class Handler>
  void onClick(GtkWidget* button, Handler) {
    // The plus sign turns the lambda into a plain function pointer, which is what G_CALLBACK can
    // cast.
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       Handler{}(*static_cast<DictionaryPageView*>(self));
                     }),
                     this);
  }

  void buildList() {
    GtkWidget* heading = widgets::box(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_append(GTK_BOX(heading), widgets::label(DictionaryPageModel::title, "title-3"));
    gtk_box_append(GTK_BOX(heading), widgets::label(DictionaryPageModel::subtitle, nullptr, true));
    gtk_box_append(GTK_BOX(root_), heading);

    GtkWidget* toolbar = widgets::box(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* filters = widgets::box(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(filters, "linked");
    // The order must be that of Filter: the position is cast to a Filter when a button is pressed,
    // and compared with the current one in syncList.
    const std::array<const char*, 3> names{"全部", "自动添加", "手动添加"};
    GtkWidget* first = nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
      GtkWidget* toggle = gtk_toggle_button_new_with_label(names[i]);
      if (first == nullptr) {
        first = toggle;
      } else {
        // Grouping makes the toggles exclude each other, so that switching one on switches the
        // previous one off.
        gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(toggle), GTK_TOGGLE_BUTTON(first));
      }
      // The position travels as a pointer value. Position 0 is stored as null, and reading it back
      // gives null and so 0 again, which makes the first filter work without a special case.
      g_object_set_data(G_OBJECT(toggle), "filter", GSIZE_TO_POINTER(i));
      g_signal_connect(toggle, "toggled", G_CALLBACK(+[](GtkToggleButton* button, gpointer self) {
                         auto* view = static_cast<DictionaryPageView*>(self);
                         // Going from the first filter to the third emits "toggled" twice, once
                         // for the button going off and once for the one going on; only the second
                         // counts. Changes made by syncList itself are ignored through syncing_.
                         if (view->syncing_ || !gtk_toggle_button_get_active(button)) return;
                         view->page_.setFilter(static_cast<Filter>(
                             GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), "filter"))));
                       }),
                       this);
      gtk_box_append(GTK_BOX(filters), toggle);
      filterButtons_[i] = toggle;
    }
    gtk_box_append(GTK_BOX(toolbar), filters);
    // An empty label that expands, pushing the buttons after it to the right end.
    GtkWidget* spacer = gtk_label_new("");
    gtk_widget_set_hexpand(spacer, TRUE);
    gtk_box_append(GTK_BOX(toolbar), spacer);
    search_ = gtk_entry_new();
    const std::string placeholder(DictionaryPageModel::searchPlaceholder);
    gtk_entry_set_placeholder_text(GTK_ENTRY(search_), placeholder.c_str());
    // The entry has no label beside it, so the placeholder also serves as its name for screen
    // readers. The -1 ends the argument list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(search_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   placeholder.c_str(), -1);
    // Runs at each edit of the text. syncList never writes to the field, so the list can be
    // rebuilt while the user types without moving the cursor.
    g_signal_connect(
        search_, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer self) {
          static_cast<DictionaryPageView*>(self)->page_.setSearch(gtk_editable_get_text(editable));
        }),
        this);

    select_ = widgets::button(DictionaryPageModel::selectButton);
    onClick(select_, [](DictionaryPageView& v) { v.page_.startSelecting(); });
    add_ = widgets::button(DictionaryPageModel::addButton, "suggested-action");
    onClick(add_, [](DictionaryPageView& v) { v.page_.add(); });
    selectAll_ = widgets::button("全选");
    onClick(selectAll_, [](DictionaryPageView& v) { v.page_.toggleSelectAll(); });
    delete_ = widgets::button("删除", "destructive-action");
    onClick(delete_, [](DictionaryPageView& v) { v.page_.requestDelete(); });
    done_ = widgets::button(DictionaryPageModel::doneButton, "suggested-action");
    onClick(done_, [](DictionaryPageView& v) { v.page_.finishSelecting(); });
    for (GtkWidget* button : {select_, add_}) gtk_box_append(GTK_BOX(toolbar), button);
    gtk_box_append(GTK_BOX(root_), toolbar);
    // The selection's buttons get a row of their own: beside the filters,
    // "全不选" and "删除 N 个" would widen the fixed window.
    selectionBar_ = widgets::box(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(selectionBar_, GTK_ALIGN_END);
    for (GtkWidget* button : {selectAll_, delete_, done_}) gtk_box_append(GTK_BOX(selectionBar_), button);
    gtk_box_append(GTK_BOX(root_), selectionBar_);
    // GTK's filter segments and buttons are wider than the Part's: the
    // search field gets a row of its own so the window keeps its width.
    gtk_widget_set_hexpand(search_, TRUE);
    gtk_box_append(GTK_BOX(root_), search_);

    // With no horizontal scrolling the flow box has to wrap its columns to the width available;
    // only the height scrolls.
    GtkWidget* grid = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(grid), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(grid, -1, 260);
    gtk_widget_add_css_class(grid, "card");
    GtkWidget* gridContent = widgets::box(GTK_ORIENTATION_VERTICAL, 0);
    chips_ = gtk_flow_box_new();
    // Which words are selected is kept in page_ and drawn by chip, so the flow box must not keep a
    // selection of its own.
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(chips_), GTK_SELECTION_NONE);
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(chips_), TRUE);
    gtk_flow_box_set_column_spacing(GTK_FLOW_BOX(chips_), 8);
    gtk_flow_box_set_row_spacing(GTK_FLOW_BOX(chips_), 8);
    gtk_flow_box_set_min_children_per_line(GTK_FLOW_BOX(chips_), 2);
    gtk_widget_set_margin_top(chips_, 10);
    gtk_widget_set_margin_bottom(chips_, 10);
    gtk_widget_set_margin_start(chips_, 10);
    gtk_widget_set_margin_end(chips_, 10);
    gtk_widget_set_valign(chips_, GTK_ALIGN_START);
    empty_ = widgets::box(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_size_request(empty_, -1, 236);
    gtk_widget_set_valign(empty_, GTK_ALIGN_CENTER);
    emptyImage_ = widgets::decorativeImage();
    gtk_image_set_pixel_size(GTK_IMAGE(emptyImage_), 32);
    gtk_widget_add_css_class(emptyImage_, "dim-label");
    // Image and text share the height: the image sits at the bottom of its part and the text at
    // the top of its own, so they meet near the middle.
    gtk_widget_set_vexpand(emptyImage_, TRUE);
    gtk_widget_set_valign(emptyImage_, GTK_ALIGN_END);
    emptyText_ = widgets::label("", nullptr, true);
    gtk_label_set_justify(GTK_LABEL(emptyText_), GTK_JUSTIFY_CENTER);
    gtk_label_set_xalign(GTK_LABEL(emptyText_), 0.5F);
    gtk_widget_set_vexpand(emptyText_, TRUE);
    gtk_widget_set_valign(emptyText_, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(empty_), emptyImage_);
    gtk_box_append(GTK_BOX(empty_), emptyText_);
    // Both go into the same box, and syncList shows exactly one of them, depending on whether
    // there are words.
    gtk_box_append(GTK_BOX(gridContent), chips_);
    gtk_box_append(GTK_BOX(gridContent), empty_);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(grid), gridContent);
    gtk_box_append(GTK_BOX(root_), grid);

    status_ = widgets::caption("");
    gtk_box_append(GTK_BOX(root_), status_);

    const std::string eventsTitle(DictionaryPageModel::eventsTitle);
    events_ = gtk_expander_new(eventsTitle.c_str());
    gtk_accessible_update_property(GTK_ACCESSIBLE(events_), GTK_ACCESSIBLE_PROPERTY_LABEL, eventsTitle.c_str(), -1);
    gtk_widget_add_css_class(events_, "caption");
    GtkWidget* table = gtk_scrolled_window_new();
    gtk_widget_set_size_request(table, -1, 168);
    eventGrid_ = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(eventGrid_), 8);
    gtk_grid_set_row_spacing(GTK_GRID(eventGrid_), 2);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(table), eventGrid_);
    gtk_expander_set_child(GTK_EXPANDER(events_), table);
    gtk_box_append(GTK_BOX(root_), events_);
  }

  // Makes the button for one word. The index must be the word's place in shownWords_, because the
  // click and the menu look the word up there; syncList fills that list before it calls this.
  GtkWidget* chip(const DictionaryPageModel::Word& word, std::size_t index) {
    GtkWidget* button = gtk_button_new();
    // Columns at least 150 wide, as many as fit.
    gtk_widget_set_size_request(button, 150, -1);
    GtkWidget* row = widgets::box(GTK_ORIENTATION_HORIZONTAL, 8);
    // The mark at the front appears in selection mode only; the icon after it tells hand-added
    // words from the others.
    if (page_.selecting()) {
      GtkWidget* mark = gtk_image_new_from_icon_name(
          page_.isSelected(word) ? "object-select-symbolic" : "radio-symbolic");
      if (!page_.isSelected(word)) gtk_widget_add_css_class(mark, "dim-label");
      gtk_box_append(GTK_BOX(row), mark);
    }
    GtkWidget* origin =
        gtk_image_new_from_icon_name(symbolic(word.isManual ? "pencil" : "sparkles"));
    gtk_widget_add_css_class(origin, word.isManual ? "dim-label" : "success");
    gtk_box_append(GTK_BOX(row), origin);
    GtkWidget* text = gtk_label_new(word.word.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(text), 0.0F);
    gtk_box_append(GTK_BOX(row), text);
    gtk_button_set_child(GTK_BUTTON(button), row);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   word.word.c_str(), -1);
    if (page_.isSelected(word)) gtk_widget_add_css_class(button, "suggested-action");
    g_object_set_data(G_OBJECT(button), "word", GSIZE_TO_POINTER(index));
    g_signal_connect(
        button, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer self) {
          auto* view = static_cast<DictionaryPageView*>(self);
          const std::size_t at = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(clicked), "word"));
          // The word is copied into the job, as the list may have been replaced by the time the
          // job runs. An index past the end is ignored.
          if (at < view->shownWords_.size())
            view->later([view, word = view->shownWords_[at]] { view->page_.clickChip(word); });
        }),
        this);
    // The context menu: a secondary click.
    GtkGesture* secondary = gtk_gesture_click_new();
    // Limits the gesture to the secondary button, leaving the primary one to "clicked".
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
    g_object_set_data(G_OBJECT(secondary), "word", GSIZE_TO_POINTER(index));
    g_signal_connect(
        secondary, "pressed",
        G_CALLBACK(+[](GtkGestureClick* gesture, int, double, double, gpointer self) {
          auto* view = static_cast<DictionaryPageView*>(self);
          const std::size_t at = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(gesture), "word"));
          view->showMenu(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture)), at);
        }),
        this);
    // The button takes over the gesture, so it goes away with the button.
    gtk_widget_add_controller(button, GTK_EVENT_CONTROLLER(secondary));
    return button;
  }

  // Opens the menu of one word and keeps a copy of that word in menuWord_, so the choice applies
  // to it even if the list changes while the menu is open.
  void showMenu(GtkWidget* chipButton, std::size_t at) {
    if (at >= shownWords_.size()) return;
    menuWord_ = shownWords_[at];
    GtkWidget* popover = gtk_popover_new();
    GtkWidget* items = widgets::box(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* edit = widgets::button("编辑…", "flat");
    onClick(edit, [](DictionaryPageView& v) { v.menuAction(0); });
    GtkWidget* choose = widgets::button("选择", "flat");
    onClick(choose, [](DictionaryPageView& v) { v.menuAction(1); });
    GtkWidget* remove = widgets::button("删除", "flat");
    gtk_widget_add_css_class(remove, "error");
    onClick(remove, [](DictionaryPageView& v) { v.menuAction(2); });
    gtk_box_append(GTK_BOX(items), edit);
    gtk_box_append(GTK_BOX(items), choose);
    gtk_box_append(GTK_BOX(items), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(items), remove);
    gtk_popover_set_child(GTK_POPOVER(popover), items);
    // A popover attached this way is not a normal child and has to be unparented by hand before
    // its button goes. syncList does that through menu_.
    gtk_widget_set_parent(popover, chipButton);
    menu_ = popover;
    gtk_popover_popup(GTK_POPOVER(popover));
  }

  // The action is 0 to edit, 1 to select and 2 to delete, as set in showMenu. The menu is closed
  // first and the action posted, because the change removes the chip the menu hangs on.
  void menuAction(int action) {
    if (menu_ != nullptr) gtk_popover_popdown(GTK_POPOVER(menu_));
    if (!menuWord_) return;
    const DictionaryPageModel::Word word = *menuWord_;
    later([this, action, word] {
      if (action == 0) page_.editChip(word);
      if (action == 1) page_.selectChip(word);
      if (action == 2) page_.deleteChip(word);
    });
  }

  // Runs after the current event: the grid is rebuilt by the change, and
  // the widget that was clicked goes with it.
  void later(std::function<void()> job) {
    // The flag is tested when the job runs, not when it is posted, so a job may hold a raw pointer
    // to the view: if the view has gone in between, the job is dropped.
    context_.loop.post([alive = alive_, job = std::move(job)] {
      if (*alive) job();
    });
  }

  // Brings the whole list section in line with page_. It can run at any change, so it must not set
  // off new changes itself, and it opens a dialog only if that dialog is not up yet.
  void syncList() {
    // Setting a toggle emits "toggled" at once. Without this flag the handler would call setFilter
    // in the middle of the sync.
    syncing_ = true;
    for (std::size_t i = 0; i < filterButtons_.size(); ++i) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(filterButtons_[i]),
                                   static_cast<std::size_t>(page_.filter()) == i);
    }
    syncing_ = false;
    const bool selecting = page_.selecting();
    gtk_widget_set_visible(select_, !selecting);
    gtk_widget_set_sensitive(select_, page_.selectEnabled());
    gtk_widget_set_visible(add_, !selecting);
    gtk_widget_set_visible(selectionBar_, selecting);
    widgets::setButtonText(selectAll_, page_.selectAllTitle());
    widgets::setButtonText(delete_, page_.deleteTitle());
    gtk_widget_set_sensitive(delete_, page_.deleteEnabled());

    // Has to come before the chips are removed, since the menu hangs on one of them. Clearing the
    // pointer keeps menuAction from closing a menu that no longer exists.
    if (menu_ != nullptr) {
      gtk_widget_unparent(menu_);
      menu_ = nullptr;
    }
    while (GtkWidget* child = gtk_widget_get_first_child(chips_))
      gtk_flow_box_remove(GTK_FLOW_BOX(chips_), child);
    // Replaced together with the chips, so that the index stored on each button fits the list it
    // is looked up in.
    shownWords_ = page_.shown();
    for (std::size_t i = 0; i < shownWords_.size(); ++i)
      gtk_flow_box_append(GTK_FLOW_BOX(chips_), chip(shownWords_[i], i));
    gtk_widget_set_visible(chips_, !shownWords_.empty());
    gtk_widget_set_visible(empty_, shownWords_.empty());
    gtk_image_set_from_icon_name(GTK_IMAGE(emptyImage_), symbolic(page_.emptyImage()));
    widgets::setText(emptyText_, page_.emptyText());

    gtk_widget_set_visible(status_, page_.status().has_value());
    widgets::setText(status_, page_.status().value_or(""));

    gtk_widget_set_visible(events_, page_.showsEvents());
    // The headings are cleared along with the rows, so both are put back below.
    while (GtkWidget* child = gtk_widget_get_first_child(eventGrid_))
      gtk_grid_remove(GTK_GRID(eventGrid_), child);
    const std::array<const char*, 5> titles{"时间", "类型", "应用", "改前", "改后"};
    for (int column = 0; column < 5; ++column) {
      gtk_grid_attach(GTK_GRID(eventGrid_),
                      widgets::label(titles[static_cast<std::size_t>(column)], "heading"), column,
                      0, 1, 1);
    }
    // Row 0 holds the headings: two events land in rows 1 and 2.
    int line = 1;
    for (const auto& row : page_.eventRows()) {
      // The fields stand in the order of the titles above; changing one list means changing the
      // other.
      const std::array<const std::string*, 5> cells{&row.time, &row.kind, &row.app, &row.before,
                                                    &row.after};
      for (int column = 0; column < 5; ++column) {
        GtkWidget* cell = widgets::label(*cells[static_cast<std::size_t>(column)]);
        gtk_label_set_selectable(GTK_LABEL(cell), TRUE);
        gtk_grid_attach(GTK_GRID(eventGrid_), cell, column, line, 1, 1);
      }
      ++line;
    }

    // Syncs keep coming while the dialog is open, and the null check keeps them from opening a
    // second one.
    if (page_.confirmingDelete() && confirm_ == nullptr) showDeleteConfirmation();
    // An editor already open for this id is left alone, with what the user has typed. Another id
    // replaces it.
    if (page_.editing() && (!editor_ || editorID_ != page_.editing()->id))
      openEditor(*page_.editing());
    // The editor is closed after the current event. The state is asked again then, because a new
    // edit may have begun in the meantime and its dialog must stay.
    if (!page_.editing() && editor_)
      later([this] {
        if (!page_.editing()) editor_.reset();
      });
  }

  void showDeleteConfirmation() {
    confirm_ = adw_message_dialog_new(window(), page_.confirmTitle().c_str(),
                                      std::string(DictionaryPageModel::confirmMessage).c_str());
    // Each response is an id followed by its label, and the list ends with null. The handler below
    // compares the ids, so they must match.
    adw_message_dialog_add_responses(ADW_MESSAGE_DIALOG(confirm_), "cancel", "取消", "delete",
                                     "删除", nullptr);
    adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(confirm_), "delete",
                                               ADW_RESPONSE_DESTRUCTIVE);
    // Closing the dialog without pressing a button counts as "cancel", so page_ gets an answer in
    // that case too.
    adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(confirm_), "cancel");
    g_signal_connect(confirm_, "response",
                     G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer self) {
                       auto* view = static_cast<DictionaryPageView*>(self);
                       // Cleared before page_ is told, because its answer may run syncList, which
                       // reads this pointer. The dialog closes by itself after a response.
                       view->confirm_ = nullptr;
                       if (std::string_view(response) == "delete") {
                         view->page_.confirmDeletion();
                       } else {
                         view->page_.cancelDeletion();
                       }
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(confirm_));
  }

  // Opens the sheet for one edit and notes its id, by which syncList recognises it. The keying
  // data is loaded at first use, so the first sheet opened bears that cost.
  void openEditor(const DictionaryPageModel::Editing& editing) {
    editorID_ = editing.id;
    auto model = std::make_unique<WordEditorModel>(
        editing.original, link_, context_.developerMode, WordKeying::shipped(),
        [this, alive = alive_](std::optional<std::string> result) {
          // The editor's model can report after the sheet or the view is gone, hence the check.
          // The result is handed on in a later event, because editorDone can lead to the editor
          // being destroyed while it is still making this call.
          if (*alive) later([this, result] { page_.editorDone(result); });
        });
    // The new dialog is built before the assignment destroys an old one.
    editor_ = std::make_unique<WordEditorDialog>(window(), std::move(model));
  }

  void buildLearning() {
    GtkWidget* section = widgets::box(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* header = widgets::box(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* title = widgets::heading(LearningDataModel::learningHeading);
    gtk_widget_set_hexpand(title, TRUE);
    gtk_box_append(GTK_BOX(header), title);
    clear_ = widgets::button(LearningDataModel::clearButton, "destructive-action");
    // Only asks: the data is cleared after the dialog from showClearConfirmation has been answered
    // with "clear".
    onClick(clear_, [](DictionaryPageView& v) { v.learning_.requestClear(); });
    spinner_ = gtk_spinner_new();
    gtk_box_append(GTK_BOX(header), spinner_);
    gtk_box_append(GTK_BOX(header), clear_);
    gtk_box_append(GTK_BOX(section), header);
    gtk_box_append(GTK_BOX(section), widgets::caption(LearningDataModel::learningCaption));
    clearResult_ = widgets::caption("");
    gtk_box_append(GTK_BOX(section), clearResult_);
    gtk_box_append(GTK_BOX(root_), section);
  }

  void buildSources() {
    GtkWidget* section = widgets::box(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* header = widgets::box(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* title = widgets::heading(LearningDataModel::sourcesHeading);
    gtk_widget_set_hexpand(title, TRUE);
    gtk_box_append(GTK_BOX(header), title);
    GtkWidget* notices = widgets::button(LearningDataModel::noticesButton);
    onClick(notices, [](DictionaryPageView& v) { v.learning_.openThirdPartyNotices(); });
    gtk_box_append(GTK_BOX(header), notices);
    gtk_box_append(GTK_BOX(section), header);
    gtk_box_append(GTK_BOX(section),
                   widgets::label(LearningDataModel::sourcesCaption, "caption", true));
    // Starts empty and is hidden by syncLearning until the model has a line to show. The text can
    // be selected for copying.
    sources_ = widgets::caption("");
    gtk_label_set_selectable(GTK_LABEL(sources_), TRUE);
    gtk_widget_add_css_class(sources_, "monospace");
    gtk_box_append(GTK_BOX(section), sources_);
    gtk_box_append(GTK_BOX(root_), section);
  }

  void buildPrivacy() {
    GtkWidget* expander = gtk_expander_new(nullptr);
    GtkWidget* label = widgets::box(GTK_ORIENTATION_VERTICAL, 2);
    gtk_box_append(GTK_BOX(label), widgets::heading(LearningDataModel::privacyHeading));
    gtk_box_append(GTK_BOX(label), widgets::caption(LearningDataModel::privacySummary));
    // With a widget in place of a text label the expander has no text to take its name from, so
    // the accessible name is set by hand below.
    gtk_expander_set_label_widget(GTK_EXPANDER(expander), label);
    const std::string privacy(LearningDataModel::privacyHeading);
    gtk_accessible_update_property(GTK_ACCESSIBLE(expander), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   privacy.c_str(), -1);
    GtkWidget* paragraphs = widgets::box(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_top(paragraphs, 4);
    for (std::string_view paragraph : LearningDataModel::privacyParagraphs()) {
      gtk_box_append(GTK_BOX(paragraphs), widgets::label(paragraph, nullptr, true));
    }
    gtk_expander_set_child(GTK_EXPANDER(expander), paragraphs);
    // Reports the new state after the expander has opened or closed. It goes one way: syncLearning
    // does not set the expander.
    g_signal_connect(expander, "notify::expanded",
                     G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer self) {
                       static_cast<DictionaryPageView*>(self)->learning_.setPrivacyExpanded(
                           gtk_expander_get_expanded(GTK_EXPANDER(object)) != FALSE);
                     }),
                     this);
    gtk_box_append(GTK_BOX(root_), expander);
  }

  // Brings the learning and sources sections in line with learning_. Optional texts hide their
  // label when there is none, and the spinner is stopped as well as hidden when no clearing runs.
  void syncLearning() {
    gtk_widget_set_sensitive(clear_, learning_.clearEnabled());
    gtk_widget_set_visible(spinner_, learning_.isClearing());
    gtk_spinner_set_spinning(GTK_SPINNER(spinner_), learning_.isClearing());
    gtk_widget_set_visible(clearResult_, learning_.clearResult().has_value());
    widgets::setText(clearResult_, learning_.clearResult().value_or(""));
    const std::optional<std::string> line = learning_.sourcesLine();
    gtk_widget_set_visible(sources_, line.has_value());
    widgets::setText(sources_, line.value_or(""));
    // As with the delete dialog, the pointer is null while no dialog is open, so repeated syncs do
    // not stack up dialogs.
    if (learning_.confirming() && clearConfirm_ == nullptr) showClearConfirmation();
  }

  // Asks before the learning data is cleared. The texts are string views, copied into temporaries
  // to get null-terminated strings that last for the call.
  void showClearConfirmation() {
    clearConfirm_ =
        adw_message_dialog_new(window(), std::string(LearningDataModel::confirmTitle).c_str(),
                               std::string(LearningDataModel::confirmMessage).c_str());
    adw_message_dialog_add_responses(ADW_MESSAGE_DIALOG(clearConfirm_), "cancel",
                                     std::string(LearningDataModel::cancelButton).c_str(), "clear",
                                     std::string(LearningDataModel::confirmButton).c_str(),
                                     nullptr);
    adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(clearConfirm_), "clear",
                                               ADW_RESPONSE_DESTRUCTIVE);
    adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(clearConfirm_), "cancel");
    g_signal_connect(clearConfirm_, "response",
                     G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer self) {
                       auto* view = static_cast<DictionaryPageView*>(self);
                       // Reset before learning_ hears the answer, so that a sync it causes sees
                       // the dialog as gone.
                       view->clearConfirm_ = nullptr;
                       if (std::string_view(response) == "clear") {
                         view->learning_.confirmClear();
                       } else {
                         view->learning_.cancelClear();
                       }
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(clearConfirm_));
  }

  // Kept by reference, so the context has to outlive the view; later posts through its loop.
  SettingsContext& context_;
  // Must stay above page_ and learning_: both are constructed with it, and members are destroyed
  // in reverse order.
  DictionaryLink link_;
  DictionaryPageModel page_;
  LearningDataModel learning_;
  // Copies of this pointer live on in the observer, posted jobs and the editor's callback, so the
  // bool can still be read after the view is gone. That is why the destructor sets it to false and
  // does not rely on the pointer expiring.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  GtkWidget* root_ = nullptr;
  // Indexed by the value of Filter.
  std::array<GtkWidget*, 3> filterButtons_{};
  GtkWidget* search_ = nullptr;
  GtkWidget* select_ = nullptr;
  GtkWidget* add_ = nullptr;
  GtkWidget* selectionBar_ = nullptr;
  GtkWidget* selectAll_ = nullptr;
  GtkWidget* delete_ = nullptr;
  GtkWidget* done_ = nullptr;
  GtkWidget* chips_ = nullptr;
  GtkWidget* empty_ = nullptr;
  GtkWidget* emptyImage_ = nullptr;
  GtkWidget* emptyText_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* events_ = nullptr;
  GtkWidget* eventGrid_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::optional<DictionaryPageModel::Word> menuWord_;
  std::vector<DictionaryPageModel::Word> shownWords_;
  // Set while the delete dialog is open, null otherwise.
  GtkWidget* confirm_ = nullptr;
  std::unique_ptr<WordEditorDialog> editor_;
  // The id of the edit editor_ was opened for; it has no meaning while editor_ is empty.
  std::uint64_t editorID_ = 0;
  GtkWidget* clear_ = nullptr;
  GtkWidget* spinner_ = nullptr;
  GtkWidget* clearResult_ = nullptr;
  GtkWidget* clearConfirm_ = nullptr;
  GtkWidget* sources_ = nullptr;
  // True only while syncList sets the filter buttons.
  bool syncing_ = false;
};

}  // namespace

std::unique_ptr<SettingsPageView> makeDictionaryPageView(SettingsContext& context) {
  return std::make_unique<DictionaryPageView>(context);
}

}  // namespace brevanto::settings
