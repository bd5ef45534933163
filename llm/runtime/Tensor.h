#pragma once

// Host arrays of the runtime: a data type, a shape and bytes. File tensors
// are views into a mapped safetensors file; computed arrays own their floats.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::llm {

enum class DType { float32, bfloat16, float16, uint32, int32, uint8, int8, int64, float64, boolean };

std::size_t dtypeSize(DType type);
std::string_view dtypeName(DType type);
// The safetensors spelling ("F32", "BF16", ...); nothing for an unknown one.
std::optional<DType> parseSafetensorsDType(std::string_view text);

using Shape = std::vector<std::int64_t>;

// Element count of a shape, or nothing when it overflows 63 bits.
std::optional<std::int64_t> elementCount(const Shape& shape);
std::string shapeText(const Shape& shape);

// A read-only typed view of bytes kept alive by `owner`.
struct TensorView {
  DType dtype = DType::float32;
  Shape shape;
  std::span<const std::uint8_t> bytes;
  std::shared_ptr<const void> owner;

  std::int64_t count() const { return elementCount(shape).value_or(0); }
  std::int64_t dim(std::size_t axis) const { return shape.at(axis); }
};

// A 32-bit float array with its own storage.
class FloatArray {
 public:
  FloatArray() = default;
  explicit FloatArray(Shape shape, float fill = 0.0f);
  FloatArray(Shape shape, std::vector<float> values);

  const Shape& shape() const noexcept { return shape_; }
  std::int64_t dim(std::size_t axis) const { return shape_.at(axis); }
  std::size_t size() const noexcept { return values_.size(); }
  float* data() noexcept { return values_.data(); }
  const float* data() const noexcept { return values_.data(); }
  std::span<float> span() noexcept { return values_; }
  std::span<const float> span() const noexcept { return values_; }
  std::vector<float>& values() noexcept { return values_; }
  const std::vector<float>& values() const noexcept { return values_; }

 private:
  Shape shape_;
  std::vector<float> values_;
};

// Converts a float32, bfloat16 or float16 view to floats; throws
// std::invalid_argument for other types.
std::vector<float> toFloats(const TensorView& view);

}  // namespace brevanto::llm
