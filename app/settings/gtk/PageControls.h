#pragma once

// The pieces the pages are built from, in the platform's styles: the text
// roles (caption, callout, headline, raw values for developers), a setup
// state (an icon and a headline in green or orange), buttons whose press
// runs a function, and a box whose rows are built again on each change.
// Widgets are owned by GTK's tree; the functions live as long as the
// `Callbacks` that holds them.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/PermissionPageModel.h"

namespace brevanto::settings {

class Callbacks {
 public:
  // Runs `action` on the widget's `signal` (a signal without arguments of
  // its own, such as "clicked").
  void connect(GtkWidget* widget, const char* signal, std::function<void()> action);
  // Runs `action` when the widget's `property` changes.
  void connectNotify(GtkWidget* widget, const char* property, std::function<void()> action);

 private:
  std::vector<std::unique_ptr<std::function<void()>>> actions_;
};

enum class TextRole { body, caption, callout, headline, raw };

GtkWidget* textLabel(std::string_view text, TextRole role);
void setText(GtkWidget* label, std::string_view text);
GtkWidget* pushButton(Callbacks& callbacks, std::string_view title, std::function<void()> action,
                      bool prominent = false, bool destructive = false);
void setButtonTitle(GtkWidget* button, std::string_view title);
// A switch row (a title and a switch) whose flips run `flipped` with the new
// value; setSwitch() changes it without running it.
GtkWidget* switchRow(Callbacks& callbacks, std::string_view title, std::function<void(bool)> flipped);
void setSwitch(GtkWidget* switchRow, bool on);

// A column of widgets with the default spacing.
GtkWidget* column(int spacing = 6);
GtkWidget* row(int spacing = 8);
void removeChildren(GtkWidget* box);
// A flexible space for a row.
GtkWidget* spacer();

// An icon and a label in the headline style, green or orange.
GtkWidget* setupStateLabel();
void showSetupState(GtkWidget* stateLabel, const SetupState& state);

}  // namespace brevanto::settings
