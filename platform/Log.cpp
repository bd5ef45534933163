/*
 * Turns a log call into one text line and hands it to the process-wide sink. Logger formats the
 * message, takes a shared reference to the current sink under the sink mutex, and writes after
 * releasing it, so replacing the sink meanwhile cannot destroy it under the writer. The stream and
 * file sinks drop records below their minimum, render the line, then lock their own mutex for
 * output; the file sink also rotates there. The first use of the slot builds the default sink from
 * the environment.
 */
#include "platform/Log.h"

#include "platform/DurableFile.h"
#include "platform/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace brevanto::platform {

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::defaultLevel: return "default";
    case LogLevel::error: return "error";
  }
  return "default";
}

namespace {

std::string renderLine(const LogRecord& r) {
  char stamp[32];
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line(stamp, n);
  char millis[24];
  // Integer division drops the rest and the padding keeps three digits: 7,250,000 ns prints as
  // ".007".
  std::snprintf(millis, sizeof millis, ".%03ld", ts.tv_nsec / 1000000);
  line += millis;
  line += ' ';
  line += logLevelName(r.level);
  line += " [";
  line += r.subsystem;
  line += ':';
  line += r.category;
  line += "] ";
  line += r.message;
  line += '\n';
  return line;
}

// An unset or unrecognised value gives the default level; the match is case-sensitive.
LogLevel levelFromEnvironment() {
  const char* value = std::getenv("BREVANTO_LOG_LEVEL");
  if (value == nullptr) return LogLevel::defaultLevel;
  const std::string_view v(value);
  if (v == "debug") return LogLevel::debug;
  if (v == "info") return LogLevel::info;
  if (v == "error") return LogLevel::error;
  return LogLevel::defaultLevel;
}

std::shared_ptr<LogSink> makeDefaultSink() {
  if (const char* file = std::getenv("BREVANTO_LOG_FILE"); file != nullptr && *file != '\0') {
    try {
      return std::make_shared<FileSink>(file, levelFromEnvironment());
    } catch (const std::exception&) {
      // Fall back to stderr: logging must never stop the process.
    }
  }
  return std::make_shared<StreamSink>(levelFromEnvironment());
}

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

// Callers hold sinkMutex() while they use the returned reference, since it is the slot itself and
// not a copy.
std::shared_ptr<LogSink>& sinkSlot() {
  static std::shared_ptr<LogSink> sink = makeDefaultSink();
  return sink;
}

}  // namespace

StreamSink::StreamSink(LogLevel minimum) : minimum_(minimum) {}

void StreamSink::write(const LogRecord& record) {
  if (record.level < minimum_) return;
  const std::string line = renderLine(record);
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

// The log holds what the user typed near an error: it is the owner's alone,
// whatever the umask, and an older file readable by others is narrowed.
std::FILE* openPrivateLog(const std::filesystem::path& path) {
  // The mode counts only when this call creates the file, so an existing one needs the check
  // below.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat info {};
  // Only a regular file is narrowed, so a device or pipe named as the log keeps its mode. For
  // 0644, the masked bits are 044 and the file becomes 0600.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) ::fchmod(fd, 0600);
  std::FILE* file = ::fdopen(fd, "a");
  // A failed fdopen leaves the descriptor with us, so it must be closed here.
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

FileSink::FileSink(const std::filesystem::path& path, LogLevel minimum, std::uintmax_t maxBytes)
    : path_(path), file_(openPrivateLog(path)), minimum_(minimum), maxBytes_(maxBytes) {
  if (file_ == nullptr) throw std::runtime_error("cannot open log file " + path.string());
  struct stat info {};
  // Appending continues an earlier log, so its existing bytes count towards the limit.
  if (::fstat(::fileno(file_), &info) == 0) size_ = static_cast<std::uintmax_t>(info.st_size);
}

FileSink::~FileSink() {
  if (file_ != nullptr) std::fclose(file_);
}

void FileSink::rotateFor(std::size_t incoming) {
  // With a limit of 100 and 90 bytes present, 10 more fit and 11 rotate. An empty file takes even
  // an oversized line, as rotating would gain nothing.
  if (size_ + incoming <= maxBytes_ || size_ == 0) return;
  struct stat current {}, named {};
  // Device and inode tell whether the path still names our open file. If another process has
  // rotated it, renaming again would push its new file over the older log.
  const bool stillNamed = ::fstat(::fileno(file_), &current) == 0 && ::stat(path_.c_str(), &named) == 0 &&
                          current.st_dev == named.st_dev && current.st_ino == named.st_ino;
  if (stillNamed) {
    std::filesystem::path older = path_;
    older += ".1";
    // A failed rename leaves the file where it is; it is cut short below.
    if (::rename(path_.c_str(), older.c_str()) != 0) static_cast<void>(::truncate(path_.c_str(), 0));
  }
  std::FILE* fresh = openPrivateLog(path_);
  // Logging must never stop the process: without a new file it goes on
  // writing where it was.
  if (fresh == nullptr) return;
  std::fclose(file_);
  file_ = fresh;
  struct stat info {};
  // The size is read back rather than set to zero, because another process may already have
  // written to the reopened file.
  size_ = ::fstat(::fileno(file_), &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
}

void FileSink::write(const LogRecord& record) {
  if (record.level < minimum_) return;
  const std::string line = renderLine(record);
  std::lock_guard lock(mutex_);
  rotateFor(line.size());
  std::fwrite(line.data(), 1, line.size(), file_);
  // Flushing each line puts it in the file at once, where other writers' appends can follow it.
  std::fflush(file_);
  size_ += line.size();
}

void CaptureSink::write(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<LogRecord> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CaptureSink::messages(std::string_view category) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (category.empty() || r.category == category) out.push_back(r.message);
  }
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

std::shared_ptr<LogSink> logSink() {
  std::lock_guard lock(sinkMutex());
  return sinkSlot();
}

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(sinkMutex());
  auto previous = std::move(sinkSlot());
  // A null sink brings back the default, built anew from the current environment.
  sinkSlot() = sink ? std::move(sink) : makeDefaultSink();
  return previous;
}

ScopedLogCapture::ScopedLogCapture() : capture_(std::make_shared<CaptureSink>()) {
  previous_ = setLogSink(capture_);
}

// Nested captures must end in reverse order, or an outer one's sink could be reinstated.
ScopedLogCapture::~ScopedLogCapture() { setLogSink(previous_); }

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(LogLevel level, const char* format, std::span<const LogArgument> arguments) const {
  LogRecord record{subsystem_, category_, level, formatLogArguments(format, arguments)};
  logSink()->write(record);
}

bool sendLogsToAppDataFile(std::string_view name) {
  if (const char* file = std::getenv("BREVANTO_LOG_FILE"); file != nullptr && *file != '\0') return true;
  try {
    const std::filesystem::path folder = appDataDirectory();
    // A non-zero error code converts to true, so this branch is the failure.
    if (ensurePrivateDirectory(folder)) return false;
    setLogSink(std::make_shared<FileSink>(folder / name, levelFromEnvironment()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace brevanto::platform
