#pragma once

// One tab's page as the settings window holds it: a GTK widget bound to its
// page model. The view only binds: every text, state and rule is the
// model's. The window builds each page once when it opens (the developer
// page again each time developer mode adds it) and tells it when its tab is
// shown and when the program becomes active again.

#include <gtk/gtk.h>

#include <memory>

#include "app/settings/SettingsContext.h"

namespace brevanto::settings {

class SettingsPageView {
 public:
  virtual ~SettingsPageView() = default;
  // Owned by the view; the window adds it to its stack.
  virtual GtkWidget* widget() = 0;
  // The page's tab became the shown one.
  virtual void appeared() {}
  // The program became the active application again.
  virtual void becameActive() {}
};

// Each page's file offers one factory of this shape, e.g.
// std::unique_ptr<SettingsPageView> makeInputPageView(SettingsContext&).
using SettingsPageFactory = std::unique_ptr<SettingsPageView> (*)(SettingsContext& context);

}  // namespace brevanto::settings
