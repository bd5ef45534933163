#pragma once

// The selection polish as the IBus engine hosts it: the badge in the
// auxiliary text of the focused input context, and the paste fallback over
// the X11 session (CLIPBOARD and XTest) when there is one.

#include <memory>

#include "app/ibus/IBusCandidateRenderer.h"
#include "app/selection/PasteChannel.h"
#include "app/selection/SelectionPolishService.h"
#include "platform/x11/X11Session.h"

namespace brevanto {

class IBusSelectionBadge final : public SelectionBadge {
 public:
  explicit IBusSelectionBadge(IBusCandidateRenderer& renderer) : renderer_(renderer) {}
  void show(const std::string& text, const Rect&) override { renderer_.showMessage(text, std::nullopt); }
  void flash(const std::string& text, const Rect&, std::chrono::milliseconds duration) override {
    renderer_.showMessage(text, duration);
  }

 private:
  IBusCandidateRenderer& renderer_;
};

class X11PasteChannel final : public PasteChannel {
 public:
  // Null without an X server.
  static std::shared_ptr<X11PasteChannel> make();

  std::optional<Snapshot> snapshotClipboard() override { return Snapshot{clipboard_->text()}; }
  bool setClipboardText(std::string_view text) override { return clipboard_->own(std::string(text)); }
  std::int64_t clipboardChangeCount() override { return clipboard_->changeCount(); }
  void restoreClipboard(const Snapshot& snapshot) override { clipboard_->own(snapshot.text); }
  bool postPasteShortcut() override { return clipboard_->postPaste(); }

  explicit X11PasteChannel(std::unique_ptr<platform::X11Clipboard> clipboard) : clipboard_(std::move(clipboard)) {}

 private:
  std::unique_ptr<platform::X11Clipboard> clipboard_;
};

// The X11 root-window grab behind GlobalHotKey.
class X11HotKeyGrabber final : public HotKeyGrabber {
 public:
  explicit X11HotKeyGrabber(std::unique_ptr<platform::X11KeyGrab> grab) : grab_(std::move(grab)) {}
  bool grab(std::uint32_t identifier, std::uint32_t keysym, std::uint32_t modifiers) override {
    return grab_->grab(identifier, keysym, modifiers);
  }
  void ungrab(std::uint32_t identifier) override { grab_->ungrab(identifier); }
  platform::X11KeyGrab& keys() noexcept { return *grab_; }

 private:
  std::unique_ptr<platform::X11KeyGrab> grab_;
};

}  // namespace brevanto
