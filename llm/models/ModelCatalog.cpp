/*
 * Reads a model's manifest from JSON text into a Manifest, writes it back, and joins the addresses
 * of a model's files. decode() stops at the first fault and returns nothing rather than a partial
 * manifest. It takes names and digests as they come: whether a name may be used as a file name is
 * a separate question, answered by isSafeFileName() and isSafeModelID(), and the URL functions
 * don't ask it either.
 */
#include "llm/models/ModelCatalog.h"

#include <curl/curl.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/JsonLimits.h"

namespace brevanto::llm::ModelCatalog {
namespace {

using nlohmann::json;

// Writes `why` on refusal only; after a successful decode() it still holds whatever the caller
// left there.
std::optional<Manifest> refuse(std::string* why, std::string reason) {
  if (why != nullptr) *why = std::move(reason);
  return std::nullopt;
}

// libcurl serves as the judge only: the text is returned as given, not as curl would normalise it.
// With no flags set, a text without a scheme is refused.
std::optional<std::string> parsedURL(std::string text) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  const CURLUcode code = curl_url_set(url, CURLUPART_URL, text.c_str(), 0);
  curl_url_cleanup(url);
  if (code != CURLUE_OK) return std::nullopt;
  return text;
}

}  // namespace

std::int64_t Manifest::totalBytes() const {
  std::int64_t total = 0;
  for (const File& file : files) total += file.size;
  return total;
}

std::optional<Manifest> Manifest::decode(std::string_view text, std::string* why) {
  if (!platform::jsonNestingWithin(text)) return refuse(why, "nests too deeply");
  // The `false` turns parse exceptions off, so a syntax error comes back as a discarded value.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return refuse(why, "not JSON");
  if (!document.is_object()) return refuse(why, "not an object");
  const auto repo = document.find("repo");
  if (repo == document.end() || !repo->is_string()) return refuse(why, "\"repo\" missing or not text");
  const auto files = document.find("files");
  if (files == document.end() || !files->is_array()) return refuse(why, "\"files\" missing or not an array");
  Manifest manifest;
  manifest.repo = repo->get<std::string>();
  std::int64_t total = 0;
  for (const json& entry : *files) {
    if (!entry.is_object()) return refuse(why, "a file entry is not an object");
    const auto name = entry.find("name");
    const auto size = entry.find("size");
    const auto digest = entry.find("sha256");
    if (name == entry.end() || !name->is_string()) return refuse(why, "\"name\" missing or not text");
    if (digest == entry.end() || !digest->is_string()) return refuse(why, "\"sha256\" missing or not text");
    if (size == entry.end() || !size->is_number_integer()) return refuse(why, "\"size\" missing or not an integer");
    std::int64_t bytes = 0;
    // The library stores non-negative integers as unsigned, so 9223372036854775808 gets this far
    // and would turn negative in the cast below. 1.0 is a float and was refused above.
    if (size->is_number_unsigned()) {
      const std::uint64_t value = size->get<std::uint64_t>();
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return refuse(why, "\"size\" out of range");
      }
      bytes = static_cast<std::int64_t>(value);
    } else {
      bytes = size->get<std::int64_t>();
    }
    if (bytes < 0) return refuse(why, "\"size\" negative");
    // Compared by subtraction, since total + bytes could itself overflow. With `total` 10 below
    // the maximum, a size of 10 passes and 11 is refused.
    if (bytes > std::numeric_limits<std::int64_t>::max() - total) return refuse(why, "sizes overflow");
    total += bytes;
    manifest.files.push_back({name->get<std::string>(), bytes, digest->get<std::string>()});
  }
  return manifest;
}

std::string Manifest::encode() const {
  // nlohmann's ordered_json keeps the order of insertion.
  nlohmann::ordered_json document;
  document["repo"] = repo;
  // Set even when there are no files, so that the key is written as [] and decode() accepts the
  // result.
  document["files"] = nlohmann::ordered_json::array();
  for (const File& file : files) {
    nlohmann::ordered_json entry;
    entry["name"] = file.name;
    entry["size"] = file.size;
    entry["sha256"] = file.sha256;
    document["files"].push_back(std::move(entry));
  }
  // dump() throws when a string is not valid UTF-8.
  return document.dump();
}

std::optional<std::string> manifestURL(std::string_view base, std::string_view id) {
  return parsedURL(std::string(base) + "/" + std::string(id) + "/manifest.json");
}

std::optional<std::string> fileURL(std::string_view base, std::string_view id, std::string_view name) {
  return parsedURL(std::string(base) + "/" + std::string(id) + "/" + std::string(name));
}

bool isSafeFileName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;  // also ".", ".." and hidden names
  // The length 3 is given because a view built from the bare literal would end before the NUL.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool isSafeModelID(std::string_view id) {
  const std::size_t slash = id.find('/');
  if (slash == std::string_view::npos) return false;
  // Split at the first slash, so in "a/b/c" the second part is "b/c" and fails for its slash; "/m"
  // fails for its empty first part.
  return isSafeFileName(id.substr(0, slash)) && isSafeFileName(id.substr(slash + 1));
}

}  // namespace brevanto::llm::ModelCatalog
