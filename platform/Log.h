#pragma once

// Stand-in for unified logging: loggers named by subsystem and category,
// printf-style formats with the privacy and type annotations of the system
// log, and a process-wide sink.
//
// Formats: the usual printf conversions, optionally annotated between "%"
// and the conversion: "%{public}s" shows the text, a bare "%s" shows
// "<private>" (dynamic text is redacted unless marked public, as in the
// system log), "%{private}d" redacts a number, "%{bool}d" prints true/false.

#include <cstdarg>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

class FileSink : public LogSink {
 public:
  explicit FileSink(const std::filesystem::path& path, LogLevel minimum = LogLevel::debug);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  void write(const LogRecord& record) override;

 private:
  std::FILE* file_ = nullptr;
  LogLevel minimum_;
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

std::string formatLogMessage(const char* format, std::va_list args);
std::string formatLogMessage(const char* format, ...);

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  const std::string& subsystem() const noexcept { return subsystem_; }
  const std::string& category() const noexcept { return category_; }

  void debug(const char* format, ...) const;
  void info(const char* format, ...) const;
  // The system log's "default" level (os_log's notice).
  void notice(const char* format, ...) const;
  void error(const char* format, ...) const;
  void log(LogLevel level, const char* format, std::va_list args) const;

 private:
  std::string subsystem_;
  std::string category_;
};

}  // namespace brevanto::platform
