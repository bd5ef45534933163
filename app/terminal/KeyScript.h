#pragma once

// The key scripts of the scripted mode: characters stand for themselves, a
// name in braces for a key without a character of its own or with held
// modifiers ("{space}", "{delete}", "{shift}", "{ctrl-c}"), "{{" for the
// brace itself; line breaks are left out, so a script file may be split
// into lines. A script that is not valid UTF-8 is refused: its bytes would
// otherwise reach the committed text.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/Keystroke.h"

namespace brevanto::terminal {

class KeyScript {
 public:
  class ParseError : public std::runtime_error {
   public:
    enum class Kind {
      unknownKeyName,       // the name in braces names no key
      unterminatedKeyName,  // a "{" without its "}"
      invalidUtf8,          // a byte sequence that is not UTF-8
    };

    static ParseError unknownKeyName(std::string name, std::size_t offset);
    static ParseError unterminatedKeyName(std::size_t offset);
    // `characters`: how many whole characters come before the bad bytes.
    static ParseError invalidUtf8(std::size_t characters);

    Kind kind() const noexcept { return kind_; }
    // The name as written, for unknownKeyName.
    const std::string& name() const noexcept { return name_; }
    // Byte offset of the "{" in the script; for invalidUtf8 the number of
    // characters before the bad bytes (the message counts from 1).
    std::size_t offset() const noexcept { return offset_; }

    friend bool operator==(const ParseError& a, const ParseError& b) {
      return a.kind_ == b.kind_ && a.name_ == b.name_ && a.offset_ == b.offset_;
    }

   private:
    ParseError(Kind kind, std::string name, std::size_t offset, const std::string& message)
        : std::runtime_error(message), kind_(kind), name_(std::move(name)), offset_(offset) {}

    Kind kind_;
    std::string name_;
    std::size_t offset_;
  };

  // Throws ParseError.
  static std::vector<Keystroke> parse(std::string_view script);

  // The help text's description of the syntax, one line per entry.
  static const std::vector<std::string>& syntaxHelp();
};

}  // namespace brevanto::terminal
