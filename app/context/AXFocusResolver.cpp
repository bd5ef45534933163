#include "app/context/AXFocusResolver.h"

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "app/context/AXContextReader.h"
#include "core/context/WindowContextComposer.h"
#include "core/diagnostics/BrevantoLog.h"
#include "platform/Text.h"

namespace brevanto {
namespace {

SecureFieldGuard::Markers markersOf(platform::AccessibleElement& element,
                                    const std::optional<std::string>& role) {
  // In this order: each is a call to the other application.
  std::optional<std::string> roleDescription = element.roleDescription();
  std::optional<std::string> title = element.name();
  std::optional<std::string> description = element.description();
  return SecureFieldGuard::Markers(role, std::nullopt, std::move(roleDescription), std::move(title),
                                   std::move(description));
}

std::optional<std::string> axRoleOf(platform::AccessibleElement& element) {
  const std::optional<std::string> role = element.role();
  if (!role) return std::nullopt;
  return AXContextReader::axRole(*role);
}

std::optional<RoundedFrame> roundedFrameOf(platform::AccessibleElement& element) {
  const std::optional<platform::ScreenRect> frame = element.frame();
  if (!frame) return std::nullopt;
  // Absent for a value out of range or not finite.
  return RoundedFrame::fromRect(Rect{frame->x, frame->y, frame->width, frame->height});
}

}  // namespace

AXFocusResolver::AXFocusResolver(std::shared_ptr<platform::AccessibilityDesktop> desktop, Options options)
    : desktop_(std::move(desktop)),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : runtime::SteadyClock::shared()),
      ownPid_(options_.ownPid.value_or(static_cast<std::int32_t>(getpid()))),
      queue_(clock_) {
  queueTask_ = runtime::spawn([this] {
    queueThread_ = std::this_thread::get_id();
    queue_.run();
  });
}

AXFocusResolver::~AXFocusResolver() {
  queue_.stop();
  queueTask_.join();
}

std::optional<std::string> AXFocusResolver::processName(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string folder = "/proc/" + std::to_string(pid);
  std::ifstream comm(folder + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name.empty()) return std::nullopt;
  // The kernel keeps 15 bytes of the name ("gnome-terminal-server" reads
  // "gnome-terminal-"); the executable's file name completes a cut one. A
  // script keeps its own short name, not its interpreter's.
  constexpr std::size_t kKeptBytes = 15;
  if (name.size() == kKeptBytes) {
    std::error_code error;
    const std::string executable = std::filesystem::read_symlink(folder + "/exe", error).filename().string();
    if (!error && executable.size() > name.size() && executable.starts_with(name)) return executable;
  }
  return name;
}

std::optional<std::string> AXFocusResolver::applicationOf(std::int32_t pid) const {
  return options_.applicationOf ? options_.applicationOf(pid) : processName(pid);
}

platform::AccessibleElementRef AXFocusResolver::copyFocusedElement() {
  if (!desktop_) return nullptr;
  desktop_->setMessagingTimeout(options_.messagingTimeout);
  platform::AccessibleElementRef element = desktop_->focusedElement();
  if (!element) return nullptr;
  // An unreadable process identifier keeps the element.
  if (element->processId() == std::optional<std::int32_t>(ownPid_)) return nullptr;
  return element;
}

std::optional<AXFocusResolver::FocusedElement> AXFocusResolver::focusedElement() {
  FocusedElement focused;
  focused.element = copyFocusedElement();
  if (!focused.element) return std::nullopt;
  focused.pid = focused.element->processId().value_or(0);
  if (focused.pid > 0) focused.bundleId = applicationOf(focused.pid);
  focused.role = axRoleOf(*focused.element);
  return focused;
}

std::optional<FocusedField> AXFocusResolver::readOnQueue(std::int64_t maxChars) {
  std::optional<FocusedElement> focused = focusedElement();
  if (!focused) return std::nullopt;
  const platform::AccessibleElementRef& element = focused->element;
  const std::int32_t pid = focused->pid;
  const std::optional<std::string>& bundleId = focused->bundleId;
  const std::optional<std::string>& role = focused->role;
  const std::optional<RoundedFrame> frame = roundedFrameOf(*element);
  SecureFieldGuard::Markers markers = markersOf(*element, role);
  RichContext caret = AXContextReader::caretContext(*element, maxChars, 0);
  return FocusedField{FieldSignature(bundleId.value_or(std::string()),
                                     pid > 0 ? std::optional<std::int32_t>(pid) : std::nullopt, role,
                                     std::nullopt, frame),
                      std::move(caret.before), std::move(markers)};
}

template <class T>
std::optional<T> AXFocusResolver::askOnQueue(const char* what, std::function<std::optional<T>()> read) {
  // Until the queue's thread has entered its loop, the loop counts its
  // creator as its thread: ask for the queue's own thread instead.
  if (std::this_thread::get_id() == queueThread_.load()) return read();
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    bool ready = false;
    std::optional<T> value;
  };
  auto pending = std::make_shared<Pending>();
  queue_.post([pending, read = std::move(read)] {
    std::optional<T> value = read();
    std::lock_guard lock(pending->mutex);
    pending->value = std::move(value);
    pending->ready = true;
    pending->done.notify_all();
  });
  std::unique_lock lock(pending->mutex);
  // Real time: the caller is the main thread, whatever clock the cache uses.
  if (!pending->done.wait_for(lock, options_.readDeadline, [&] { return pending->ready; })) {
    BrevantoLog::session().info("%{public}s read took longer than %ld ms, given up", what,
                                static_cast<long>(options_.readDeadline.count()));
    return std::nullopt;
  }
  return std::move(pending->value);
}

std::optional<FocusedField> AXFocusResolver::readFocusedField(std::int64_t maxChars) {
  return askOnQueue<FocusedField>("focused field", [this, maxChars] { return readOnQueue(maxChars); });
}

void AXFocusResolver::readActiveWindows(std::function<void(std::vector<ActiveWindow>)> reply) {
  queue_.post([this, reply = std::move(reply)] { reply(activeWindowsOnQueue()); });
}

std::vector<AXFocusResolver::ActiveWindow> AXFocusResolver::activeWindowsOnQueue() {
  std::vector<ActiveWindow> out;
  if (!desktop_) return out;
  desktop_->setMessagingTimeout(options_.messagingTimeout);
  for (const platform::AccessibleElementRef& window : desktop_->activeWindows()) {
    const std::int32_t pid = window->processId().value_or(0);
    if (pid <= 0 || pid == ownPid_) continue;
    std::optional<std::string> application = applicationOf(pid);
    if (application) out.push_back(ActiveWindow{std::move(*application), pid, window->identity()});
  }
  return out;
}

void AXFocusResolver::readCaretContext(std::int64_t maxBefore, std::int64_t maxAfter, std::int64_t windowBudget,
                                       IsAllowed isAllowed, Reply reply) {
  queue_.post([this, maxBefore, maxAfter, windowBudget, isAllowed = std::move(isAllowed),
               reply = std::move(reply)] {
    reply(readCaretOnQueue(maxBefore, maxAfter, windowBudget, isAllowed));
  });
}

std::optional<RichContext> AXFocusResolver::readCaretOnQueue(std::int64_t maxBefore, std::int64_t maxAfter,
                                                             std::int64_t windowBudget,
                                                             const IsAllowed& isAllowed) {
  std::optional<FocusedElement> focused = focusedElement();
  if (!focused) return std::nullopt;
  const platform::AccessibleElementRef& element = focused->element;
  const std::int32_t pid = focused->pid;
  const FocusedFieldIdentity identity{focused->bundleId, markersOf(*element, focused->role)};
  if (!isAllowed || !isAllowed(identity)) return std::nullopt;

  RichContext caret = AXContextReader::caretContext(*element, maxBefore, maxAfter);
  if (windowBudget <= 0 || static_cast<std::int64_t>(platform::graphemeCount(caret.before)) >= windowBudget) {
    return caret;
  }
  const platform::AccessibleElementRef window = desktop_->windowOf(element);
  const std::string windowKey = window ? window->identity() : std::string();
  const runtime::Clock::Instant now = clock_.now();
  if (windowCache_ && windowCache_->pid == pid && windowCache_->window == windowKey &&
      now - windowCache_->at < windowCacheLifetime) {
    caret.surrounding = windowCache_->text;
    return caret;
  }
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> chunks =
      AXContextReader::surroundingChunks(element, walkNodeCap, clock_, now + walkDeadline, windowBudget);
  std::string text = WindowContextComposer::compose(chunks, windowBudget);
  windowCache_ = WindowCache{pid, windowKey, text, clock_.now()};
  BrevantoLog::session().debug("windowContext nodes=%ld chars=%ld ms=%ld", static_cast<long>(chunks.size()),
                               static_cast<long>(platform::graphemeCount(text)),
                               static_cast<long>(BrevantoLog::milliseconds(std::chrono::steady_clock::now() - started)));
  caret.surrounding = std::move(text);
  return caret;
}

}  // namespace brevanto
