#pragma once

// An IBus input context for controller tests: records what the engine
// writes as lines ("commit 你好", "preedit ni'hc cursor=5 underline=0-5",
// "preedit hidden") and answers with settable values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ibus/IBusClientContext.h"

namespace brevanto::testing {

class FakeIBusContext final : public IBusClientContext {
 public:
  explicit FakeIBusContext(std::string path) : path_(std::move(path)) {}

  std::string objectPath() override { return path_; }
  std::optional<std::string> clientName() override { return name; }
  bool isBridged() override { return bridged; }
  void commitText(std::string_view text) override {
    lines.push_back("commit " + std::string(text));
  }
  void updatePreeditText(std::string_view text, const Underline& underline, std::int64_t cursor,
                         bool visible) override {
    if (!visible) {
      lines.push_back("preedit hidden");
      return;
    }
    lines.push_back("preedit " + std::string(text) + " cursor=" + std::to_string(cursor) +
                    " underline=" + std::to_string(underline.start) + "-" +
                    std::to_string(underline.end));
  }
  Rect cursorLocation() override { return caret; }
  std::optional<SurroundingText> surroundingText() override { return surrounding; }
  void deleteSurroundingText(std::int64_t offset, std::int64_t count) override {
    lines.push_back("delete " + std::to_string(offset) + " " + std::to_string(count));
  }

  // The compositor's one context names the window it now serves.
  void setPath(std::string path) { path_ = std::move(path); }

  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }

  std::optional<std::string> name = std::string("gtk3-im:gedit");
  bool bridged = false;
  Rect caret{120, 300, 1, 18};
  std::optional<SurroundingText> surrounding;
  std::vector<std::string> lines;

 private:
  std::string path_;
};

}  // namespace brevanto::testing
