/*
 * Collects named tensors as raw bytes and lays them out as one safetensors image. Float and word
 * inputs are first encoded to bytes and then stored through the same add as raw ones. Nothing is
 * laid out until the image is asked for, so offsets are worked out afresh from the entries held at
 * that moment. Writing to disk builds the whole image in memory first.
 */
#include "llm/runtime/SafeTensorsWriter.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "llm/runtime/Half.h"
#include "platform/SharedBytes.h"

namespace brevanto::llm {

// Adding a name again replaces the earlier entry. The bytes are not compared with the shape here;
// the caller must keep them in step, or SafeTensorsFile refuses the result.
void SafeTensorsWriter::add(const std::string& name, DType dtype, Shape shape, std::vector<std::uint8_t> bytes) {
  entries_[name] = Entry{dtype, std::move(shape), std::move(bytes)};
}

std::vector<std::uint8_t> SafeTensorsWriter::encodeFloats(DType dtype, std::span<const float> values) {
  std::vector<std::uint8_t> bytes(values.size() * dtypeSize(dtype));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (dtype == DType::float32) {
      std::memcpy(bytes.data() + 4 * i, &values[i], 4);
    } else if (dtype == DType::bfloat16 || dtype == DType::float16) {
      const std::uint16_t half = dtype == DType::bfloat16 ? floatToBfloat16(values[i]) : floatToFloat16(values[i]);
      std::memcpy(bytes.data() + 2 * i, &half, 2);
    } else {
      throw std::invalid_argument("encodeFloats takes a floating-point type");
    }
  }
  return bytes;
}

void SafeTensorsWriter::addFloats(const std::string& name, DType dtype, Shape shape, const std::vector<float>& values) {
  add(name, dtype, std::move(shape), encodeFloats(dtype, values));
}

void SafeTensorsWriter::addWords(const std::string& name, Shape shape, const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> bytes(words.size() * 4);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!words.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  add(name, DType::uint32, std::move(shape), std::move(bytes));
}

std::vector<std::uint8_t> SafeTensorsWriter::bytes() const {
  nlohmann::json header = nlohmann::json::object();
  header["__metadata__"] = {{"format", "mlx"}};
  std::uint64_t offset = 0;
  // Offsets follow the map's name order, and the data loop below must walk the same order or each
  // tensor would point at another's bytes.
  for (const auto& [name, entry] : entries_) {
    header[name] = {{"dtype", std::string(dtypeName(entry.dtype))},
                    {"shape", entry.shape},
                    {"data_offsets", {offset, offset + entry.bytes.size()}}};
    offset += entry.bytes.size();
  }
  // Trailing spaces are valid JSON and bring the data to a multiple of 8: a 61-byte header grows
  // to 64, and the data starts at 72.
  std::string text = header.dump();
  while (text.size() % 8 != 0) text.push_back(' ');
  std::vector<std::uint8_t> out(8 + text.size());
  std::uint64_t length = text.size();
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  std::memcpy(out.data() + 8, text.data(), text.size());
  out.reserve(out.size() + offset);
  for (const auto& [name, entry] : entries_) out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
  return out;
}

void SafeTensorsWriter::write(const std::filesystem::path& path) const {
  platform::writeFileAtomically(path, bytes());
}

std::vector<std::string> SafeTensorsWriter::names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

}  // namespace brevanto::llm
