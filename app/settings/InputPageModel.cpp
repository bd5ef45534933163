/*
 * Keeps the texts and on/off states of three typing switches and passes each change to the link.
 * Stored values flow into the rows at construction and on each appearance; a user's change updates
 * the row first, then the link, then the listener.
 */
#include "app/settings/InputPageModel.h"

#include "app/environment/AppEnvironment.h"
#include "core/llm/CompletionPrompt.h"

namespace brevanto::settings {

InputPageModel::InputPageModel(InputLink& link)
    : link_(link),
      rows_{SwitchRow{AppEnvironment::bracketPagingKey, "[ ] 翻页",
                      "关着时 [ ] 打【】，翻页用 - = 或 ↑ ↓；开着时有候选就翻页。", false, false},
            SwitchRow{AppEnvironment::completionEnabledKey, "自动续写",
                      "打够 " + std::to_string(CompletionBudget::minHanzi) +
                          " 个汉字，候选里就多一行「续写」；猜不出来时这一行写「无」。",
                      true, true},
            SwitchRow{AppEnvironment::polishEnabledKey, "自动润色",
                      "一句话打够 " + std::to_string(AppEnvironment::minHanziForPolish) +
                          " 个汉字，候选里就多一行「润色」；不选它就不会改你打的字。",
                      true, true}} {
  // With nothing stored, absentValue decides: the first switch starts off, the other two on.
  for (SwitchRow& row : rows_) row.on = link_.storedSwitch(row.key, row.absentValue);
}

void InputPageModel::appeared() {
  // Must precede the loop, or the rows would miss what another process wrote.
  link_.refresh();
  for (SwitchRow& row : rows_) row.on = link_.storedSwitch(row.key, row.absentValue);
  changed();
}

void InputPageModel::setSwitch(Row row, bool on) {
  // at() throws for a Row outside the array, before anything is stored.
  SwitchRow& target = rows_.at(row);
  target.on = on;
  link_.setSwitch(target.key, on);
  changed();
}

}  // namespace brevanto::settings
