/*
 * Builds one tree of IBus properties at construction and afterwards changes only its labels, icon,
 * tooltip and visibility in place. Showing new texts compares them with the last ones and reports
 * the kind of change, from which the caller chooses how to tell the panels. A clicked item comes
 * back as a key and is matched to its action.
 */
#include "app/ibus/IBusEngineMenu.h"

#include <optional>
#include <string>

namespace brevanto {
namespace {

IBusText* textOf(const std::string& text) { return ibus_text_new_from_string(text.c_str()); }

IBusProperty* item(const char* key, IBusPropType type, const std::string& label, bool sensitive) {
  IBusProperty* property =
      ibus_property_new(key, type, textOf(label), nullptr, nullptr, sensitive ? TRUE : FALSE, TRUE,
                        PROP_STATE_UNCHECKED, nullptr);
  // New properties carry a floating reference. Sinking it gives the menu a reference of its own
  // beside the list's, which the destructor later releases.
  g_object_ref_sink(property);
  return property;
}

// Sets the label and the visibility; true when the visibility changed.
bool showLine(IBusProperty* property, const std::optional<std::string>& text) {
  // Read before the visibility is set below. New text on a line that was already visible returns
  // false; a line that appears or disappears returns true.
  const bool wasVisible = ibus_property_get_visible(property) != FALSE;
  if (text) ibus_property_set_label(property, textOf(*text));
  ibus_property_set_visible(property, text ? TRUE : FALSE);
  return wasVisible != text.has_value();
}

}  // namespace

IBusEngineMenu::IBusEngineMenu(Actions actions) : actions_(std::move(actions)) {
  IBusPropList* items = ibus_prop_list_new();
  status_ = item("BrevantoMenu.status", PROP_TYPE_NORMAL, "", false);
  error_ = item("BrevantoMenu.error", PROP_TYPE_NORMAL, "", false);
  quota_ = item("BrevantoMenu.quota", PROP_TYPE_NORMAL, "", false);
  quotaBar_ = item("BrevantoMenu.quotaBar", PROP_TYPE_NORMAL, "", false);
  IBusProperty* divider = item("BrevantoMenu.divider", PROP_TYPE_SEPARATOR, "", false);
  settings_ = item(kSettingsKey, PROP_TYPE_NORMAL, EngineMenuTexts::kSettingsItem, true);
  quit_ = item(kQuitKey, PROP_TYPE_NORMAL, EngineMenuTexts::kQuitItem, true);
  // The order here is the order in the menu.
  for (IBusProperty* property : {status_, error_, quota_, quotaBar_, divider, settings_, quit_}) {
    ibus_prop_list_append(items, property);
  }
  // No member keeps the divider, so from here on the list alone holds it.
  g_object_unref(divider);
  menu_ = ibus_property_new(kMenuKey, PROP_TYPE_MENU, textOf("Brevanto"), nullptr,
                            textOf("Brevanto"), TRUE, TRUE, PROP_STATE_UNCHECKED, items);
  g_object_ref_sink(menu_);
  // The texts passed equal `shown_`, so only `shownOnce_` lets this first call through. It sets
  // the header and hides the lines that have no text.
  show(shown_);
}

IBusEngineMenu::~IBusEngineMenu() {
  for (IBusProperty* property : {status_, error_, quota_, quotaBar_, settings_, quit_, menu_}) {
    g_object_unref(property);
  }
}

IBusEngineMenu::Change IBusEngineMenu::show(const EngineMenuTexts& texts) {
  if (shownOnce_ && texts == shown_) return Change::none;
  shownOnce_ = true;
  shown_ = texts;
  ibus_property_set_label(menu_, textOf(texts.header));
  // Panels that show the menu as an icon tell the header on hovering.
  ibus_property_set_tooltip(menu_, textOf(texts.header));
  ibus_property_set_icon(menu_, texts.headerIcon.c_str());
  bool itemsChanged = showLine(status_, texts.statusLine);
  // The call stands left of `||` so that it runs even when an earlier line has changed; the other
  // way round, short-circuiting would leave this line outdated.
  itemsChanged = showLine(error_, texts.errorMessage) || itemsChanged;
  itemsChanged = showLine(quota_, texts.quota ? std::optional(texts.quota->text) : std::nullopt) ||
                 itemsChanged;
  itemsChanged =
      showLine(quotaBar_, texts.quota ? std::optional(EngineMenuTexts::quotaBar(*texts.quota))
                                      : std::nullopt) ||
      itemsChanged;
  return itemsChanged ? Change::items : Change::labels;
}

void IBusEngineMenu::appendTo(IBusPropList* list) const { ibus_prop_list_append(list, menu_); }

std::vector<IBusProperty*> IBusEngineMenu::properties() const {
  // The pointers are borrowed and stay valid as long as the menu. The two action items are left
  // out because their labels do not change.
  return {menu_, status_, error_, quota_, quotaBar_};
}

bool IBusEngineMenu::activate(const char* key) const {
  if (g_strcmp0(key, kSettingsKey) == 0) {
    if (actions_.openSettings) actions_.openSettings();
    return true;
  }
  if (g_strcmp0(key, kQuitKey) == 0) {
    if (actions_.quit) actions_.quit();
    return true;
  }
  // Text lines such as "BrevantoMenu.status" count as handled though nothing runs. A null key
  // gives false.
  return g_str_has_prefix(key != nullptr ? key : "", "BrevantoMenu") != FALSE;
}

}  // namespace brevanto
