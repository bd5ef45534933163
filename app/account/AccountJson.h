#pragma once

// Reading the hosted service's replies: JSON from outside, so nesting is
// bounded before parsing, and every record is checked key by key (required
// keys present with their type, optional ones missing, null or typed).

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/account/AccountRecords.h"

namespace brevanto::account::reply {

inline constexpr std::size_t maxNesting = 32;

// None for text that is not JSON or nests deeper than `maxNesting`.
std::optional<nlohmann::json> parseBounded(std::string_view text);

// Each none when a required key is missing or a value has another type.
std::optional<std::string> requiredText(const nlohmann::json& object, std::string_view key);
// Outer none: wrong type; inner none: missing or null.
std::optional<std::optional<std::string>> optionalText(const nlohmann::json& object, std::string_view key);
std::optional<std::optional<std::int64_t>> optionalInteger(const nlohmann::json& object, std::string_view key);
std::optional<AccountDevice> device(const nlohmann::json& value);
std::optional<std::vector<AccountDevice>> devices(const nlohmann::json& value);

}  // namespace brevanto::account::reply
