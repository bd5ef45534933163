#pragma once

// The name and version at the foot of the permission page; a tap anywhere
// on it goes to the model, and the hint line under it follows the model.

#include <gtk/gtk.h>

#include "app/settings/VersionStampModel.h"

namespace brevanto::settings {

class VersionStampView {
 public:
  explicit VersionStampView(SettingsContext& context);
  ~VersionStampView();
  VersionStampView(const VersionStampView&) = delete;
  VersionStampView& operator=(const VersionStampView&) = delete;

  GtkWidget* widget() const noexcept { return box_; }

 private:
  static void onPressed(GtkGestureClick* gesture, int presses, double x, double y, gpointer self);
  void render();

  VersionStampModel model_;
  GtkWidget* box_;
  GtkWidget* hint_;
};

}  // namespace brevanto::settings
