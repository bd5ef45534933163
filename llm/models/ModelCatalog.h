#pragma once

// The model download server: its address, the layout of its URLs and the
// manifest it publishes for every model, at
//   <base>/<org>/<model>/manifest.json   and   <base>/<org>/<model>/<file>.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::llm::ModelCatalog {

// The server's root: absolute https, no path, no trailing slash. Tests hand
// the downloader a loopback address instead; nothing here can be overridden.
inline constexpr std::string_view baseURL = "https://models.brevanto.org";

struct Manifest {
  struct File {
    std::string name;
    std::int64_t size = 0;
    std::string sha256;  // hexadecimal; compared in lower case
    friend bool operator==(const File&, const File&) = default;
  };

  std::string repo;
  std::vector<File> files;

  // The sum of the declared sizes; decode() refuses manifests where it
  // would overflow.
  std::int64_t totalBytes() const;

  // Nothing unless `json` is an object with "repo" (text) and "files" (an
  // array of objects with "name" text, "size" a non-negative integer that
  // fits in 64 signed bits, "sha256" text); other keys are ignored. `why`
  // receives the reason of a refusal.
  static std::optional<Manifest> decode(std::string_view json, std::string* why = nullptr);
  // Keys in order: "repo", "files"; "name", "size", "sha256".
  std::string encode() const;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The joined text when it parses as a URL; no escaping of its own.
std::optional<std::string> manifestURL(std::string_view base, std::string_view id);
std::optional<std::string> fileURL(std::string_view base, std::string_view id, std::string_view name);

// A file name the downloader may write inside a snapshot folder: one path
// component, not empty, no "/", "\" or NUL, not starting with ".".
bool isSafeFileName(std::string_view name);
// A repository identifier of exactly two safe components: "<org>/<model>".
bool isSafeModelID(std::string_view id);

}  // namespace brevanto::llm::ModelCatalog
