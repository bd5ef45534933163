#pragma once

// The word editor as a modal window over the settings window, bound to its
// WordEditorModel. The dictionary page closes it when the model reports.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "app/settings/WordEditorModel.h"

namespace brevanto::settings {

class WordEditorDialog {
 public:
  WordEditorDialog(GtkWindow* parent, std::unique_ptr<WordEditorModel> model);
  ~WordEditorDialog();
  WordEditorDialog(const WordEditorDialog&) = delete;
  WordEditorDialog& operator=(const WordEditorDialog&) = delete;

 private:
  void sync();

  std::unique_ptr<WordEditorModel> model_;
  GtkWidget* window_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* picker_ = nullptr;
  GtkWidget* pickerRow_ = nullptr;
  GtkWidget* hint_ = nullptr;
  GtkWidget* delete_ = nullptr;
  GtkWidget* save_ = nullptr;
  std::vector<std::string> shownKeys_;
  bool syncing_ = false;
};

}  // namespace brevanto::settings
