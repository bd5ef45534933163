#pragma once

// The polish style editor as a modal window over the settings window
// (520 × 560), bound to its PolishStyleEditorModel. It closes itself after
// "保存", "取消" or a successful "恢复默认", and then tells `onClosed`.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/settings/PolishStyleEditorModel.h"

namespace brevanto::settings {

class PolishStyleEditorDialog {
 public:
  PolishStyleEditorDialog(GtkWindow* parent, std::unique_ptr<PolishStyleEditorModel> model,
                          std::function<void()> onClosed);
  ~PolishStyleEditorDialog();
  PolishStyleEditorDialog(const PolishStyleEditorDialog&) = delete;
  PolishStyleEditorDialog& operator=(const PolishStyleEditorDialog&) = delete;

 private:
  void rebuildPairs();
  void syncHint();
  void syncPrompt();
  void close();

  static void onPromptChanged(GtkTextBuffer* buffer, gpointer self);
  static gboolean onCloseRequest(GtkWindow* window, gpointer self);

  std::unique_ptr<PolishStyleEditorModel> model_;
  std::function<void()> onClosed_;
  GtkWidget* window_ = nullptr;
  GtkWidget* nameEntry_ = nullptr;
  GtkTextBuffer* prompt_ = nullptr;
  GtkWidget* counter_ = nullptr;
  GtkWidget* pairsBox_ = nullptr;
  GtkWidget* addPair_ = nullptr;
  GtkWidget* hint_ = nullptr;
  bool cutting_ = false;
  bool closed_ = false;
};

}  // namespace brevanto::settings
