#pragma once

// The input page's way to the engine: the three typing switches and the
// polish styles. While an engine runs, every change goes through it, so its
// sessions and its polish coordinator follow at once; otherwise the switches
// are written to the stored defaults and the styles to the style file, which
// the engine reads at its next start. The switches are read from the stored
// defaults either way (the engine writes them there too).
//
// Calls to a running engine wait for its answer (it answers from its main
// loop at once); an engine that went away meanwhile counts as none.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/SettingsContext.h"
#include "core/llm/PolishStyle.h"
#include "core/llm/PolishStyleStore.h"

namespace brevanto::settings {

class InputLink {
 public:
  struct StyleList {
    std::vector<PolishStyle> styles;
    std::string selectedID;
  };

  explicit InputLink(SettingsContext& context);

  // Reads what other processes wrote since (the page appeared).
  void refresh();
  // The stored value; `absent` when missing or not a Boolean.
  bool storedSwitch(std::string_view key, bool absent) const;
  void setSwitch(std::string_view key, bool on);

  StyleList styles();
  void selectStyle(std::string_view id);
  void updateStyle(const PolishStyle& style);
  std::optional<PolishStyle> resetStyle(std::string_view id);
  PolishStyle addStyle(const std::string& name);
  bool deleteStyle(std::string_view id);

 private:
  bool engineRunning() const;
  // The reply tuple, or nothing when no engine answered (then the stored
  // state is used). Other failures are logged and count as no answer too.
  std::optional<enginebus::BusVariant> callEngine(std::string_view method, GVariant* args);
  // The style file as it is now (an engine that ran meanwhile may have
  // changed it), opened afresh for each change.
  PolishStyleStore storedStyles() const;

  SettingsContext& context_;
};

}  // namespace brevanto::settings
