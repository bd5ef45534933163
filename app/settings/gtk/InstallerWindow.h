#pragma once

// The installer window "安装 Brevanto": 520 wide, its height following the
// content; a header with the icon, title and subtitle, then the phase's
// content and its row of buttons, all taken from InstallerWindowModel.
// Closing it (or "退出", "完成") ends the program.

#include <adwaita.h>

#include "app/settings/InstallerWindowModel.h"
#include "app/settings/gtk/PageControls.h"

namespace brevanto::settings {

class InstallerWindow {
 public:
  InstallerWindow(GtkApplication* application, SettingsContext& context, InstallerOperations operations);
  ~InstallerWindow();
  InstallerWindow(const InstallerWindow&) = delete;
  InstallerWindow& operator=(const InstallerWindow&) = delete;

  void present();

 private:
  // The phase's content and buttons, built again when the phase or the
  // developer switch changed; otherwise only the progress bar moves.
  void update();
  void rebuild();
  GtkWidget* blockWidget(const InstallerBlock& block);
  GtkWidget* buttonRow(const std::vector<InstallerButton>& buttons, bool footer);

  SettingsContext& context_;
  InstallerWindowModel model_;
  // Never freed before the window: a press may rebuild the very button
  // whose handler runs.
  Callbacks callbacks_;
  GtkWindow* window_;
  GtkWidget* body_;
  GtkWidget* footer_;
  GtkWidget* progress_ = nullptr;
  InstallerPhase::Kind shownKind_ = InstallerPhase::Kind::ready;
  bool shownDeveloper_ = false;
  bool built_ = false;
};

}  // namespace brevanto::settings
