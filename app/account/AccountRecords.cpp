#include "app/account/AccountRecords.h"

#include <charconv>
#include <ctime>

#include <unicode/unistr.h>

namespace brevanto::account {
namespace {

AccountState makeUnreachable() {
  AccountState state;
  state.isUnreachable = true;
  return state;
}

int currentLocalYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

std::optional<std::int64_t> decimal(std::string_view piece) {
  std::int64_t value = 0;
  const char* end = piece.data() + piece.size();
  const auto [stop, error] = std::from_chars(piece.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

const AccountState AccountState::signedOut{};
const AccountState AccountState::unreachable = makeUnreachable();

const AccountFailure AccountFailure::offline{"offline", "连不上服务器，检查一下网络再试。", {}};
const AccountFailure AccountFailure::badResponse{"bad_response", "服务器的回复看不懂，稍后再试。", {}};

bool AccountState::isQuotaExhausted() const noexcept {
  return quotaChars && usedChars && *quotaChars > 0 && *usedChars >= *quotaChars;
}

std::optional<std::string> chineseDate(std::string_view text) { return chineseDate(text, currentLocalYear()); }

std::optional<std::string> chineseDate(std::string_view text, int currentYear) {
  // Ten characters, not bytes: a date text may carry anything after the date.
  const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string head;
  whole.tempSubString(0, whole.moveIndex32(0, 10)).toUTF8String(head);

  std::vector<std::int64_t> numbers;
  std::size_t start = 0;
  while (start <= head.size()) {
    const std::size_t dash = head.find('-', start);
    const std::string_view piece = std::string_view(head).substr(start, dash == std::string::npos ? std::string::npos : dash - start);
    if (!piece.empty()) {
      // A sign would read as a number; only plain digits count.
      if (piece.front() == '+' || piece.front() == '-') return std::nullopt;
      const std::optional<std::int64_t> value = decimal(piece);
      if (!value) return std::nullopt;
      numbers.push_back(*value);
    }
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  if (numbers.size() != 3) return std::nullopt;
  const std::string monthDay = std::to_string(numbers[1]) + " 月 " + std::to_string(numbers[2]) + " 日";
  if (numbers[0] == currentYear) return monthDay;
  return std::to_string(numbers[0]) + " 年 " + monthDay;
}

}  // namespace brevanto::account
