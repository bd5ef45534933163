#pragma once

// Log formats, checked against their arguments when the call compiles.
//
// The grammar is printf's with the system log's annotations between "%" and
// the conversion ("%{public}s", "%{private}d", "%{bool}d", "%{public, bool}d").
// A format is a literal; `LogFormat<Args...>` parses it in a consteval
// constructor, so a conversion that does not fit its argument, or a count of
// arguments that does not fit the format, stops the build with an error
// naming the mistake (see the functions in `logformat::mistake`).
//
// What each conversion takes:
//   d i u x X o c, and "*"   any integer type (char included); the argument's
//                            own type gives the width, so l, ll, z, j, t and q
//                            are accepted and change nothing, while h and hh
//                            narrow the value as printf does
//   %{bool}d (any integer conversion with "bool")   also bool
//   f F e E g G a A          float, double, long double
//   s @                      a C string (const char*, char*, a char array);
//                            std::string and std::string_view are refused, as
//                            the system log refuses them: pass .c_str(), and
//                            never a view's .data(), which need not end in NUL
//   p                        any object pointer
// bool needs "%{bool}d" (a bare "%d" of a bool is almost always a slip), and
// an enumeration needs a cast to the number it stands for.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace brevanto::platform {

namespace logformat {

// One conversion as written: "%" [{annotations}] flags width [.precision]
// length conversion. Views point into the format.
struct Conversion {
  bool isPublic = false;
  bool isPrivate = false;
  bool isBool = false;
  // "{" without a closing "}": the rest of the format is kept as it is.
  bool unclosedAnnotation = false;
  std::string_view flags;
  bool widthFromArgument = false;
  std::string_view width;
  bool hasPrecision = false;
  bool precisionFromArgument = false;
  std::string_view precision;
  std::string_view length;
  // '\0' when the format ends before the conversion.
  char conversion = '\0';
  // Just past the conversion.
  std::size_t end = 0;
};

constexpr bool isOneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

constexpr std::string_view trimSpaces(std::string_view token) {
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  return token;
}

constexpr void readAnnotations(std::string_view list, Conversion& c) {
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t end = list.find(',', pos);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view token = trimSpaces(list.substr(pos, end - pos));
    if (token == "public") c.isPublic = true;
    if (token == "private" || token == "sensitive") c.isPrivate = true;
    if (token == "bool" || token == "BOOL") c.isBool = true;
    pos = end + 1;
  }
}

constexpr std::size_t skipDigits(std::string_view format, std::size_t at) {
  while (at < format.size() && format[at] >= '0' && format[at] <= '9') ++at;
  return at;
}

// Parses the conversion whose "%" is at `percent` (not a "%%").
constexpr Conversion parseConversion(std::string_view format, std::size_t percent) {
  Conversion c;
  std::size_t at = percent + 1;
  if (at < format.size() && format[at] == '{') {
    const std::size_t close = format.find('}', at);
    if (close == std::string_view::npos) {
      c.unclosedAnnotation = true;
      c.end = format.size();
      return c;
    }
    readAnnotations(format.substr(at + 1, close - at - 1), c);
    at = close + 1;
  }
  std::size_t from = at;
  while (at < format.size() && isOneOf(format[at], "-+ #0'")) ++at;
  c.flags = format.substr(from, at - from);
  if (at < format.size() && format[at] == '*') {
    c.widthFromArgument = true;
    ++at;
  } else {
    from = at;
    at = skipDigits(format, at);
    c.width = format.substr(from, at - from);
  }
  if (at < format.size() && format[at] == '.') {
    c.hasPrecision = true;
    ++at;
    if (at < format.size() && format[at] == '*') {
      c.precisionFromArgument = true;
      ++at;
    } else {
      from = at;
      at = skipDigits(format, at);
      c.precision = format.substr(from, at - from);
    }
  }
  from = at;
  while (at < format.size() && isOneOf(format[at], "hljztLq")) ++at;
  c.length = format.substr(from, at - from);
  if (at < format.size()) c.conversion = format[at++];
  c.end = at;
  return c;
}

constexpr bool isIntegerConversion(char c) { return isOneOf(c, "diuxXoc"); }
constexpr bool isFloatingConversion(char c) { return isOneOf(c, "fFeEgGaA"); }

// What the grammar needs to know of one argument's type.
enum class ArgumentKind : std::uint8_t {
  integer,
  boolean,
  floating,
  cString,
  pointer,
  stdString,
  stringView,
  enumeration,
  unsupported,
};

template <typename T>
consteval ArgumentKind argumentKind() {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return ArgumentKind::boolean;
  } else if constexpr (std::is_integral_v<D>) {
    return ArgumentKind::integer;
  } else if constexpr (std::is_floating_point_v<D>) {
    return ArgumentKind::floating;
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    return ArgumentKind::cString;
  } else if constexpr (std::is_null_pointer_v<D>) {
    return ArgumentKind::pointer;
  } else if constexpr (std::is_pointer_v<D>) {
    return std::is_function_v<std::remove_pointer_t<D>> ? ArgumentKind::unsupported
                                                        : ArgumentKind::pointer;
  } else if constexpr (std::is_same_v<D, std::string>) {
    return ArgumentKind::stdString;
  } else if constexpr (std::is_same_v<D, std::string_view>) {
    return ArgumentKind::stringView;
  } else if constexpr (std::is_enum_v<D>) {
    return ArgumentKind::enumeration;
  } else {
    return ArgumentKind::unsupported;
  }
}

// Never defined: a call reached while checking a format stops the build,
// and the compiler's message names the function, so each name says what is
// wrong.
namespace mistake {
void tooFewArgumentsForTheFormat();
void tooManyArgumentsForTheFormat();
void integerConversionGivenANonInteger();
void boolArgumentNeedsTheBoolAnnotation();
void enumerationNeedsACastToItsNumber();
void floatingConversionGivenANonFloatingValue();
void stringConversionGivenStdStringPassCStr();
void stringConversionGivenStringViewWhichNeedNotEndInNul();
void stringConversionGivenANonString();
void pointerConversionGivenANonPointer();
void unknownConversion();
void unknownLengthModifier();
void formatEndsInsideAConversion();
void annotationWithoutClosingBrace();
}  // namespace mistake

consteval void checkInteger(ArgumentKind kind, bool boolAllowed) {
  if (kind == ArgumentKind::integer) return;
  if (kind == ArgumentKind::boolean) {
    if (!boolAllowed) mistake::boolArgumentNeedsTheBoolAnnotation();
    return;
  }
  if (kind == ArgumentKind::enumeration) mistake::enumerationNeedsACastToItsNumber();
  mistake::integerConversionGivenANonInteger();
}

consteval void checkLength(std::string_view length, char conversion) {
  if (length.empty()) return;
  if (isFloatingConversion(conversion)) {
    if (length != "l" && length != "L") mistake::unknownLengthModifier();
    return;
  }
  if (isIntegerConversion(conversion)) {
    constexpr std::string_view known[] = {"h", "hh", "l", "ll", "j", "z", "t", "q"};
    for (std::string_view k : known) {
      if (length == k) return;
    }
  }
  mistake::unknownLengthModifier();
}

consteval void checkCount(std::size_t used, std::size_t given) {
  if (used < given) mistake::tooManyArgumentsForTheFormat();
}

template <std::size_t N>
consteval void checkFormat(std::string_view format, const std::array<ArgumentKind, N>& kinds) {
  std::size_t next = 0;
  const auto take = [&]() {
    if (next == N) mistake::tooFewArgumentsForTheFormat();
    return kinds[next++];
  };
  std::size_t at = 0;
  while ((at = format.find('%', at)) != std::string_view::npos) {
    if (at + 1 == format.size()) return checkCount(next, N);  // a lone "%" at the end prints nothing
    if (format[at + 1] == '%') {
      at += 2;
      continue;
    }
    const Conversion c = parseConversion(format, at);
    if (c.unclosedAnnotation) mistake::annotationWithoutClosingBrace();
    if (c.widthFromArgument) checkInteger(take(), false);
    if (c.precisionFromArgument) checkInteger(take(), false);
    if (c.conversion == '\0') mistake::formatEndsInsideAConversion();
    checkLength(c.length, c.conversion);
    if (isIntegerConversion(c.conversion)) {
      checkInteger(take(), c.isBool);
    } else if (isFloatingConversion(c.conversion)) {
      const ArgumentKind kind = take();
      if (kind != ArgumentKind::floating) mistake::floatingConversionGivenANonFloatingValue();
    } else if (c.conversion == 's' || c.conversion == '@') {
      const ArgumentKind kind = take();
      if (kind == ArgumentKind::stdString) mistake::stringConversionGivenStdStringPassCStr();
      if (kind == ArgumentKind::stringView) mistake::stringConversionGivenStringViewWhichNeedNotEndInNul();
      if (kind != ArgumentKind::cString) mistake::stringConversionGivenANonString();
    } else if (c.conversion == 'p') {
      const ArgumentKind kind = take();
      if (kind != ArgumentKind::pointer && kind != ArgumentKind::cString) {
        mistake::pointerConversionGivenANonPointer();
      }
    } else {
      mistake::unknownConversion();
    }
    at = c.end;
  }
  checkCount(next, N);
}

}  // namespace logformat

// A format literal checked against the types `Args`. Callers never name it:
// `LogFormat<Args...>` in a parameter list takes the literal as it is written.
template <typename... Args>
class BasicLogFormat {
 public:
  consteval BasicLogFormat(const char* text) : text_(text) {  // NOLINT: implicit on purpose
    logformat::checkFormat(std::string_view(text),
                           std::array<logformat::ArgumentKind, sizeof...(Args)>{
                               logformat::argumentKind<Args>()...});
  }
  constexpr const char* text() const noexcept { return text_; }

 private:
  const char* text_;
};

template <typename... Args>
using LogFormat = BasicLogFormat<std::type_identity_t<Args>...>;

// One argument, as the runtime formatter reads it. Only the types a checked
// format admits reach it.
struct LogArgument {
  enum class Kind : std::uint8_t { integer, floating, text, pointer };

  LogArgument() = default;

  template <typename T>
  explicit LogArgument(const T& value) noexcept {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
      kind = Kind::integer;
      bits = value ? 1 : 0;
    } else if constexpr (std::is_integral_v<D>) {
      kind = Kind::integer;
      isSigned = std::is_signed_v<D>;
      // The value's own two's-complement bits, zero-extended.
      bits = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<D>>(value));
      if constexpr (std::is_signed_v<D>) signedValue = static_cast<std::int64_t>(value);
    } else if constexpr (std::is_floating_point_v<D>) {
      kind = Kind::floating;
      number = static_cast<long double>(value);
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
      kind = Kind::text;
      text = value;
      pointer = value;
    } else if constexpr (std::is_null_pointer_v<D>) {
      kind = Kind::pointer;
    } else if constexpr (std::is_pointer_v<D> && !std::is_function_v<std::remove_pointer_t<D>>) {
      kind = Kind::pointer;
      pointer = const_cast<const void*>(static_cast<const volatile void*>(value));
    }
  }

  Kind kind = Kind::pointer;
  bool isSigned = false;
  std::uint64_t bits = 0;
  std::int64_t signedValue = 0;
  long double number = 0;
  const char* text = nullptr;
  const void* pointer = nullptr;
};

// Renders a checked format over its arguments.
std::string formatLogArguments(const char* format, std::span<const LogArgument> arguments);

}  // namespace brevanto::platform
