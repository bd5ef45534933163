#pragma once

// The engine's menu in the IBus panel (the GNOME input-source menu and
// ibus-ui-gtk3 both show an engine's properties): one menu property titled
// with the header, holding the status line, the error line, the quota
// sentence with its meter drawn in text, "设置…" and "退出 Brevanto". The
// texts are not clickable; the two items run their actions. The same
// property objects serve every engine instance. Main thread only.

#include <ibus.h>

#include <functional>
#include <vector>

#include "app/ibus/EngineMenuTexts.h"

namespace brevanto {

class IBusEngineMenu {
 public:
  static constexpr const char* kMenuKey = "BrevantoMenu";
  static constexpr const char* kSettingsKey = "BrevantoMenu.settings";
  static constexpr const char* kQuitKey = "BrevantoMenu.quit";

  struct Actions {
    std::function<void()> openSettings;
    std::function<void()> quit;
  };

  // What showing new texts changed: nothing, only labels (the panels are
  // told each property), or which items are shown (the list is registered
  // again).
  enum class Change { none, labels, items };

  explicit IBusEngineMenu(Actions actions);
  ~IBusEngineMenu();
  IBusEngineMenu(const IBusEngineMenu&) = delete;
  IBusEngineMenu& operator=(const IBusEngineMenu&) = delete;

  Change show(const EngineMenuTexts& texts);
  const EngineMenuTexts& shown() const noexcept { return shown_; }

  // Appends the menu to the property list an engine registers.
  void appendTo(IBusPropList* list) const;
  // The menu and its items, for updates after a labels change.
  std::vector<IBusProperty*> properties() const;
  // Runs the item's action; false for a key that is none of the menu's
  // items.
  bool activate(const char* key) const;

 private:
  Actions actions_;
  EngineMenuTexts shown_;
  bool shownOnce_ = false;
  IBusProperty* menu_ = nullptr;
  IBusProperty* status_ = nullptr;
  IBusProperty* error_ = nullptr;
  IBusProperty* quota_ = nullptr;
  IBusProperty* quotaBar_ = nullptr;
  IBusProperty* settings_ = nullptr;
  IBusProperty* quit_ = nullptr;
};

}  // namespace brevanto
