/*
 * Renders a printf-style log format over type-erased arguments at run time. Plain text is copied
 * through, and each "%" goes to parseConversion, whose pieces are reassembled into a
 * one-conversion spec for snprintf without the annotation or the written length. Arguments are
 * taken strictly left to right, width first, then precision, then the value, the order in which
 * checkFormat matched them to the format at compile time.
 */
#include "platform/LogFormat.h"

#include <cstdint>
#include <cstdio>
#include <string>

// Conversions are rebuilt one at a time from the caller's format.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace brevanto::platform {

namespace {

// Tries the stack buffer first. snprintf returns the length without the NUL, so 127 characters
// still fit and 128 take the heap path. A negative result, an encoding error, leaves out
// unchanged.
void appendFormatted(std::string& out, const char* spec, auto value) {
  char buffer[128];
  const int n = std::snprintf(buffer, sizeof buffer, spec, value);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof buffer) {
    out.append(buffer, static_cast<std::size_t>(n));
    return;
  }
  // The extra byte is for the NUL that snprintf writes: n = 200 allocates 201 bytes, and the
  // resize cuts the string back to 200.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec, value);
  big.resize(static_cast<std::size_t>(n));
  out += big;
}

}  // namespace

std::string formatLogArguments(const char* format, std::span<const LogArgument> arguments) {
  std::string out;
  if (format == nullptr) return out;
  const std::string_view text(format);
  std::size_t taken = 0;
  // Checked formats never run out; an unchecked one reads zeros.
  const auto next = [&]() -> const LogArgument& {
    // Static because next returns a reference, which must outlive the call.
    static const LogArgument none;
    return taken < arguments.size() ? arguments[taken++] : none;
  };
  // signedValue is filled only for signed argument types; an unsigned one keeps its value in bits
  // alone.
  const auto integerOf = [](const LogArgument& a) {
    return a.isSigned ? a.signedValue : static_cast<std::int64_t>(a.bits);
  };
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '%') {
      out += text[at++];
      continue;
    }
    if (at + 1 < text.size() && text[at + 1] == '%') {
      out += '%';
      at += 2;
      continue;
    }
    const logformat::Conversion c = logformat::parseConversion(text, at);
    if (c.unclosedAnnotation) {
      out += text.substr(at);  // malformed: keep the rest as it is
      break;
    }
    at = c.end;
    std::string spec = "%";
    spec += c.flags;
    if (c.widthFromArgument) {
      // The number becomes part of the spec, so a width of -8 gives "%-8", which printf reads as
      // left-justified in 8 columns, just as it would through "*".
      spec += std::to_string(static_cast<int>(integerOf(next())));
    } else {
      spec += c.width;
    }
    if (c.hasPrecision) {
      spec += '.';
      if (c.precisionFromArgument) {
        spec += std::to_string(static_cast<int>(integerOf(next())));
      } else {
        spec += c.precision;
      }
    }
    const std::string_view length = c.length;
    const char conversion = c.conversion;
    // This leaves the loop, not a switch: "100%" prints "100" and ends.
    if (conversion == '\0') break;
    switch (conversion) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': {
        const LogArgument& argument = next();
        const bool isSigned = conversion == 'd' || conversion == 'i';
        // The argument's own width holds the value; h and hh narrow it as
        // printf does.
        std::int64_t signedValue = integerOf(argument);
        // The bits are zero-extended from the argument's own width, so an int of -1 under "%x"
        // prints ffffffff and not sixteen digits.
        std::uint64_t bits = argument.bits;
        if (length == "h") {
          signedValue = static_cast<short>(signedValue);
          bits = static_cast<unsigned short>(bits);
        } else if (length == "hh") {
          signedValue = static_cast<signed char>(signedValue);
          bits = static_cast<unsigned char>(bits);
        }
        // The argument is already taken here, so hiding it does not shift the ones after it.
        if (c.isPrivate) {
          out += "<private>";
        } else if (c.isBool) {
          out += bits != 0 ? "true" : "false";
        } else if (conversion == 'c') {
          appendFormatted(out, (spec + 'c').c_str(), static_cast<int>(signedValue));
        } else if (isSigned && (argument.isSigned || length == "h" || length == "hh" ||
                                bits <= static_cast<std::uint64_t>(INT64_MAX))) {
          appendFormatted(out, (spec + "ll" + conversion).c_str(), static_cast<long long>(signedValue));
        } else {
          // An unsigned value above INT64_MAX under "%d" would print as negative, so it switches
          // to "u".
          const char shown = isSigned ? 'u' : conversion;
          appendFormatted(out, (spec + "ll" + shown).c_str(), static_cast<unsigned long long>(bits));
        }
        break;
      }
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
        // Each floating type is stored as long double, hence the fixed "L" whatever length the
        // format gave.
        const long double value = next().number;
        if (c.isPrivate) {
          out += "<private>";
        } else {
          appendFormatted(out, (spec + 'L' + conversion).c_str(), value);
        }
        break;
      }
      case 's': case '@': {
        const char* argumentText = next().text;
        // Text is hidden unless marked public, while numbers are shown unless marked private.
        if (!c.isPublic) {
          out += "<private>";
        } else {
          appendFormatted(out, (spec + 's').c_str(), argumentText != nullptr ? argumentText : "(null)");
        }
        break;
      }
      case 'p': {
        appendFormatted(out, (spec + 'p').c_str(), next().pointer);
        break;
      }
      default:
        // Unknown conversion: show it literally, consume nothing.
        out += spec;
        out += length == "q" ? std::string_view("ll") : length;
        out += conversion;
        break;
    }
  }
  return out;
}

}  // namespace brevanto::platform

#pragma GCC diagnostic pop
