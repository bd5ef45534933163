/*
 * Sizes and names the runtime's data types, counts the elements of a shape with an overflow check,
 * and widens stored tensors to 32-bit floats. FloatArray sizes or checks its storage with
 * elementCount, and toFloats reads as many elements as the view's shape gives. dtypeName holds the
 * only table of spellings, which parseSafetensorsDType searches in reverse.
 */
#include "llm/runtime/Tensor.h"

#include <cstring>
#include <stdexcept>

#include "llm/runtime/Half.h"

namespace brevanto::llm {

std::size_t dtypeSize(DType type) {
  switch (type) {
    case DType::float32: case DType::uint32: case DType::int32: return 4;
    case DType::bfloat16: case DType::float16: return 2;
    case DType::uint8: case DType::int8: case DType::boolean: return 1;
    case DType::int64: case DType::float64: return 8;
  }
  return 1;
}

std::string_view dtypeName(DType type) {
  switch (type) {
    case DType::float32: return "F32";
    case DType::bfloat16: return "BF16";
    case DType::float16: return "F16";
    case DType::uint32: return "U32";
    case DType::int32: return "I32";
    case DType::uint8: return "U8";
    case DType::int8: return "I8";
    case DType::int64: return "I64";
    case DType::float64: return "F64";
    case DType::boolean: return "BOOL";
  }
  return "?";
}

std::optional<DType> parseSafetensorsDType(std::string_view text) {
  // A type missing from this list is never recognised, even when dtypeName spells it, so a new
  // DType has to be added here too.
  static constexpr DType all[] = {DType::float32, DType::bfloat16, DType::float16, DType::uint32,
                                  DType::int32,   DType::uint8,    DType::int8,    DType::int64,
                                  DType::float64, DType::boolean};
  for (DType type : all) {
    if (dtypeName(type) == text) return type;
  }
  return std::nullopt;
}

std::optional<std::int64_t> elementCount(const Shape& shape) {
  std::int64_t count = 1;
  for (std::int64_t extent : shape) {
    if (extent < 0) return std::nullopt;
    // Dividing first finds the overflow before it happens: for {2^32, 2^31}, INT64_MAX / 2^31 is
    // 2^32 - 1, less than the count of 2^32, so nothing is returned. A zero extent skips the
    // division, and an empty shape counts as 1.
    if (extent != 0 && count > INT64_MAX / extent) return std::nullopt;
    count *= extent;
  }
  return count;
}

std::string shapeText(const Shape& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

FloatArray::FloatArray(Shape shape, float fill) : shape_(std::move(shape)) {
  values_.assign(static_cast<std::size_t>(elementCount(shape_).value_or(0)), fill);
}

FloatArray::FloatArray(Shape shape, std::vector<float> values)
    : shape_(std::move(shape)), values_(std::move(values)) {
  // -1 equals no size, so a negative or overflowing extent throws even when there are no values.
  if (elementCount(shape_).value_or(-1) != static_cast<std::int64_t>(values_.size())) {
    throw std::invalid_argument("FloatArray: " + std::to_string(values_.size()) +
                                " values do not fill shape " + shapeText(shape_));
  }
}

std::vector<float> toFloats(const TensorView& view) {
  const auto count = static_cast<std::size_t>(view.count());
  std::vector<float> out(count);
  const std::uint8_t* bytes = view.bytes.data();
  switch (view.dtype) {
    case DType::float32:
      if (count) std::memcpy(out.data(), bytes, count * 4);
      break;
    case DType::bfloat16:
    case DType::float16:
      for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t half;
        // The bytes may start at an odd offset, so each half is copied out rather than read
        // through a uint16_t pointer.
        std::memcpy(&half, bytes + 2 * i, 2);
        out[i] = view.dtype == DType::bfloat16 ? bfloat16ToFloat(half) : float16ToFloat(half);
      }
      break;
    default:
      throw std::invalid_argument("tensor of type " + std::string(dtypeName(view.dtype)) +
                                  " is not a floating-point tensor");
  }
  return out;
}

}  // namespace brevanto::llm
