#pragma once

// Reading of safetensors files: an 8-byte little-endian header length, a JSON
// header naming every tensor's type, shape and byte range, then the data.
// Model folders come from the hub or the user's Documents and are not
// trusted: every size and offset is checked against the file before use.

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "llm/runtime/Tensor.h"
#include "platform/SharedBytes.h"

namespace brevanto::llm {

class SafeTensorsError : public std::runtime_error {
 public:
  enum class Kind {
    unreadable,       // the file could not be opened or mapped
    truncated,        // shorter than its header says
    headerTooLarge,   // header length above the cap
    malformedHeader,  // not JSON, or not the expected structure
    unsupportedType,  // a dtype this runtime does not know
    badShape,         // negative or overflowing extents
    badOffsets,       // a byte range outside the data, overlapping, or of the wrong size
  };
  SafeTensorsError(Kind kind, const std::string& message);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

struct SafeTensorInfo {
  DType dtype = DType::float32;
  Shape shape;
  std::uint64_t begin = 0;  // within the data area
  std::uint64_t end = 0;
};

class SafeTensorsFile {
 public:
  // Headers above this are refused before anything is allocated for them.
  static constexpr std::uint64_t maxHeaderBytes = 100ull * 1024 * 1024;

  // Maps the file read-only and validates its header.
  static SafeTensorsFile open(const std::filesystem::path& path);
  // Validates bytes already in memory (the fuzzer's entry).
  static SafeTensorsFile parse(platform::SharedBytes bytes, std::string sourceName = "<memory>");

  const std::map<std::string, SafeTensorInfo>& tensors() const noexcept { return tensors_; }
  const std::map<std::string, std::string>& metadata() const noexcept { return metadata_; }
  bool contains(std::string_view name) const;
  // A view of one tensor; std::out_of_range when the name is absent.
  TensorView view(std::string_view name) const;
  const std::string& sourceName() const noexcept { return sourceName_; }
  std::uint64_t dataBytes() const noexcept { return dataSize_; }

 private:
  static SafeTensorsFile parseChecked(platform::SharedBytes bytes, std::string sourceName);

  platform::SharedBytes bytes_;
  std::string sourceName_;
  std::uint64_t dataStart_ = 0;
  std::uint64_t dataSize_ = 0;
  std::map<std::string, SafeTensorInfo> tensors_;
  std::map<std::string, std::string> metadata_;
};

}  // namespace brevanto::llm
