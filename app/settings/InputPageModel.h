#pragma once

// The input page: three switches that shape what the candidate window
// offers while typing. Each reads the stored value each time the page
// appears and writes through the engine when one runs (its open sessions
// follow at once), else to the stored defaults. No apply step, nothing that
// can fail.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app/settings/InputLink.h"

namespace brevanto::settings {

class InputPageModel {
 public:
  struct SwitchRow {
    std::string_view key;
    std::string title;
    std::string caption;
    bool absentValue = false;
    bool on = false;
  };
  enum Row : std::size_t { bracketPaging, completion, polish };

  explicit InputPageModel(InputLink& link);

  // Reads the stored values again (the page was shown).
  void appeared();
  const std::array<SwitchRow, 3>& rows() const noexcept { return rows_; }
  // Shows the new value at once; the engine's coordinators get it after.
  void setSwitch(Row row, bool on);

  // Told after every change of rows().
  std::function<void()> onChange;

 private:
  void changed() const {
    if (onChange) onChange();
  }

  InputLink& link_;
  std::array<SwitchRow, 3> rows_;
};

}  // namespace brevanto::settings
