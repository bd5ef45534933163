// The client side of the IBus end-to-end test with a model back-end: the
// engine runs over a loopback endpoint whose toy model mends 在聊 into 再聊.
// Types the Xiaohe keys of 我跟你在聊了, waits for the corrected row (✦ and
// the endpoint's sentence) in the lookup table and picks it with its digit;
// then runs the command given as its argument (which makes another endpoint
// active while the engine runs), types the same keys again and expects the
// new endpoint's answer instead: that one refuses every request, so no ✦ row
// comes and Space commits the engine's own sentence. Prints what the context
// received; exits 0 when both commits are as expected, 1 otherwise, 2 when
// the engine never came.

#include <ibus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "IBusClientLoop.h"

namespace {

struct Row {
  std::string label;
  std::string text;
};

struct Received {
  std::vector<std::string> lines;
  std::vector<std::string> commits;
  std::vector<Row> rows;  // the last lookup table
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

void onLookupTable(IBusInputContext*, IBusLookupTable* table, gboolean visible, gpointer data) {
  auto* received = static_cast<Received*>(data);
  received->rows.clear();
  std::string line;
  const guint count = ibus_lookup_table_get_number_of_candidates(table);
  for (guint i = 0; i < count && i < 6; ++i) {
    Row row{textOf(ibus_lookup_table_get_label(table, i)), textOf(ibus_lookup_table_get_candidate(table, i))};
    line += (i > 0 ? "|" : "") + row.label + row.text;
    received->rows.push_back(std::move(row));
  }
  received->lines.push_back("lookup " + line + " visible=" + (visible ? "1" : "0"));
}

using brevanto::e2e::connect;
using brevanto::e2e::drain;
using brevanto::e2e::engineRuns;

struct Key {
  guint keyval;
  guint keycode;  // evdev
};

// wo gf ni zd ln le: 我跟你在聊了 in the engine's reading.
const std::vector<Key> kSentence = {
    {IBUS_KEY_w, 17}, {IBUS_KEY_o, 24}, {IBUS_KEY_g, 34}, {IBUS_KEY_f, 33}, {IBUS_KEY_n, 49}, {IBUS_KEY_i, 23},
    {IBUS_KEY_z, 44}, {IBUS_KEY_d, 32}, {IBUS_KEY_l, 38}, {IBUS_KEY_n, 49}, {IBUS_KEY_l, 38}, {IBUS_KEY_e, 18},
};

void press(IBusInputContext* context, const Key& key) {
  ibus_input_context_process_key_event(context, key.keyval, key.keycode, 0);
  ibus_input_context_process_key_event(context, key.keyval, key.keycode, IBUS_RELEASE_MASK);
  drain(std::chrono::milliseconds(60));
}

// The row whose text is `text`, once it shows (within `patience`).
std::optional<Row> waitForRow(Received& received, const std::string& text, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const Row& row : received.rows) {
      if (row.text == text) return row;
    }
    drain(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// The digit key of a row label ("1", "2.", …).
std::optional<Key> digitKey(const std::string& label) {
  if (label.empty() || label[0] < '0' || label[0] > '9') return std::nullopt;
  const int digit = label[0] - '0';
  return Key{static_cast<guint>(IBUS_KEY_0 + digit), static_cast<guint>(digit == 0 ? 11 : digit + 1)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::puts("usage: brevanto-ibus-model-end-to-end-client COMMAND");
    return 2;
  }
  ibus_init();
  IBusBus* bus = ibus_bus_new();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ibus_bus_is_connected(bus)) {
    if (std::chrono::steady_clock::now() > deadline) return 2;
    drain(std::chrono::milliseconds(200));
  }
  IBusInputContext* context = ibus_bus_create_input_context(bus, "brevanto-model-end-to-end");
  if (context == nullptr) return 1;
  Received received;
  connect(context, "commit-text", onCommit, &received);
  connect(context, "update-lookup-table", onLookupTable, &received);
  ibus_input_context_set_capabilities(context, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_AUXILIARY_TEXT |
                                                   IBUS_CAP_LOOKUP_TABLE | IBUS_CAP_FOCUS);
  ibus_input_context_focus_in(context);
  while (!engineRuns(context)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::puts("the engine brevanto never appeared on the bus");
      return 2;
    }
  }

  // The endpoint's sentence is a model row, marked as such; its digit
  // commits it.
  for (const Key& key : kSentence) press(context, key);
  const std::optional<Row> corrected = waitForRow(received, "✦ 我跟你再聊了", std::chrono::seconds(15));
  bool pickedOk = false;
  if (corrected) {
    if (const std::optional<Key> key = digitKey(corrected->label)) press(context, *key);
    drain(std::chrono::milliseconds(300));
    pickedOk = received.commits == std::vector<std::string>{"我跟你再聊了"};
  } else {
    received.lines.push_back("(no corrected row)");
  }

  // Another endpoint becomes active while the engine runs.
  received.lines.push_back(std::string("(running: ") + argv[1] + ")");
  const int status = std::system(argv[1]);
  received.lines.push_back("(command status " + std::to_string(status) + ")");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  drain();
  for (const Key& key : kSentence) press(context, key);
  // Long enough for the new endpoint's (refused) answer.
  const std::optional<Row> stale = waitForRow(received, "✦ 我跟你再聊了", std::chrono::seconds(3));
  press(context, {IBUS_KEY_space, 57});
  drain(std::chrono::milliseconds(300));
  ibus_input_context_focus_out(context);
  drain(std::chrono::milliseconds(50));

  for (const std::string& line : received.lines) std::puts(line.c_str());
  const bool ok = pickedOk && status == 0 && !stale &&
                  received.commits == (std::vector<std::string>{"我跟你再聊了", "我跟你在聊了"});
  std::puts(ok ? "model end-to-end: ok" : "model end-to-end: FAILED");
  g_object_unref(context);
  g_object_unref(bus);
  return ok ? 0 : 1;
}
