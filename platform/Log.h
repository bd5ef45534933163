#pragma once

// Stand-in for unified logging: loggers named by subsystem and category,
// printf-style formats with the privacy and type annotations of the system
// log, and a process-wide sink.
//
// Formats: the usual printf conversions, optionally annotated between "%"
// and the conversion: "%{public}s" shows the text, a bare "%s" shows
// "<private>" (dynamic text is redacted unless marked public, as in the
// system log), "%{private}d" redacts a number, "%{bool}d" prints true/false.
// Every format is checked against its arguments when the call compiles; see
// platform/LogFormat.h for what each conversion takes.

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LogFormat.h"

namespace brevanto::platform {

enum class LogLevel { debug = 0, info = 1, defaultLevel = 2, error = 3 };

std::string_view logLevelName(LogLevel level);

struct LogRecord {
  std::string subsystem;
  std::string category;
  LogLevel level = LogLevel::defaultLevel;
  std::string message;

  bool operator==(const LogRecord&) const = default;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
};

// Compact lines: "<time> <level> [<subsystem>:<category>] <message>".
class StreamSink : public LogSink {
 public:
  explicit StreamSink(LogLevel minimum = LogLevel::defaultLevel);
  void write(const LogRecord& record) override;

 private:
  LogLevel minimum_;
  std::mutex mutex_;
};

// Appends to a file of at most `maxBytes`: a line that would take it past
// that renames it to the same name + ".1" (replacing the older one) and
// starts the file afresh, so a log and its predecessor hold at most twice
// `maxBytes`. Another process writing the same file (the supervisor and the
// engine share "engine.log") may have moved it already: then the file is
// only opened again.
class FileSink : public LogSink {
 public:
  static constexpr std::uintmax_t defaultMaxBytes = 1024 * 1024;

  explicit FileSink(const std::filesystem::path& path, LogLevel minimum = LogLevel::debug,
                    std::uintmax_t maxBytes = defaultMaxBytes);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  void write(const LogRecord& record) override;

 private:
  // Under mutex_: makes room for `incoming` more bytes.
  void rotateFor(std::size_t incoming);

  const std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  LogLevel minimum_;
  const std::uintmax_t maxBytes_;
  std::uintmax_t size_ = 0;
  std::mutex mutex_;
};

// Keeps every record in memory, for tests that assert exact log lines.
class CaptureSink : public LogSink {
 public:
  void write(const LogRecord& record) override;
  std::vector<LogRecord> records() const;
  // Messages only, optionally of one category.
  std::vector<std::string> messages(std::string_view category = {}) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// The process-wide sink; the default writes level "default" and above to
// stderr ($BREVANTO_LOG_LEVEL=debug|info|default|error changes the minimum,
// $BREVANTO_LOG_FILE sends everything to a file instead).
std::shared_ptr<LogSink> logSink();
// Replaces the sink and returns the previous one.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);

// Sends every record at the $BREVANTO_LOG_LEVEL minimum to `name` in the
// app's data folder (the folder 0700, the file 0600), unless
// $BREVANTO_LOG_FILE names a file, which the default sink writes to
// already. False, the sink left as it was, when the file cannot be opened.
bool sendLogsToAppDataFile(std::string_view name);

// Installs a CaptureSink for the lifetime of the object and restores the
// previous sink afterwards.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  CaptureSink& sink() { return *capture_; }
  std::vector<std::string> messages(std::string_view category = {}) const {
    return capture_->messages(category);
  }

 private:
  std::shared_ptr<CaptureSink> capture_;
  std::shared_ptr<LogSink> previous_;
};

template <typename... Args>
std::string formatLogMessage(LogFormat<Args...> format, const Args&... args) {
  const std::array<LogArgument, sizeof...(Args)> arguments{LogArgument(args)...};
  return formatLogArguments(format.text(), arguments);
}

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  const std::string& subsystem() const noexcept { return subsystem_; }
  const std::string& category() const noexcept { return category_; }

  template <typename... Args>
  void debug(LogFormat<Args...> format, const Args&... args) const {
    write(LogLevel::debug, format, args...);
  }
  template <typename... Args>
  void info(LogFormat<Args...> format, const Args&... args) const {
    write(LogLevel::info, format, args...);
  }
  // The system log's "default" level (os_log's notice).
  template <typename... Args>
  void notice(LogFormat<Args...> format, const Args&... args) const {
    write(LogLevel::defaultLevel, format, args...);
  }
  template <typename... Args>
  void error(LogFormat<Args...> format, const Args&... args) const {
    write(LogLevel::error, format, args...);
  }
  // A format already checked, over its arguments.
  void log(LogLevel level, const char* format, std::span<const LogArgument> arguments) const;

 private:
  template <typename... Args>
  void write(LogLevel level, LogFormat<Args...> format, const Args&... args) const {
    const std::array<LogArgument, sizeof...(Args)> arguments{LogArgument(args)...};
    log(level, format.text(), arguments);
  }

  std::string subsystem_;
  std::string category_;
};

}  // namespace brevanto::platform
