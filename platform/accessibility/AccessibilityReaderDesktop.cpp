/*
 * Accessibility queries are carried out in a child process, reached over a socket pair with one
 * length-prefixed frame for a request and one for its answer. A desktop or RemoteElement method
 * packs its arguments and passes them to Channel::call(), which starts the child if needed and
 * kills it when the exchange fails or runs out of time. In the child, serve() runs a main loop in
 * which onRequest() hands frames to Reader::answer(), and that calls AtspiDesktop. Elements stay
 * in the child and cross as numeric handles, valid for one generation of the child. The channel's
 * mutex guards its state and keeps requests one at a time.
 */
#include "platform/accessibility/AccessibilityReaderDesktop.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/accessibility/AtspiDesktop.h"

extern char** environ;

namespace brevanto::platform {
namespace {

// The position in this list is the byte sent on the wire, focused being 2 for example. Inserting
// or moving an entry renumbers the ones after it, so both processes must be built with the same
// list.
enum class Op : std::uint8_t {
  isAvailable,
  setTimeout,
  focused,
  findByRole,
  windowOf,
  identity,
  processId,
  role,
  roleDescription,
  name,
  description,
  text,
  characterCount,
  textInRange,
  selectedRange,
  selectedText,
  setSelectedText,
  frame,
  boundsForRange,
  parent,
  children,
  subrole,
  isValueSettable,
  isFocused,
  activeWindows,
};

using Handle = std::uint64_t;

// A request or an answer: fixed-width little-endian numbers and
// length-prefixed strings.
class FrameWriter {
 public:
  void u8(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  // Lowest byte first: 0x0102 is written as 02, 01 and six zero bytes.
  void u64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
  void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
  // Sends the bit pattern, so the value arrives exactly as it was, with no rounding through text.
  void f64(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    u64(bits);
  }
  // The length takes eight bytes, so "ab" takes ten in all. Zero bytes inside the text are kept.
  void string(std::string_view value) {
    u64(value.size());
    bytes_.append(value);
  }
  // A presence byte comes first, which keeps an absent string (one byte) apart from an empty one
  // (nine bytes).
  void optString(const std::optional<std::string>& value) {
    u8(value.has_value());
    if (value) string(*value);
  }
  void optI64(const std::optional<std::int64_t>& value) {
    u8(value.has_value());
    if (value) i64(*value);
  }
  // One byte when absent, otherwise 33: the presence byte and four doubles, in the order optRect()
  // of the reader takes them.
  void optRect(const std::optional<ScreenRect>& rect) {
    u8(rect.has_value());
    if (!rect) return;
    f64(rect->x);
    f64(rect->y);
    f64(rect->width);
    f64(rect->height);
  }
  const std::string& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

// Reads what FrameWriter wrote; every read past the end fails the frame.
class FrameReader {
 public:
  // Keeps a view, not a copy: the bytes must outlive the reader.
  explicit FrameReader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  // True when no read has failed and no bytes are left over. Callers test it after the last field
  // to accept or refuse the frame as a whole.
  bool atEnd() const { return ok_ && at_ == bytes_.size(); }
  // Gives 0 on failure, as the other number reads do, so a caller can read several fields and
  // check once at the end.
  std::uint8_t u8() {
    if (!take(1)) return 0;
    return static_cast<std::uint8_t>(bytes_[at_ - 1]);
  }
  std::uint64_t u64() {
    if (!take(8)) return 0;
    std::uint64_t value = 0;
    // The unsigned cast keeps a byte such as 0x80 from being sign-extended into the higher bits.
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ - 8 + i])} << (8 * i);
    return value;
  }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  double f64() {
    const std::uint64_t bits = u64();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::string string() {
    const std::uint64_t length = u64();
    // Compares with what is left rather than adding to at_, so a huge length cannot wrap round and
    // pass the test.
    if (!ok_ || length > bytes_.size() - at_) {
      ok_ = false;
      return {};
    }
    std::string out(bytes_.substr(at_, length));
    at_ += length;
    return out;
  }
  // A frame that has run out also gives nullopt here; ok() or atEnd() tells that apart from a
  // value sent as absent.
  std::optional<std::string> optString() {
    if (u8() == 0) return std::nullopt;
    return string();
  }
  std::optional<std::int64_t> optI64() {
    if (u8() == 0) return std::nullopt;
    return i64();
  }
  std::optional<ScreenRect> optRect() {
    if (u8() == 0) return std::nullopt;
    ScreenRect rect;
    rect.x = f64();
    rect.y = f64();
    rect.width = f64();
    rect.height = f64();
    return rect;
  }

 private:
  // Moves at_ past the bytes first, which is why u8() and u64() index backwards from it. After one
  // failure ok_ stays false and later reads fail too.
  bool take(std::size_t count) {
    if (!ok_ || count > bytes_.size() - at_) {
      ok_ = false;
      return false;
    }
    at_ += count;
    return true;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

using Deadline = std::chrono::steady_clock::time_point;

// Waits for `events` on `fd` until `deadline`; false when it passed or the
// descriptor failed.
bool waitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    // Worked out again on each pass, so interruptions by signals do not lengthen the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    // The cast above drops fractions: with 1.9 ms left the count is 1, and polling for 2 avoids
    // waking before the deadline.
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // A hang-up or error without the wanted event counts as failure. Data still waiting after a
    // hang-up sets POLLIN and can be read.
    return (entry.revents & events) != 0;
  }
}

// Sends the whole buffer, over several calls if need be. Without a deadline it skips the poll and
// blocks in send().
bool sendAll(int fd, const char* data, std::size_t size, std::optional<Deadline> deadline) {
  while (size > 0) {
    if (deadline && !waitFor(fd, POLLOUT, *deadline)) return false;
    // With MSG_NOSIGNAL a peer that has gone gives an error here instead of a SIGPIPE that would
    // end this process.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// False also when the peer closes partway; the buffer may then be partly filled and must not be
// used.
bool receiveAll(int fd, char* data, std::size_t size, std::optional<Deadline> deadline) {
  while (size > 0) {
    if (deadline && !waitFor(fd, POLLIN, *deadline)) return false;
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool sendFrame(int fd, const std::string& payload, std::optional<Deadline> deadline) {
  // Refused before a byte is written, so the peer is not left with a length that no payload
  // follows.
  if (payload.size() > AccessibilityReaderDesktop::maxFrameBytes) return false;
  FrameWriter length;
  length.u64(payload.size());
  return sendAll(fd, length.bytes().data(), length.size(), deadline) &&
         sendAll(fd, payload.data(), payload.size(), deadline);
}

std::optional<std::string> receiveFrame(int fd, std::optional<Deadline> deadline) {
  char lengthBytes[8];
  if (!receiveAll(fd, lengthBytes, sizeof lengthBytes, deadline)) return std::nullopt;
  FrameReader lengthReader(std::string_view(lengthBytes, sizeof lengthBytes));
  const std::uint64_t length = lengthReader.u64();
  // Checked before the allocation, so a wrong length cannot ask for a huge buffer.
  if (length > AccessibilityReaderDesktop::maxFrameBytes) return std::nullopt;
  std::string payload(length, '\0');
  if (!receiveAll(fd, payload.data(), payload.size(), deadline)) return std::nullopt;
  // A frame of length 0 gives an empty string, not nullopt. The answer to setTimeout is such a
  // frame.
  return payload;
}

}  // namespace

// The connection to the reader: one request at a time. A failed request
// kills the reader; the handles it gave out die with its generation.
struct AccessibilityReaderDesktop::Channel {
  explicit Channel(Command readerCommand) : command(std::move(readerCommand)) {}
  // Takes no lock: the last shared owner is letting go, so no other thread can be using the
  // channel.
  ~Channel() { stopLocked(); }

  // The answer to `request`, or none (the reader is then gone).
  std::optional<std::string> call(Op op, const FrameWriter& arguments, std::uint64_t* generationOut = nullptr) {
    // Held from the start of the child to the end of the answer. Frames carry no request number,
    // so an answer belongs to a request just because no other can come between.
    std::lock_guard lock(mutex);
    if (!runningLocked()) return std::nullopt;
    FrameWriter request;
    // Handles dropped since the last call go ahead of the operation, so releasing an element costs
    // no exchange of its own. The list can be cleared before sending, because a failed send ends
    // the child and its handles with it.
    request.u64(released.size());
    for (const Handle handle : released) request.u64(handle);
    released.clear();
    request.u8(static_cast<std::uint8_t>(op));
    const std::string payload = request.bytes() + arguments.bytes();
    // One limit covers sending and receiving together. It is set after the lock is taken and the
    // child started, so neither wait counts against it.
    const Deadline deadline = std::chrono::steady_clock::now() + callDeadline;
    std::optional<std::string> answer;
    if (sendFrame(fd, payload, deadline)) answer = receiveFrame(fd, deadline);
    if (!answer) {
      // The child might still answer later, and that answer would be taken for the next request's.
      // Ending it rules this out.
      stopLocked();
      return std::nullopt;
    }
    // Set on success only. Callers start from 0, which matches no child, since the first has
    // generation 1.
    if (generationOut != nullptr) *generationOut = generation;
    return answer;
  }

  // Only queues the handle for the next call(). One from an earlier child is dropped, because a
  // new child numbers from 1 again and the same number could there name a live element. Waits for
  // a call in progress, and must not run with the mutex held.
  void release(std::uint64_t ofGeneration, Handle handle) {
    std::lock_guard lock(mutex);
    if (ofGeneration == generation && pid > 0) released.push_back(handle);
  }

  // The caller holds the mutex. A positive pid means started and not yet stopped; a child that
  // died by itself is noticed when the next exchange fails.
  bool runningLocked() {
    if (pid > 0) return true;
    const auto now = std::chrono::steady_clock::now();
    // At most one start is tried per second, successful or not. In between, calls return at once
    // with no answer, so a child that keeps failing is not spawned in a tight loop.
    if (lastStart && now - *lastStart < std::chrono::seconds(1)) return false;
    // Counts attempts after the first, failed ones included.
    if (lastStart) ++restarts;
    lastStart = now;
    return startLocked();
  }

  // The caller holds the mutex and has no child running. The child's end is closed here whether or
  // not the spawn worked: with a copy left open in this process, the death of the child would not
  // show as end of stream.
  bool startLocked() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order added: the child's end must be copied to readerFd before the
    // higher descriptors are closed. The copy does not inherit close-on-exec, so it survives into
    // the new program.
    posix_spawn_file_actions_adddup2(&actions, ends[1], readerFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, readerFd + 1);
    const std::string ownPid = "BREVANTO_READER_OWNER=" + std::to_string(getpid());
    std::vector<std::string> environment{ownPid};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      // An inherited owner entry is left out, so the child finds just the one naming this process.
      // 22 is the length of the prefix with its equals sign.
      if (std::strncmp(*entry, "BREVANTO_READER_OWNER=", 22) != 0) environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    // Pointers are taken once the vector is complete: growing it could move the strings and leave
    // earlier pointers dangling.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Copies, because argv wants writable characters and command is const.
    std::string program = command.program;
    std::string argument = command.argument;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int status = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (status != 0) {
      ::close(ends[0]);
      return false;
    }
    pid = child;
    fd = ends[0];
    // Moves on with each successful start, which makes the elements of earlier children invalid
    // without having to find them.
    ++generation;
    return true;
  }

  // The caller holds the mutex, except in the destructor. Does nothing when no child runs, so it
  // may be called repeatedly. SIGKILL cannot be caught or ignored, so the blocking waitpid() that
  // follows ends and leaves no zombie.
  void stopLocked() {
    if (pid <= 0) return;
    ::close(fd);
    fd = -1;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    released.clear();
    // The next child asks the bus for itself.
    availability.reset();
  }

  const Command command;
  std::mutex mutex;
  // -1 when no child runs; set and cleared together with fd.
  pid_t pid = -1;
  int fd = -1;
  std::uint64_t generation = 0;
  std::int64_t restarts = 0;
  std::optional<std::chrono::steady_clock::time_point> lastStart;
  // Filled by release() and emptied by the next call() or by a stop.
  std::vector<Handle> released;
  // What this reader said of the bus.
  std::optional<bool> availability;
  std::optional<double> messagingTimeout;
};

namespace {

using Channel = AccessibilityReaderDesktop::Channel;

class RemoteElement;

// Declared ahead because parent() and children() use it, while its definition needs the complete
// RemoteElement.
AccessibleElementRef elementOf(const std::shared_ptr<Channel>& channel, const std::optional<std::string>& answer,
                               std::uint64_t generation);
// A counted list of handles; none at all when the answer is malformed.
std::vector<AccessibleElementRef> elementsOf(const std::shared_ptr<Channel>& channel,
                                             const std::optional<std::string>& answer, std::uint64_t generation);

// Stands in for an element held by the child, and caches none of its properties: a getter is a
// fresh request. Once that child is gone the getters give absent or empty results, even if a new
// child is running.
class RemoteElement final : public AccessibleElement {
 public:
  RemoteElement(std::shared_ptr<Channel> channel, std::uint64_t generation, Handle handle)
      : channel_(std::move(channel)), generation_(generation), handle_(handle) {}
  ~RemoteElement() override { channel_->release(generation_, handle_); }
  // A copy would release the same handle twice, leaving the surviving one with a handle the child
  // has dropped.
  RemoteElement(const RemoteElement&) = delete;
  RemoteElement& operator=(const RemoteElement&) = delete;

  std::string identity() override { return ask(Op::identity).value_or(std::string()); }
  std::optional<std::int32_t> processId() override {
    std::optional<std::int64_t> pid = askNumber(Op::processId);
    if (!pid) return std::nullopt;
    return static_cast<std::int32_t>(*pid);
  }
  std::optional<std::string> role() override { return ask(Op::role); }
  std::optional<std::string> roleDescription() override { return ask(Op::roleDescription); }
  std::optional<std::string> name() override { return ask(Op::name); }
  std::optional<std::string> description() override { return ask(Op::description); }
  std::optional<std::string> subrole() override { return ask(Op::subrole); }
  std::optional<bool> isValueSettable() override { return askFlag(Op::isValueSettable); }
  std::optional<bool> isFocused() override { return askFlag(Op::isFocused); }
  std::optional<std::string> text() override { return ask(Op::text); }
  std::optional<std::int64_t> characterCount() override { return askNumber(Op::characterCount); }
  // The fields after the handle must be in the order the matching case of Reader::elementAnswer()
  // reads them.
  std::optional<std::string> textInRange(TextRange range) override {
    FrameWriter arguments = withHandle();
    arguments.i64(range.location);
    arguments.i64(range.length);
    return readOptString(callValid(Op::textInRange, arguments));
  }
  std::optional<TextRange> selectedRange() override {
    const std::optional<std::string> answer = callValid(Op::selectedRange, withHandle());
    if (!answer) return std::nullopt;
    FrameReader reader(*answer);
    if (reader.u8() == 0) return std::nullopt;
    // Braces evaluate from left to right, so the location is read before the length; as arguments
    // of a function call the order would not be fixed.
    TextRange range{reader.i64(), reader.i64()};
    if (!reader.atEnd()) return std::nullopt;
    return range;
  }
  std::optional<std::string> selectedText() override { return ask(Op::selectedText); }
  // False covers both a refusal and a missing answer. It does not prove the text unchanged: the
  // time may run out after the child has made the change.
  bool setSelectedText(std::string_view replacement) override {
    FrameWriter arguments = withHandle();
    arguments.string(replacement);
    const std::optional<std::string> answer = callValid(Op::setSelectedText, arguments);
    if (!answer) return false;
    FrameReader reader(*answer);
    // The byte must be read before atEnd() is asked, so the order of the operands matters.
    return reader.u8() != 0 && reader.atEnd();
  }
  std::optional<ScreenRect> frame() override { return readRect(callValid(Op::frame, withHandle())); }
  std::optional<ScreenRect> boundsForRange(TextRange range) override {
    FrameWriter arguments = withHandle();
    arguments.i64(range.location);
    arguments.i64(range.length);
    return readRect(callValid(Op::boundsForRange, arguments));
  }
  AccessibleElementRef parent() override {
    std::uint64_t generation = 0;
    std::optional<std::string> answer = callValid(Op::parent, withHandle(), &generation);
    return elementOf(channel_, answer, generation);
  }
  std::vector<AccessibleElementRef> children() override {
    std::uint64_t generation = 0;
    const std::optional<std::string> answer = callValid(Op::children, withHandle(), &generation);
    return elementsOf(channel_, answer, generation);
  }

  // 0 stands for no element, since the child numbers from 1.
  Handle handleIn(std::uint64_t generation) const { return generation == generation_ ? handle_ : 0; }
  const std::shared_ptr<Channel>& channel() const { return channel_; }
  std::uint64_t generation() const { return generation_; }

 private:
  // The handle comes first because Reader::answer() reads it before passing the rest to
  // elementAnswer().
  FrameWriter withHandle() const {
    FrameWriter arguments;
    arguments.u64(handle_);
    return arguments;
  }

  // Asks only the reader that handed this element out.
  std::optional<std::string> callValid(Op op, const FrameWriter& arguments, std::uint64_t* generationOut = nullptr) {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(channel_->mutex);
      // Without this test, call() could start a new child just to ask about a handle it cannot
      // know. The lock is let go before call(), which takes it itself, so the generation has to be
      // compared again afterwards.
      if (channel_->generation != generation_ || channel_->pid <= 0) return std::nullopt;
    }
    std::optional<std::string> answer = channel_->call(op, arguments, &generation);
    // A reader started in between knows nothing of this handle; its answer
    // would be about some other element.
    if (!answer || generation != generation_) return std::nullopt;
    if (generationOut != nullptr) *generationOut = generation;
    return answer;
  }

  static std::optional<std::string> readOptString(const std::optional<std::string>& answer) {
    if (!answer) return std::nullopt;
    FrameReader reader(*answer);
    std::optional<std::string> value = reader.optString();
    // Leftover or missing bytes make the whole answer count as absent.
    if (!reader.atEnd()) return std::nullopt;
    return value;
  }

  static std::optional<ScreenRect> readRect(const std::optional<std::string>& answer) {
    if (!answer) return std::nullopt;
    FrameReader reader(*answer);
    std::optional<ScreenRect> rect = reader.optRect();
    if (!reader.atEnd()) return std::nullopt;
    return rect;
  }

  std::optional<std::string> ask(Op op) { return readOptString(callValid(op, withHandle())); }

  // Flags travel as optional numbers, so unknown stays distinct from false.
  std::optional<bool> askFlag(Op op) {
    const std::optional<std::int64_t> value = askNumber(op);
    if (!value) return std::nullopt;
    return *value != 0;
  }

  std::optional<std::int64_t> askNumber(Op op) {
    const std::optional<std::string> answer = callValid(op, withHandle());
    if (!answer) return std::nullopt;
    FrameReader reader(*answer);
    std::optional<std::int64_t> value = reader.optI64();
    if (!reader.atEnd()) return std::nullopt;
    return value;
  }

  std::shared_ptr<Channel> channel_;
  std::uint64_t generation_;
  Handle handle_;
};

// Null when there is no answer, when it is not exactly one number, or when the handle is 0. The
// new element takes over the duty to release the handle.
AccessibleElementRef elementOf(const std::shared_ptr<Channel>& channel, const std::optional<std::string>& answer,
                               std::uint64_t generation) {
  if (!answer) return nullptr;
  FrameReader reader(*answer);
  const Handle handle = reader.u64();
  if (!reader.atEnd() || handle == 0) return nullptr;
  return std::make_shared<RemoteElement>(channel, generation, handle);
}

// Must not run with the channel's mutex held: discarding elements calls release(), which locks it.
std::vector<AccessibleElementRef> elementsOf(const std::shared_ptr<Channel>& channel,
                                             const std::optional<std::string>& answer, std::uint64_t generation) {
  std::vector<AccessibleElementRef> out;
  if (!answer) return out;
  FrameReader reader(*answer);
  const std::uint64_t count = reader.u64();
  // Testing ok() ends the loop at the first missing handle, however large the count claims to be.
  // Zero handles are skipped.
  for (std::uint64_t i = 0; reader.ok() && i < count; ++i) {
    const Handle handle = reader.u64();
    if (reader.ok() && handle != 0) out.push_back(std::make_shared<RemoteElement>(channel, generation, handle));
  }
  // Drops what was collected from a malformed list; the destructors queue those handles for
  // release.
  if (!reader.atEnd()) out.clear();
  return out;
}

}  // namespace

AccessibilityReaderDesktop::AccessibilityReaderDesktop(Command command)
    : channel_(std::make_shared<Channel>(std::move(command))) {}

// Elements may outlive the desktop and keep the channel alive, so the child is stopped here rather
// than when the last of them goes. With no child running, their later requests return nothing.
AccessibilityReaderDesktop::~AccessibilityReaderDesktop() {
  std::lock_guard lock(channel_->mutex);
  channel_->stopLocked();
}

bool AccessibilityReaderDesktop::isAvailable() {
  {
    std::lock_guard lock(channel_->mutex);
    // The answer is remembered for the life of one child. The lock ends with this block because
    // call() takes it again.
    if (channel_->pid > 0 && channel_->availability) return *channel_->availability;
  }
  std::uint64_t generation = 0;
  const std::optional<std::string> answer = channel_->call(Op::isAvailable, FrameWriter(), &generation);
  if (!answer) return false;
  FrameReader reader(*answer);
  const bool available = reader.u8() != 0 && reader.atEnd();
  std::lock_guard lock(channel_->mutex);
  // The lock was free since the answer came. If another thread has had the child replaced
  // meanwhile, the answer is not stored for the new one.
  if (channel_->generation == generation) channel_->availability = available;
  return available;
}

void AccessibilityReaderDesktop::setMessagingTimeout(double seconds) {
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->pid > 0 && channel_->messagingTimeout == seconds) return;
  }
  FrameWriter arguments;
  arguments.f64(seconds);
  std::uint64_t generation = 0;
  // The answer carries no data; that it came at all is the acknowledgement.
  if (!channel_->call(Op::setTimeout, arguments, &generation)) return;
  std::lock_guard lock(channel_->mutex);
  if (channel_->generation == generation) channel_->messagingTimeout = seconds;
}

AccessibleElementRef AccessibilityReaderDesktop::focusedElement() {
  std::uint64_t generation = 0;
  const std::optional<std::string> answer = channel_->call(Op::focused, FrameWriter(), &generation);
  return elementOf(channel_, answer, generation);
}

std::vector<AccessibleElementRef> AccessibilityReaderDesktop::activeWindows() {
  std::uint64_t generation = 0;
  const std::optional<std::string> answer = channel_->call(Op::activeWindows, FrameWriter(), &generation);
  return elementsOf(channel_, answer, generation);
}

AccessibleElementRef AccessibilityReaderDesktop::windowOf(const AccessibleElementRef& element) {
  const auto* remote = dynamic_cast<const RemoteElement*>(element.get());
  // An element of another class or another channel has a handle, if it has one at all, that means
  // nothing to this child, so the base class deals with it.
  if (remote == nullptr || remote->channel() != channel_) return AccessibilityDesktop::windowOf(element);
  FrameWriter arguments;
  arguments.u64(remote->handleIn(remote->generation()));
  std::uint64_t generation = 0;
  const std::optional<std::string> answer = channel_->call(Op::windowOf, arguments, &generation);
  // Also true after a failed call, which leaves 0 here. An answer from a newer child is thrown
  // away, since there the handle could name a different element.
  if (generation != remote->generation()) return nullptr;
  return elementOf(channel_, answer, generation);
}

AccessibleElementRef AccessibilityReaderDesktop::findByRole(std::int32_t pid, std::string_view role) {
  // Process id, then role: the order in which Reader::answer() reads them.
  FrameWriter arguments;
  arguments.i64(pid);
  arguments.string(role);
  std::uint64_t generation = 0;
  const std::optional<std::string> answer = channel_->call(Op::findByRole, arguments, &generation);
  return elementOf(channel_, answer, generation);
}

std::int64_t AccessibilityReaderDesktop::restarts() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->restarts;
}

// 0 when no child is running. The number may be out of date as soon as the lock is released.
std::int32_t AccessibilityReaderDesktop::readerProcess() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->pid > 0 ? static_cast<std::int32_t>(channel_->pid) : 0;
}

// ---- The reader process ----

namespace {

// The child's side: owns the real elements and turns one request frame into one answer frame. It
// has no lock, as it is used from the main loop's thread alone.
struct Reader {
  explicit Reader(std::int32_t ownerPid) : desktop(ownerPid) {}
  

  AtspiDesktop desktop;
  // Holding the reference keeps an element alive until its handle arrives in a release list or the
  // child ends.
  std::unordered_map<Handle, AccessibleElementRef> elements;
  // Starts at 1 because 0 means no element, and only goes up, so a released number is not given to
  // another element.
  Handle next = 1;
  GMainLoop* loop = nullptr;

  // The same element kept twice gets two handles, released independently.
  Handle keep(AccessibleElementRef element) {
    if (!element) return 0;
    const Handle handle = next++;
    elements.emplace(handle, std::move(element));
    return handle;
  }

  // An unknown handle gives null, which elementAnswer() turns into an absent answer rather than an
  // error.
  AccessibleElementRef find(Handle handle) {
    const auto found = elements.find(handle);
    return found == elements.end() ? nullptr : found->second;
  }

  // The answer to one request, or none for a malformed one.
  std::optional<std::string> answer(FrameReader& request) {
    const std::uint64_t releasedCount = request.u64();
    // Releases are carried out before the operation. Testing ok() stops the loop if the count is
    // larger than the frame.
    for (std::uint64_t i = 0; request.ok() && i < releasedCount; ++i) elements.erase(request.u64());
    const auto op = static_cast<Op>(request.u8());
    if (!request.ok()) return std::nullopt;
    FrameWriter out;
    switch (op) {
      case Op::isAvailable:
        out.u8(desktop.isAvailable());
        break;
      case Op::setTimeout:
        desktop.setMessagingTimeout(request.f64());
        break;
      case Op::focused:
        out.u64(keep(desktop.focusedElement()));
        break;
      case Op::activeWindows: {
        // Collected first because the count goes ahead of the handles. A null window takes its
        // place as 0 and is skipped on the other side.
        std::vector<Handle> handles;
        for (AccessibleElementRef& window : desktop.activeWindows()) handles.push_back(keep(std::move(window)));
        out.u64(handles.size());
        for (const Handle handle : handles) out.u64(handle);
        break;
      }
      case Op::findByRole: {
        const auto pid = static_cast<std::int32_t>(request.i64());
        const std::string role = request.string();
        out.u64(keep(desktop.findByRole(pid, role)));
        break;
      }
      // The remaining operations act on an element and begin with its handle. An operation byte
      // outside the list ends here too and finds no matching case below.
      default: {
        const AccessibleElementRef element = find(request.u64());
        if (!request.ok()) return std::nullopt;
        elementAnswer(op, element, request, out);
      }
    }
    // Extra bytes mean the two sides disagree on the layout. The operation has already run by
    // then, but its answer is withheld and onRequest() ends the loop.
    if (!request.atEnd()) return std::nullopt;
    return out.bytes();
  }

  void elementAnswer(Op op, const AccessibleElementRef& element, FrameReader& request, FrameWriter& out) {
    // The callback runs only when there is an element, so the cases below may dereference it
    // without a test of their own.
    const auto optString = [&](auto read) { out.optString(element ? read() : std::nullopt); };
    switch (op) {
      case Op::windowOf:
        out.u64(element ? keep(desktop.windowOf(element)) : 0);
        break;
      case Op::identity:
        // identity() returns a plain string; it is wrapped so that a missing element can be told
        // apart from one that answered.
        out.optString(element ? std::optional<std::string>(element->identity()) : std::nullopt);
        break;
      case Op::processId: {
        const std::optional<std::int32_t> pid = element ? element->processId() : std::nullopt;
        out.optI64(pid ? std::optional<std::int64_t>(*pid) : std::nullopt);
        break;
      }
      case Op::role:
        optString([&] { return element->role(); });
        break;
      case Op::roleDescription:
        optString([&] { return element->roleDescription(); });
        break;
      case Op::name:
        optString([&] { return element->name(); });
        break;
      case Op::description:
        optString([&] { return element->description(); });
        break;
      case Op::text:
        optString([&] { return element->text(); });
        break;
      case Op::subrole:
        optString([&] { return element->subrole(); });
        break;
      case Op::isValueSettable:
      case Op::isFocused: {
        const std::optional<bool> flag =
            !element ? std::nullopt : op == Op::isFocused ? element->isFocused() : element->isValueSettable();
        // Sent as the number 1 or 0, which askFlag() turns back into a Boolean.
        out.optI64(flag ? std::optional<std::int64_t>(*flag ? 1 : 0) : std::nullopt);
        break;
      }
      case Op::selectedText:
        optString([&] { return element->selectedText(); });
        break;
      case Op::characterCount:
        out.optI64(element ? element->characterCount() : std::nullopt);
        break;
      case Op::textInRange: {
        const TextRange range{request.i64(), request.i64()};
        // ok() is tested because numbers missing from a short request read as 0 and would
        // otherwise be taken for a real range.
        out.optString(element && request.ok() ? element->textInRange(range) : std::nullopt);
        break;
      }
      case Op::selectedRange: {
        const std::optional<TextRange> range = element ? element->selectedRange() : std::nullopt;
        out.u8(range.has_value());
        if (range) {
          out.i64(range->location);
          out.i64(range->length);
        }
        break;
      }
      case Op::setSelectedText: {
        const std::string replacement = request.string();
        // The order matters: a truncated request yields an empty string, and it must be refused
        // before it can replace the selection.
        out.u8(element && request.ok() && element->setSelectedText(replacement));
        break;
      }
      case Op::frame:
        out.optRect(element ? element->frame() : std::nullopt);
        break;
      case Op::boundsForRange: {
        const TextRange range{request.i64(), request.i64()};
        out.optRect(element && request.ok() ? element->boundsForRange(range) : std::nullopt);
        break;
      }
      case Op::parent:
        out.u64(element ? keep(element->parent()) : 0);
        break;
      case Op::children: {
        std::vector<Handle> handles;
        if (element) {
          for (AccessibleElementRef& child : element->children()) handles.push_back(keep(std::move(child)));
        }
        out.u64(handles.size());
        for (const Handle handle : handles) out.u64(handle);
        break;
      }
      default:
        break;
    }
    // An answer too long for one frame reads as absent on the other side
    // (the frame is refused there); keep the connection by answering
    // "absent" here instead.
    if (out.size() > maxFrameBytes - 64) {
      // Starting afresh discards what was written. A single 0 byte reads as absent for optional
      // values; for a list of children it is too short to be a count, so the list comes out empty.
      out = FrameWriter();
      out.u8(0);
    }
  }

  static constexpr std::size_t maxFrameBytes = AccessibilityReaderDesktop::maxFrameBytes;
};

// Handles one request per wake-up, and waits without a limit until the whole frame is there. When
// the other process closes its end or dies, receiveFrame() returns nothing and the loop quits, so
// the child does not outlive its owner's connection.
gboolean onRequest(gint fd, GIOCondition, gpointer data) {
  auto* reader = static_cast<Reader*>(data);
  const std::optional<std::string> request = receiveFrame(fd, std::nullopt);
  std::optional<std::string> answer;
  if (request) {
    FrameReader frame(*request);
    answer = reader->answer(frame);
  }
  // After a malformed request the two sides may no longer agree, so the child ends instead of
  // replying. The owner sees the closed socket as a failed call and can start another child.
  if (!answer || !sendFrame(fd, *answer, std::nullopt)) {
    g_main_loop_quit(reader->loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

// The main routine of the child. Expects the socket on readerFd, where startLocked() puts it, and
// blocks until the loop quits; the result is 0 whatever ended it.
int AccessibilityReaderDesktop::serve() {
  // This thread runs the default main context, which holds every connection
  // libatspi opens, and makes every call into libatspi: the one thread that
  // touches it in this process.
  const char* owner = g_getenv("BREVANTO_READER_OWNER");
  // The owner's process id comes from the environment entry set by startLocked(); without it, the
  // parent process is taken as the owner.
  const std::int32_t ownerPid = owner != nullptr ? static_cast<std::int32_t>(std::atoi(owner)) : getppid();
  ::signal(SIGPIPE, SIG_IGN);
  Reader reader(ownerPid);
  reader.loop = g_main_loop_new(nullptr, FALSE);
  // Hang-ups and errors are watched as well as input, so the loop also wakes when the owner goes
  // away without sending anything. The Reader is passed by address and must stay in place while
  // the loop runs.
  g_unix_fd_add(readerFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onRequest, &reader);
  g_main_loop_run(reader.loop);
  reader.elements.clear();
  g_main_loop_unref(reader.loop);
  return 0;
}

}  // namespace brevanto::platform
