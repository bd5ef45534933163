#pragma once

// Regular expressions in ICU syntax over UTF-8 text. A pattern that does not
// compile matches nothing and replaces nothing, so callers with fixed
// patterns need no error path.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::platform {

class Regex {
 public:
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool isValid() const noexcept { return pattern_ != nullptr; }

  // Every match in order, as texts.
  std::vector<std::string> matches(std::string_view text) const;
  std::size_t countMatches(std::string_view text) const;
  // Replaces every match; "$1" in the template stands for the first group.
  std::string replaceAll(std::string_view text, std::string_view replacement) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> pattern_;
};

}  // namespace brevanto::platform
