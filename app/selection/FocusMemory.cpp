#include "app/selection/FocusMemory.h"

#include <unistd.h>

#include <utility>

namespace brevanto {

FocusMemory::FocusMemory(std::shared_ptr<platform::AccessibilityDesktop> desktop, ProcessProbe focusedWindowProcess)
    : desktop_(std::move(desktop)), focusedWindowProcess_(std::move(focusedWindowProcess)) {
  queueTask_ = runtime::spawn([this] { queue_.run(); });
}

FocusMemory::~FocusMemory() {
  queue_.stop();
  queueTask_.join();
}

void FocusMemory::refresh() {
  if (!desktop_ || !focusedWindowProcess_ || searchWaiting_.exchange(true)) return;
  queue_.post([this] {
    searchWaiting_ = false;
    if (!desktop_->isAvailable()) return;
    // Holding the accessibility lock, a search must not wait on an
    // application longer than the readers do.
    desktop_->setMessagingTimeout(messagingTimeout);
    // Cheap, and nothing while the grab holds the keyboard: then the
    // element kept before stays.
    platform::AccessibleElementRef element = desktop_->focusedElementInActiveWindow();
    if (element) remember(std::move(element));
  });
}

void FocusMemory::remember(platform::AccessibleElementRef element) {
  if (!element) return;
  std::optional<std::int32_t> process = element->processId();
  // This process has no fields of its own to remember.
  if (!process || *process == static_cast<std::int32_t>(getpid())) return;
  std::lock_guard lock(mutex_);
  element_ = std::move(element);
  process_ = process;
}

platform::AccessibleElementRef FocusMemory::recall() {
  if (!focusedWindowProcess_) return nullptr;
  platform::AccessibleElementRef element;
  std::optional<std::int32_t> process;
  {
    std::lock_guard lock(mutex_);
    element = element_;
    process = process_;
  }
  if (!element || !process) return nullptr;
  if (focusedWindowProcess_() != process) return nullptr;
  return element;
}

}  // namespace brevanto
