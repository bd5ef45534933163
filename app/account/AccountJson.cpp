/*
 * Typed access to JSON that may hold anything. The text is parsed with a nesting limit, member()
 * then finds a key without throwing, and the readers check the type before they convert. Optional
 * readers return two layers, so that a wrong type and an absent value stay apart. Device records
 * are built from these readers, and one faulty record rejects its whole list.
 */
#include "app/account/AccountJson.h"

#include "platform/JsonLimits.h"

namespace brevanto::account::reply {
namespace {

using nlohmann::json;

// The pointer leads into `object` and is valid only as long as that lives. A value that is not an
// object simply has no members.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> requiredInteger(const json& object, std::string_view key) {
  const json* value = member(object, key);
  // A number written as 3.0 is a float to the parser and is refused.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // The parser stores large positive numbers as unsigned. 9223372036854775807 passes; one more
  // would turn negative in the conversion and is refused.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

}  // namespace

std::optional<json> parseBounded(std::string_view text) {
  json value = platform::parseBoundedJson<json>(text, maxNesting);
  // Bad input is reported as a discarded value, which must not reach the readers.
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// An empty string counts as present; callers that need content must check for it.
std::optional<std::string> requiredText(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::optional<std::string>> optionalText(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::nullopt;
  return std::optional<std::string>(value->get<std::string>());
}

std::optional<std::optional<std::int64_t>> optionalInteger(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::int64_t>();
  // Missing and null are settled above, so none from here can only mean a wrong type or a number
  // out of range.
  const std::optional<std::int64_t> number = requiredInteger(object, key);
  if (!number) return std::nullopt;
  return std::optional<std::int64_t>(number);
}

std::optional<AccountDevice> device(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto id = requiredText(value, "device_id");
  const auto name = requiredText(value, "name");
  const auto created = optionalText(value, "created_at");
  const auto lastSeen = optionalText(value, "last_seen_at");
  const json* thisDevice = member(value, "this_device");
  // The this_device flag has no default: sign-out on revocation depends on it, so a record without
  // it is refused.
  if (!id || !name || !created || !lastSeen || thisDevice == nullptr || !thisDevice->is_boolean()) return std::nullopt;
  return AccountDevice{*id, *name, *created, *lastSeen, thisDevice->get<bool>()};
}

std::optional<std::vector<AccountDevice>> devices(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<AccountDevice> list;
  list.reserve(value.size());
  for (const json& element : value) {
    std::optional<AccountDevice> one = device(element);
    if (!one) return std::nullopt;
    list.push_back(std::move(*one));
  }
  return list;
}

}  // namespace brevanto::account::reply
