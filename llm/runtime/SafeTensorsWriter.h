/*
 * Holds every tensor's bytes in memory until the image is built, so tensors can be added in any
 * order and the writer can produce its image repeatedly.
 */
#pragma once

// Writes safetensors files: used by the model fixtures of the tests and the
// benchmarks' generated models.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "llm/runtime/Tensor.h"

namespace brevanto::llm {

class SafeTensorsWriter {
 public:
  void add(const std::string& name, DType dtype, Shape shape, std::vector<std::uint8_t> bytes);
  void addFloats(const std::string& name, DType dtype, Shape shape, const std::vector<float>& values);
  void addWords(const std::string& name, Shape shape, const std::vector<std::uint32_t>& words);
  std::vector<std::uint8_t> bytes() const;
  static std::vector<std::uint8_t> encodeFloats(DType dtype, std::span<const float> values);
  void write(const std::filesystem::path& path) const;
  std::vector<std::string> names() const;

 private:
  struct Entry {
    DType dtype;
    Shape shape;
    std::vector<std::uint8_t> bytes;
  };
  // Keyed by name, so each name has one entry and the layout depends on the names and contents,
  // not on the order of the add calls.
  std::map<std::string, Entry> entries_;
};

}  // namespace brevanto::llm
