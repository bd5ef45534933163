#include "platform/Log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// Conversions are rebuilt one at a time from the caller's format.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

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

std::shared_ptr<LogSink>& sinkSlot() {
  static std::shared_ptr<LogSink> sink = makeDefaultSink();
  return sink;
}

struct Annotations {
  bool isPublic = false;
  bool isPrivate = false;
  bool isBool = false;
};

Annotations parseAnnotations(std::string_view list) {
  Annotations a;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t end = list.find(',', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view token = list.substr(pos, end - pos);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (token == "public") a.isPublic = true;
    if (token == "private" || token == "sensitive") a.isPrivate = true;
    if (token == "bool" || token == "BOOL") a.isBool = true;
    pos = end + 1;
  }
  return a;
}

void appendFormatted(std::string& out, const char* spec, auto value) {
  char buffer[128];
  const int n = std::snprintf(buffer, sizeof buffer, spec, value);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof buffer) {
    out.append(buffer, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec, value);
  big.resize(static_cast<std::size_t>(n));
  out += big;
}

}  // namespace

StreamSink::StreamSink(LogLevel minimum) : minimum_(minimum) {}

void StreamSink::write(const LogRecord& record) {
  if (record.level < minimum_) return;
  const std::string line = renderLine(record);
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

FileSink::FileSink(const std::filesystem::path& path, LogLevel minimum)
    : file_(std::fopen(path.c_str(), "a")), minimum_(minimum) {
  if (file_ == nullptr) throw std::runtime_error("cannot open log file " + path.string());
}

FileSink::~FileSink() {
  if (file_ != nullptr) std::fclose(file_);
}

void FileSink::write(const LogRecord& record) {
  if (record.level < minimum_) return;
  const std::string line = renderLine(record);
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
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
  sinkSlot() = sink ? std::move(sink) : makeDefaultSink();
  return previous;
}

ScopedLogCapture::ScopedLogCapture() : capture_(std::make_shared<CaptureSink>()) {
  previous_ = setLogSink(capture_);
}

ScopedLogCapture::~ScopedLogCapture() { setLogSink(previous_); }

std::string formatLogMessage(const char* format, std::va_list args) {
  std::string out;
  if (format == nullptr) return out;
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    ++p;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    Annotations annotations;
    if (*p == '{') {
      const char* close = std::strchr(p, '}');
      if (close == nullptr) {
        out += p - 1;  // malformed: keep the rest as it is
        break;
      }
      annotations = parseAnnotations(std::string_view(p + 1, static_cast<std::size_t>(close - p - 1)));
      p = close + 1;
    }
    std::string spec = "%";
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) spec += *p++;
    if (*p == '*') {
      spec += std::to_string(va_arg(args, int));
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') spec += *p++;
    }
    if (*p == '.') {
      spec += *p++;
      if (*p == '*') {
        spec += std::to_string(va_arg(args, int));
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') spec += *p++;
      }
    }
    std::string length;
    while (*p != '\0' && std::strchr("hljztLq", *p) != nullptr) length += *p++;
    if (length == "q") length = "ll";
    const char conversion = *p;
    if (conversion == '\0') break;
    ++p;
    switch (conversion) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': {
        const bool isSigned = conversion == 'd' || conversion == 'i';
        std::uint64_t bits;
        std::int64_t signedValue;
        if (length == "ll" || length == "j") {
          signedValue = va_arg(args, long long);
        } else if (length == "l") {
          signedValue = va_arg(args, long);
        } else if (length == "z" || length == "t") {
          signedValue = static_cast<std::int64_t>(va_arg(args, std::size_t));
        } else {
          signedValue = va_arg(args, int);
          if (length == "h") signedValue = isSigned ? static_cast<short>(signedValue) : static_cast<unsigned short>(signedValue);
          if (length == "hh") signedValue = isSigned ? static_cast<signed char>(signedValue) : static_cast<unsigned char>(signedValue);
          if (!isSigned && length.empty()) signedValue = static_cast<unsigned int>(signedValue);
        }
        bits = static_cast<std::uint64_t>(signedValue);
        if (annotations.isPrivate) {
          out += "<private>";
        } else if (annotations.isBool) {
          out += bits != 0 ? "true" : "false";
        } else {
          const std::string full = spec + "ll" + conversion;
          if (conversion == 'c') {
            appendFormatted(out, (spec + 'c').c_str(), static_cast<int>(signedValue));
          } else if (isSigned) {
            appendFormatted(out, full.c_str(), static_cast<long long>(signedValue));
          } else {
            appendFormatted(out, full.c_str(), static_cast<unsigned long long>(bits));
          }
        }
        break;
      }
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
        const bool isLong = length == "L";
        const long double value =
            isLong ? va_arg(args, long double) : static_cast<long double>(va_arg(args, double));
        if (annotations.isPrivate) {
          out += "<private>";
        } else {
          appendFormatted(out, (spec + 'L' + conversion).c_str(), value);
        }
        break;
      }
      case 's': case '@': {
        const char* text = va_arg(args, const char*);
        if (!annotations.isPublic) {
          out += "<private>";
        } else {
          appendFormatted(out, (spec + 's').c_str(), text != nullptr ? text : "(null)");
        }
        break;
      }
      case 'p': {
        const void* pointer = va_arg(args, const void*);
        appendFormatted(out, (spec + 'p').c_str(), pointer);
        break;
      }
      default:
        // Unknown conversion: show it literally, consume nothing.
        out += spec;
        out += length;
        out += conversion;
        break;
    }
  }
  return out;
}

std::string formatLogMessage(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string out = formatLogMessage(format, args);
  va_end(args);
  return out;
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(LogLevel level, const char* format, std::va_list args) const {
  LogRecord record{subsystem_, category_, level, formatLogMessage(format, args)};
  logSink()->write(record);
}

#define BREVANTO_LOGGER_LEVEL(name, level)           \
  void Logger::name(const char* format, ...) const { \
    std::va_list args;                               \
    va_start(args, format);                          \
    log(level, format, args);                        \
    va_end(args);                                    \
  }

BREVANTO_LOGGER_LEVEL(debug, LogLevel::debug)
BREVANTO_LOGGER_LEVEL(info, LogLevel::info)
BREVANTO_LOGGER_LEVEL(notice, LogLevel::defaultLevel)
BREVANTO_LOGGER_LEVEL(error, LogLevel::error)

#undef BREVANTO_LOGGER_LEVEL

}  // namespace brevanto::platform
