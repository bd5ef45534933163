/*
 * Turns speech-generation records into text and measures the process's memory. The output and
 * statistics records each build a multi-line report from their own fields through the number
 * formatters below, and the error type composes its what() text once, at construction. Nothing
 * here is shared or cached: each call works from the record it is given, and the memory figure is
 * read afresh from the Linux proc file system.
 */
#include "llm/asr/model/STTRecords.h"

#include <charconv>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace brevanto::llm {

namespace {

// "%.<digits>f" of the value.
std::string formatted(int digits, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
  return buffer;
}

// to_chars writes the fewest digits that read back as the same double and adds no terminator, so
// the string is built from the pointer range. 2.50 comes out as "2.5".
std::string shortest(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string describe(STTError::Kind kind, const std::string& message) {
  switch (kind) {
    case STTError::Kind::modelNotInitialized: return "Model not initialized: " + message;
    case STTError::Kind::generationFailed: return "Generation failed: " + message;
    case STTError::Kind::invalidInput: return "Invalid input: " + message;
    case STTError::Kind::audioProcessingFailed: return "Audio processing failed: " + message;
  }
  return message;
}

}  // namespace

std::string STTOutput::description() const {
  std::string out = "STTOutput:\n";
  out += "  text: " + text + "\n";
  if (language) out += "  language: " + *language + "\n";
  out += "  prompt_tokens: " + std::to_string(promptTokens) + "\n";
  out += "  generation_tokens: " + std::to_string(generationTokens) + "\n";
  out += "  total_tokens: " + std::to_string(totalTokens) + "\n";
  out += "  prompt_tps: " + formatted(2, promptTps) + "\n";
  out += "  generation_tps: " + formatted(2, generationTps) + "\n";
  out += "  total_time: " + formatted(2, totalTime) + "s\n";
  out += "  peak_memory_usage: " + formatted(2, peakMemoryUsage) + " GB";
  return out;
}

std::string STTGenerationInfo::summary() const {
  // The floor keeps the division finite when prefill took no measurable time: 120 tokens in 0 s
  // print as 120000.00 tokens/s, while the time beside it still shows the raw 0.000s.
  const double prefill = std::max(prefillTime, 0.001);
  return "Prompt:     " + std::to_string(promptTokenCount) + " tokens, " +
         formatted(2, static_cast<double>(promptTokenCount) / prefill) + " tokens/s, " +
         formatted(3, prefillTime) + "s\n" + "Generation: " + std::to_string(generationTokenCount) +
         " tokens, " + formatted(2, tokensPerSecond) + " tokens/s, " + formatted(3, generateTime) +
         "s\n" + "Peak Memory Usage: " + shortest(peakMemoryUsage) + " GB";
}

// The base class is initialised first, so describe() reads the message before the last initialiser
// moves it away.
STTError::STTError(Kind kind, std::string message)
    : std::runtime_error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

double peakMemoryGigabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      // Skips the six characters of "VmHWM:"; strtod passes over the padding and stops at the
      // unit. The kernel's kB is 1024 bytes, while the result is in decimal gigabytes: 2000000 kB
      // gives 2.048.
      const double kilobytes = std::strtod(line.c_str() + 6, nullptr);
      return kilobytes * 1024.0 / 1e9;
    }
  }
  return 0.0;
}

}  // namespace brevanto::llm
