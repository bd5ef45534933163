/*
 * Small building blocks for the settings pages: labels, buttons, switch rows, boxes and the setup
 * state. GTK signals carry a plain pointer, so Callbacks stores each std::function on the heap and
 * passes its address, which runAction() and runNotified() call. State that belongs to a switch row
 * is kept as GObject data on the row itself, so the helpers can hand out bare GtkWidget pointers.
 */
#include "app/settings/gtk/PageControls.h"
#include "app/settings/gtk/PageWidgets.h"

#include <adwaita.h>

#include <string>

namespace brevanto::settings {
namespace {

void runAction(GtkWidget*, gpointer action) { (*static_cast<std::function<void()>*>(action))(); }
// Separate from runAction() because a "notify" handler gets a GParamSpec before the user data;
// with the two-argument form the wrong pointer would be taken for the function.
void runNotified(GObject*, GParamSpec*, gpointer action) { (*static_cast<std::function<void()>*>(action))(); }

constexpr const char* kSwitchKey = "brevanto-switch";
constexpr const char* kQuietKey = "brevanto-quiet";

// Index 0 is for a finished setup and index 1 for anything else; showSetupState() relies on this
// order.
const char* kToneClasses[] = {"success", "warning"};

}  // namespace

// The address given to GTK is that of the function object, not of the vector's element, so it
// stays valid when actions_ grows and moves its pointers. The Callbacks must outlive the widget's
// last signal.
void Callbacks::connect(GtkWidget* widget, const char* signal, std::function<void()> action) {
  actions_.push_back(std::make_unique<std::function<void()>>(std::move(action)));
  g_signal_connect(widget, signal, G_CALLBACK(runAction), actions_.back().get());
}

void Callbacks::connectNotify(GtkWidget* widget, const char* property, std::function<void()> action) {
  actions_.push_back(std::make_unique<std::function<void()>>(std::move(action)));
  // For "active" this gives "notify::active", so changes to the widget's other properties don't
  // run the action.
  const std::string signal = std::string("notify::") + property;
  g_signal_connect(widget, signal.c_str(), G_CALLBACK(runNotified), actions_.back().get());
}

GtkWidget* switchRow(Callbacks& callbacks, std::string_view title, std::function<void(bool)> flipped) {
  GtkWidget* line = adw_action_row_new();
  const std::string owned(title);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(line), owned.c_str());
  GtkWidget* toggle = gtk_switch_new();
  gtk_widget_set_valign(toggle, GTK_ALIGN_CENTER);
  // The title is a separate label in the row, so the switch needs the name for screen readers. The
  // -1 ends the argument list.
  gtk_accessible_update_property(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_PROPERTY_LABEL, owned.c_str(), -1);
  adw_action_row_add_suffix(ADW_ACTION_ROW(line), toggle);
  // A click anywhere on the row flips the switch.
  adw_action_row_set_activatable_widget(ADW_ACTION_ROW(line), toggle);
  g_object_set_data(G_OBJECT(line), kSwitchKey, toggle);
  callbacks.connectNotify(toggle, "active", [toggle, line, flipped = std::move(flipped)] {
    // Set by setSwitch() during its own change, so only flips from elsewhere reach `flipped`.
    if (g_object_get_data(G_OBJECT(line), kQuietKey) != nullptr) return;
    flipped(gtk_switch_get_active(GTK_SWITCH(toggle)) != FALSE);
  });
  return line;
}

// Works only on a row made by switchRow(), which stored the switch under kSwitchKey. The
// notification is emitted inside gtk_switch_set_active(), so the quiet mark is needed just around
// that call; left in place, it would silence the user's flips too.
void setSwitch(GtkWidget* line, bool on) {
  auto* toggle = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(line), kSwitchKey));
  g_object_set_data(G_OBJECT(line), kQuietKey, GINT_TO_POINTER(1));
  gtk_switch_set_active(GTK_SWITCH(toggle), on ? TRUE : FALSE);
  g_object_set_data(G_OBJECT(line), kQuietKey, nullptr);
}

GtkWidget* textLabel(std::string_view text, TextRole role) {
  const std::string owned(text);
  GtkWidget* label = gtk_label_new(owned.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  // Breaks between words where possible and inside a word where not, so a long path or identifier
  // can't force the page wider.
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  switch (role) {
    case TextRole::body:
      break;
    case TextRole::caption:
      gtk_widget_add_css_class(label, "caption");
      gtk_widget_add_css_class(label, "dim-label");
      break;
    case TextRole::callout:
      gtk_widget_add_css_class(label, "dim-label");
      break;
    case TextRole::headline:
      gtk_widget_add_css_class(label, "heading");
      break;
    case TextRole::raw:
      gtk_widget_add_css_class(label, "caption");
      gtk_widget_add_css_class(label, "monospace");
      gtk_widget_add_css_class(label, "dim-label");
      gtk_label_set_selectable(GTK_LABEL(label), TRUE);
      break;
  }
  return label;
}

void setText(GtkWidget* label, std::string_view text) {
  const std::string owned(text);
  gtk_label_set_text(GTK_LABEL(label), owned.c_str());
}

GtkWidget* pushButton(Callbacks& callbacks, std::string_view title, std::function<void()> action, bool prominent,
                      bool destructive) {
  const std::string owned(title);
  GtkWidget* button = gtk_button_new_with_label(owned.c_str());
  // Keeps the button at its natural width; in a column it would otherwise stretch across the page.
  gtk_widget_set_halign(button, GTK_ALIGN_START);
  if (prominent) gtk_widget_add_css_class(button, "suggested-action");
  if (destructive) gtk_widget_add_css_class(button, "destructive-action");
  callbacks.connect(button, "clicked", std::move(action));
  return button;
}

void setButtonTitle(GtkWidget* button, std::string_view title) {
  const std::string owned(title);
  gtk_button_set_label(GTK_BUTTON(button), owned.c_str());
}

GtkWidget* column(int spacing) { return gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing); }

GtkWidget* row(int spacing) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  return box;
}

// Takes the first child again each time, because removing one changes the chain of siblings. `box`
// must be a GtkBox.
void removeChildren(GtkWidget* box) {
  while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);
}

GtkWidget* spacer() {
  GtkWidget* space = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_hexpand(space, TRUE);
  return space;
}

// The icon goes in first and the label second. showSetupState() finds them by that order, so
// nothing may be put before or between them.
GtkWidget* setupStateLabel() {
  GtkWidget* box = row(6);
  gtk_box_append(GTK_BOX(box), widgets::decorativeImage());
  gtk_box_append(GTK_BOX(box), textLabel("", TextRole::headline));
  return box;
}

void showSetupState(GtkWidget* stateLabel, const SetupState& state) {
  GtkWidget* icon = gtk_widget_get_first_child(stateLabel);
  GtkWidget* label = gtk_widget_get_next_sibling(icon);
  gtk_image_set_from_icon_name(GTK_IMAGE(icon), state.iconName.c_str());
  setText(label, state.label);
  for (GtkWidget* part : {icon, label}) {
    // Both classes are removed before one is added, since the widgets are reused. A state that
    // goes from unfinished to done loses "warning" and gets kToneClasses[0], "success".
    for (const char* tone : kToneClasses) gtk_widget_remove_css_class(part, tone);
    gtk_widget_add_css_class(part, kToneClasses[state.tone == SetupState::Tone::done ? 0 : 1]);
  }
}

}  // namespace brevanto::settings
