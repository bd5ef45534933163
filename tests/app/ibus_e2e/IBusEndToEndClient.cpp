// The client side of the IBus end-to-end test: connects to the private
// daemon, waits for the engine "brevanto", makes an input context, types
// the Xiaohe keys of 你好，我的 and Space (each key pressed and released),
// then "wo", moves the focus away and back (the marked text must come back)
// and commits 我 with Space, and prints what the context received, one line
// each:
//   preedit TEXT cursor=N visible=0|1
//   lookup ROWS visible=0|1
//   commit TEXT
// Exits 0 when exactly the expected text was committed with the marked
// text shown in between, 1 otherwise, 2 when the engine never came.
//
// With the argument `panel` it stands in for the desktop's panel as well
// (it owns the panel's bus name) and drives the panel's side: a click on
// row 2 of the candidates of `nihc` commits that row's text, the page
// buttons turn the page of `yi` forward and back, and the mode property
// toggles between 中 and 英 and back; the engine's menu shows the back-end
// in use and its items, "设置…" without a settings program changes
// nothing, and "退出 Brevanto" ends the engine.

#include <ibus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IBusClientLoop.h"

namespace {

struct Received {
  std::vector<std::string> lines;
  std::vector<std::string> commits;
  int visiblePreedits = 0;
  int lookupTables = 0;
  // The last lookup table's rows (label then text) and auxiliary text.
  std::vector<std::pair<std::string, std::string>> rows;
  std::string auxiliary;
  // The mode property's label as last registered or updated.
  std::string modeLabel;
  // The engine menu's title and the labels of its visible items, as last
  // registered.
  std::string menuHeader;
  std::vector<std::string> menuItems;
};

std::string textOf(IBusText* text) {
  const gchar* utf8 = text != nullptr ? ibus_text_get_text(text) : nullptr;
  return utf8 != nullptr ? utf8 : "";
}

void onCommit(IBusInputContext*, IBusText* text, gpointer data) {
  auto* received = static_cast<Received*>(data);
  received->commits.push_back(textOf(text));
  received->lines.push_back("commit " + textOf(text));
}

void onPreedit(IBusInputContext*, IBusText* text, guint cursor, gboolean visible, gpointer data) {
  auto* received = static_cast<Received*>(data);
  if (visible) ++received->visiblePreedits;
  received->lines.push_back("preedit " + textOf(text) + " cursor=" + std::to_string(cursor) +
                            " visible=" + (visible ? "1" : "0"));
}

void onLookupTable(IBusInputContext*, IBusLookupTable* table, gboolean visible, gpointer data) {
  auto* received = static_cast<Received*>(data);
  ++received->lookupTables;
  std::string rows;
  const guint count = ibus_lookup_table_get_number_of_candidates(table);
  received->rows.clear();
  for (guint i = 0; i < count; ++i) {
    received->rows.emplace_back(textOf(ibus_lookup_table_get_label(table, i)),
                                textOf(ibus_lookup_table_get_candidate(table, i)));
  }
  for (guint i = 0; i < count && i < 4; ++i) {
    if (i > 0) rows += "|";
    rows += textOf(ibus_lookup_table_get_label(table, i)) + textOf(ibus_lookup_table_get_candidate(table, i));
  }
  received->lines.push_back("lookup " + rows + " visible=" + (visible ? "1" : "0"));
}

void onAuxiliary(IBusInputContext*, IBusText* text, gboolean visible, gpointer data) {
  static_cast<Received*>(data)->auxiliary = visible ? textOf(text) : "";
}

void noteMode(IBusProperty* property, Received& received) {
  if (g_strcmp0(ibus_property_get_key(property), "InputMode") != 0) return;
  received.modeLabel = textOf(ibus_property_get_label(property));
  received.lines.push_back("mode " + received.modeLabel);
}

void noteMenu(IBusProperty* property, Received& received) {
  if (g_strcmp0(ibus_property_get_key(property), "BrevantoMenu") != 0) return;
  received.menuHeader = textOf(ibus_property_get_label(property));
  received.menuItems.clear();
  IBusPropList* items = ibus_property_get_sub_props(property);
  for (guint i = 0; IBusProperty* item = items != nullptr ? ibus_prop_list_get(items, i) : nullptr; ++i) {
    if (ibus_property_get_visible(item) && ibus_property_get_prop_type(item) != PROP_TYPE_SEPARATOR) {
      received.menuItems.push_back(textOf(ibus_property_get_label(item)));
    }
  }
}

void onRegisterProperties(IBusInputContext*, IBusPropList* list, gpointer data) {
  for (guint i = 0; IBusProperty* property = ibus_prop_list_get(list, i); ++i) {
    noteMenu(property, *static_cast<Received*>(data));
    noteMode(property, *static_cast<Received*>(data));
  }
}

void onUpdateProperty(IBusInputContext*, IBusProperty* property, gpointer data) {
  noteMode(property, *static_cast<Received*>(data));
}

using brevanto::e2e::connect;
using brevanto::e2e::drain;
using brevanto::e2e::drainUntil;
using brevanto::e2e::engineRuns;

struct Key {
  guint keyval;
  guint keycode;  // evdev
};

}  // namespace

int typeSentence(IBusInputContext* context, Received& received);
int panelActions(IBusInputContext* context, IBusPanelService* panel, Received& received);

int main(int argc, char** argv) {
  const bool asPanel = argc > 1 && std::string(argv[1]) == "panel";
  ibus_init();
  IBusBus* bus = ibus_bus_new();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ibus_bus_is_connected(bus)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::puts("no IBus daemon to connect to");
      return 2;
    }
    drain(std::chrono::milliseconds(200));
  }
  IBusPanelService* panel = nullptr;
  if (asPanel) {
    panel = ibus_panel_service_new(ibus_bus_get_connection(bus));
    ibus_bus_request_name(bus, IBUS_SERVICE_PANEL, 0);
    drain(std::chrono::milliseconds(200));
  }
  IBusInputContext* context = ibus_bus_create_input_context(bus, "brevanto-end-to-end");
  if (context == nullptr) {
    std::puts("no input context");
    return 1;
  }
  Received received;
  connect(context, "commit-text", onCommit, &received);
  connect(context, "update-preedit-text", onPreedit, &received);
  connect(context, "update-lookup-table", onLookupTable, &received);
  connect(context, "update-auxiliary-text", onAuxiliary, &received);
  connect(context, "register-properties", onRegisterProperties, &received);
  connect(context, "update-property", onUpdateProperty, &received);
  ibus_input_context_set_capabilities(context, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_AUXILIARY_TEXT |
                                                   IBUS_CAP_LOOKUP_TABLE | IBUS_CAP_FOCUS |
                                                   IBUS_CAP_SURROUNDING_TEXT | IBUS_CAP_PROPERTY);
  ibus_input_context_focus_in(context);
  // The engine process registers itself once its data is loaded.
  while (!engineRuns(context)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::puts("the engine brevanto never appeared on the bus");
      return 2;
    }
  }
  IBusText* around = ibus_text_new_from_string("今天");
  ibus_input_context_set_surrounding_text(context, around, 2, 2);
  drain();
  const int status = panel != nullptr ? panelActions(context, panel, received) : typeSentence(context, received);
  if (panel != nullptr) g_object_unref(panel);
  g_object_unref(context);
  g_object_unref(bus);
  return status;
}

void press(IBusInputContext* context, const Key& key) {
  ibus_input_context_process_key_event(context, key.keyval, key.keycode, 0);
  ibus_input_context_process_key_event(context, key.keyval, key.keycode, IBUS_RELEASE_MASK);
  drain(std::chrono::milliseconds(60));
}

int panelActions(IBusInputContext* context, IBusPanelService* panel, Received& received) {
  bool ok = received.modeLabel == "中";
  // A click on a row picks what that row shows, as the digit of its label
  // would: row 2, and row 4, which differs from the recommendation.
  for (const guint row : {2U, 4U}) {
    for (const Key& key : {Key{IBUS_KEY_n, 49}, Key{IBUS_KEY_i, 23}, Key{IBUS_KEY_h, 35}, Key{IBUS_KEY_c, 46}}) {
      press(context, key);
    }
    drain(std::chrono::milliseconds(200));
    const auto rows = received.rows;
    const std::size_t commits = received.commits.size();
    ibus_panel_service_candidate_clicked(panel, row, 1, 0);
    drainUntil([&] { return received.commits.size() > commits; });
    const std::string shown = rows.size() > row ? rows[row].first + rows[row].second : "(none)";
    const std::string committed = received.commits.size() == commits + 1 ? received.commits.back() : "(none)";
    std::printf("clicked row %u %s, committed %s\n", row, shown.c_str(), committed.c_str());
    ok = ok && rows.size() > row && committed == rows[row].second && (row != 4 || committed != rows[0].second);
  }

  // The page buttons turn the page of a key with many words.
  press(context, {IBUS_KEY_y, 21});
  press(context, {IBUS_KEY_i, 23});
  drain(std::chrono::milliseconds(200));
  const std::string first = received.auxiliary;
  const auto firstRows = received.rows;
  ibus_panel_service_page_down(panel);
  drainUntil([&] { return received.auxiliary != first; });
  const std::string second = received.auxiliary;
  const auto secondRows = received.rows;
  ibus_panel_service_page_up(panel);
  drainUntil([&] { return received.auxiliary != second; });
  std::printf("pages %s, %s, %s\n", first.c_str(), second.c_str(), received.auxiliary.c_str());
  ok = ok && first.rfind("1/", 0) == 0 && second.rfind("2/", 0) == 0 && secondRows != firstRows &&
       received.auxiliary == first && received.rows == firstRows;
  press(context, {IBUS_KEY_Escape, 1});

  // The menu: the back-end in use (none in this home) and the two items.
  std::string items;
  for (const std::string& item : received.menuItems) items += " | " + item;
  std::printf("menu %s%s\n", received.menuHeader.c_str(), items.c_str());
  ok = ok && received.menuHeader == "Brevanto · 不用模型" &&
       received.menuItems ==
           std::vector<std::string>{"现在不用模型，候选全部来自本机词库。", "设置…", "退出 Brevanto"};
  // The settings item starts the settings program (beside the engine in a
  // build; with no display here it ends at once): the engine goes on.
  ibus_input_context_property_activate(context, "BrevantoMenu.settings", PROP_STATE_UNCHECKED);
  drain(std::chrono::milliseconds(200));

  // The mode property toggles as the lone Shift does, and back.
  ibus_input_context_property_activate(context, "InputMode", PROP_STATE_UNCHECKED);
  drainUntil([&] { return received.modeLabel != "中"; });
  const std::string toggled = received.modeLabel;
  ibus_input_context_property_activate(context, "InputMode", PROP_STATE_UNCHECKED);
  drainUntil([&] { return received.modeLabel != toggled; });
  std::printf("mode %s, then %s\n", toggled.c_str(), received.modeLabel.c_str());
  ok = ok && toggled == "英" && received.modeLabel == "中";
  // The quit item ends the engine process (the script waits for it).
  ibus_input_context_property_activate(context, "BrevantoMenu.quit", PROP_STATE_UNCHECKED);
  drain(std::chrono::milliseconds(100));
  ibus_input_context_focus_out(context);
  drain(std::chrono::milliseconds(50));
  std::puts(ok ? "panel actions: ok" : "panel actions: FAILED");
  return ok ? 0 : 1;
}

int typeSentence(IBusInputContext* context, Received& received) {

  const std::vector<Key> keys = {
      {IBUS_KEY_n, 49},     {IBUS_KEY_i, 23}, {IBUS_KEY_h, 35}, {IBUS_KEY_c, 46},
      {IBUS_KEY_comma, 51}, {IBUS_KEY_w, 17}, {IBUS_KEY_o, 24}, {IBUS_KEY_d, 32},
      {IBUS_KEY_e, 18},     {IBUS_KEY_space, 57},
  };
  int consumed = 0;
  for (const Key& key : keys) {
    if (ibus_input_context_process_key_event(context, key.keyval, key.keycode, 0)) ++consumed;
    ibus_input_context_process_key_event(context, key.keyval, key.keycode, IBUS_RELEASE_MASK);
    drain(std::chrono::milliseconds(60));
  }
  drain(std::chrono::milliseconds(300));

  // A composition in progress when the focus leaves is kept, not committed
  // into the void, and comes back with the focus.
  press(context, {IBUS_KEY_w, 17});
  press(context, {IBUS_KEY_o, 24});
  ibus_input_context_focus_out(context);
  drain(std::chrono::milliseconds(200));
  received.lines.push_back("(focus out, focus in)");
  ibus_input_context_focus_in(context);
  drain(std::chrono::milliseconds(200));
  bool repainted = false;
  for (auto line = received.lines.rbegin(); line != received.lines.rend() && *line != "(focus out, focus in)"; ++line) {
    if (line->rfind("preedit wo ", 0) == 0) repainted = true;
  }
  press(context, {IBUS_KEY_space, 57});
  drain(std::chrono::milliseconds(300));
  ibus_input_context_focus_out(context);
  drain(std::chrono::milliseconds(50));

  for (const std::string& line : received.lines) std::puts(line.c_str());
  std::printf("consumed %d of %zu keys\n", consumed, keys.size());
  const bool ok = received.commits == (std::vector<std::string>{"你好，我的", "我"}) &&
                  received.visiblePreedits >= 12 && received.lookupTables >= 1 && repainted &&
                  consumed == static_cast<int>(keys.size());
  std::puts(ok ? "end-to-end: ok" : "end-to-end: FAILED");
  return ok ? 0 : 1;
}
