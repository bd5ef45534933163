/*
 * Splits a typed address into its URL parts and answers two questions about hosts. Parsing peels
 * the text from the outside: fragment, query, scheme, authority, and what is left is the path.
 * That order matters, because each delimiter has its meaning only once the later parts are gone.
 * Each piece is checked against its allowed characters before it is stored, and one bad piece
 * rejects the whole text. Escapes are kept by the parser, so a host has to go through
 * percentDecoded before isLoopbackHost can recognise an escaped spelling.
 */
#include "core/llm/remote/UrlComponents.h"

#include <charconv>

#include "platform/Text.h"

namespace brevanto::remote {
namespace {

bool isUnreserved(char c) {
  return platform::isAsciiLetter(static_cast<unsigned char>(c)) || platform::isAsciiDigit(static_cast<unsigned char>(c)) ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
         c == ',' || c == ';' || c == '=';
}

bool isHexDigit(char c) {
  return platform::isAsciiDigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Every character is unreserved, a sub-delimiter, one of `extra` or part of a
// well-formed percent escape.
bool isMadeOf(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" fails, while "%41" passes and the loop skips
      // its two digits.
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!isUnreserved(c) && !isSubDelimiter(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool isScheme(std::string_view text) {
  if (text.empty() || !platform::isAsciiLetter(static_cast<unsigned char>(text.front()))) return false;
  for (const char c : text) {
    if (!platform::isAsciiLetter(static_cast<unsigned char>(c)) && !platform::isAsciiDigit(static_cast<unsigned char>(c)) &&
        c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// May fill some fields of `out` and still return false, so the caller must discard `out` on
// failure, as parse does.
bool parseAuthority(std::string_view authority, UrlComponents& out) {
  // The last "@" ends the user part. An earlier one stays inside `user`, where isMadeOf refuses
  // it, so "a@b@host" does not parse.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    if (!isMadeOf(user, ":")) return false;
    out.userinfo = std::string(user);
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay part of the host: "[::1]:8080" gives host "[::1]" and port 8080.
    host = authority.substr(0, close + 1);
    const std::string_view inner = host.substr(1, host.size() - 2);
    if (inner.empty() || inner.find(':') == std::string_view::npos) return false;
    for (const char c : inner) {
      if (!isHexDigit(c) && c != ':' && c != '.') return false;
    }
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else {
    // Splitting at the last colon leaves any earlier one in the host, which the check below
    // refuses. An IPv6 address must therefore be in brackets.
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (!isMadeOf(host, "")) return false;
  }
  // An empty port, as in "host:", is accepted and leaves `port` unset.
  if (!port.empty()) {
    int value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars accepts a leading minus sign, and the upper bound alone would let "-1" through,
    // hence the test for a digit in front. Digits after which other text follows fail on `end`,
    // and overflow fails on `error`.
    if (error != std::errc() || end != port.data() + port.size() || value > 65535 ||
        !platform::isAsciiDigit(static_cast<unsigned char>(port.front()))) {
      return false;
    }
    out.port = value;
  }
  out.host = std::string(host);
  return true;
}

}  // namespace

std::optional<UrlComponents> UrlComponents::parse(std::string_view text) {
  UrlComponents out;
  // The fragment goes first because it may itself contain "?", which must not be taken for the
  // start of a query.
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = text.substr(hash + 1);
    if (!isMadeOf(fragment, ":@/?")) return std::nullopt;
    out.fragment = std::string(fragment);
    text = text.substr(0, hash);
  }
  if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
    const std::string_view query = text.substr(question + 1);
    if (!isMadeOf(query, ":@/?")) return std::nullopt;
    out.query = std::string(query);
    text = text.substr(0, question);
  }
  // A scheme is the part before the first ":" when no "/" comes before it.
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || colon < slash) {
      const std::string_view scheme = text.substr(0, colon);
      if (!isScheme(scheme)) return std::nullopt;
      out.scheme = std::string(scheme);
      text.remove_prefix(colon + 1);
    }
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const std::size_t end = text.find('/');
    const std::string_view authority = text.substr(0, end);
    if (!parseAuthority(authority, out)) return std::nullopt;
    // The path keeps its leading slash: "//host/v1" leaves "/v1", and "//host" leaves an empty
    // path.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  }
  if (!isMadeOf(text, ":@/")) return std::nullopt;
  out.path = std::string(text);
  return out;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A malformed escape is copied as it stands, so this never fails. Decoding is a single pass:
    // "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
      unsigned value = 0;
      std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool isLoopbackHost(std::string_view host) {
  const std::string lower = platform::asciiLowercased(host);
  // The bracketed form is what the parser stores as host; the bare one is accepted as well.
  if (lower == "localhost" || lower == "[::1]" || lower == "::1") return true;
  // Dotted IPv4 with four decimal parts, the first 127.
  int parts = 0;
  std::string_view rest = lower;
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    int value = -1;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Ends the test at the first part that is empty, too long or too large, so "127.0.0.1." fails
    // on its last, empty part. A port left on the host fails here too, as "1:80" is longer than
    // three characters.
    if (part.empty() || part.size() > 3 || error != std::errc() || end != part.data() + part.size() || value > 255) {
      return false;
    }
    if (parts == 0 && value != 127) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // Short forms do not count: "127.1" passes each check in the loop but has only two parts.
  return parts == 4;
}

}  // namespace brevanto::remote
