#pragma once

// The settings window: a fixed 480 × 460 window whose header bar switches
// between the pages of SettingsFrameModel's tabs. Each page is built once
// when the window opens (the developer page each time developer mode adds
// it) and told when its tab is shown and when the program is active again.

#include <adwaita.h>

#include <memory>
#include <vector>

#include "app/settings/SettingsContext.h"
#include "app/settings/SettingsFrameModel.h"
#include "app/settings/gtk/SettingsPageView.h"

namespace brevanto::settings {

class SettingsWindow {
 public:
  SettingsWindow(GtkApplication* application, SettingsContext& context);
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  GtkWindow* window() const noexcept { return window_; }
  void present();

 private:
  struct Page {
    SettingsTab tab;
    std::unique_ptr<SettingsPageView> view;
    GtkWidget* stackChild;
  };

  void addPage(const SettingsTabItem& item);
  void removePage(SettingsTab tab);
  void syncTabs(const std::vector<SettingsTabItem>& tabs);
  Page* shownPage();
  static void onShownPageChanged(GObject* stack, GParamSpec* spec, gpointer self);
  static void onActiveChanged(GObject* window, GParamSpec* spec, gpointer self);

  SettingsContext& context_;
  SettingsFrameModel frame_;
  GtkWindow* window_;
  AdwViewStack* stack_;
  std::vector<Page> pages_;
  bool wasActive_ = false;
};

}  // namespace brevanto::settings
