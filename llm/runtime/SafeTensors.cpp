/*
 * Turns a file, or bytes already in memory, into a table of tensors whose ranges have been
 * checked, then hands out views by name. Opening maps the file and passes the bytes to the same
 * checks an in-memory caller gets, so both paths accept and refuse the same content. The header is
 * read first, then each entry's type, shape and range, and last the ranges against one another. A
 * failure at any step throws, so no half-filled object reaches the caller. Later lookups rely on
 * those checks and only test the name.
 */
#include "llm/runtime/SafeTensors.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/JsonLimits.h"

namespace brevanto::llm {

using Kind = SafeTensorsError::Kind;

SafeTensorsError::SafeTensorsError(Kind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

namespace {

// Puts the source in front of the message so an error names its file. As it never returns, code
// after a failed check may use the value that was checked, such as the optional dtype.
[[noreturn]] void fail(Kind kind, const std::string& source, const std::string& what) {
  throw SafeTensorsError(kind, source + ": " + what);
}

}  // namespace

SafeTensorsFile SafeTensorsFile::open(const std::filesystem::path& path) {
  platform::SharedBytes bytes;
  // Only the mapping sits inside the try: a refusal from parse keeps its own kind instead of
  // becoming unreadable.
  try {
    bytes = platform::SharedBytes::mapFile(path);
  } catch (const std::exception& error) {
    fail(Kind::unreadable, path.string(), error.what());
  }
  return parse(std::move(bytes), path.string());
}

SafeTensorsFile SafeTensorsFile::parse(platform::SharedBytes bytes, std::string sourceName) {
  // Copied first because sourceName is moved into the call below, and the handler still needs the
  // text.
  const std::string source = sourceName;
  try {
    return parseChecked(std::move(bytes), std::move(sourceName));
  } catch (const nlohmann::json::exception& error) {
    fail(Kind::malformedHeader, source, error.what());
  }
}

SafeTensorsFile SafeTensorsFile::parseChecked(platform::SharedBytes bytes, std::string sourceName) {
  SafeTensorsFile file;
  file.bytes_ = std::move(bytes);
  file.sourceName_ = std::move(sourceName);
  const std::string& source = file.sourceName_;
  const std::uint64_t total = file.bytes_.size();
  if (total < 8) fail(Kind::truncated, source, "shorter than the 8-byte header length");
  std::uint64_t headerSize = 0;
  // The lowest byte comes first in the file, so the loop starts from the last: bytes 16, 1 and six
  // zeros give 1 · 256 + 16 = 272.
  for (int i = 7; i >= 0; --i) headerSize = (headerSize << 8) | file.bytes_.data()[i];
  if (headerSize > maxHeaderBytes) {
    fail(Kind::headerTooLarge, source, "header of " + std::to_string(headerSize) + " bytes is above the cap");
  }
  // The subtraction cannot wrap, as total is at least 8 here. A header that ends exactly at the
  // end of the file passes and leaves a data area of zero bytes.
  if (headerSize > total - 8) fail(Kind::truncated, source, "header runs past the end of the file");
  file.dataStart_ = 8 + headerSize;
  file.dataSize_ = total - file.dataStart_;

  const std::string_view headerText = file.bytes_.view().substr(8, static_cast<std::size_t>(headerSize));
  // Depth is measured on the raw text, before the parser builds a tree from it.
  if (!platform::jsonNestingWithin(headerText)) fail(Kind::malformedHeader, source, "header nests too deeply");
  // With exceptions off, bad syntax yields a discarded value, tested next. Accessors used further
  // down can still throw the library's own exceptions, which parse turns into malformedHeader.
  nlohmann::json header = nlohmann::json::parse(headerText, nullptr, /*allow_exceptions=*/false);
  if (header.is_discarded()) fail(Kind::malformedHeader, source, "header is not valid JSON");
  if (!header.is_object()) fail(Kind::malformedHeader, source, "header is not a JSON object");

  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const auto& [name, entry] : header.items()) {
    if (name == "__metadata__") {
      if (!entry.is_object()) fail(Kind::malformedHeader, source, "__metadata__ is not an object");
      for (const auto& [key, value] : entry.items()) {
        if (!value.is_string()) fail(Kind::malformedHeader, source, "metadata value of " + key + " is not text");
        file.metadata_[key] = value.get<std::string>();
      }
      continue;
    }
    if (!entry.is_object()) fail(Kind::malformedHeader, source, "entry " + name + " is not an object");
    const auto dtypeIt = entry.find("dtype");
    const auto shapeIt = entry.find("shape");
    const auto offsetsIt = entry.find("data_offsets");
    if (dtypeIt == entry.end() || shapeIt == entry.end() || offsetsIt == entry.end()) {
      fail(Kind::malformedHeader, source, "entry " + name + " lacks dtype, shape or data_offsets");
    }
    if (!dtypeIt->is_string()) fail(Kind::malformedHeader, source, "dtype of " + name + " is not text");
    const auto dtype = parseSafetensorsDType(dtypeIt->get_ref<const std::string&>());
    if (!dtype) fail(Kind::unsupportedType, source, "unknown dtype of " + name);
    if (!shapeIt->is_array() || shapeIt->size() > 8) {
      fail(Kind::badShape, source, "shape of " + name + " is not a list of at most 8 extents");
    }
    SafeTensorInfo info;
    info.dtype = *dtype;
    for (const auto& extent : *shapeIt) {
      // The library marks a number unsigned only if it was written as a non-negative integer, so
      // -1 and 2.0 are both refused. The 2^40 limit keeps the cast to a signed extent exact.
      if (!extent.is_number_unsigned() || extent.get<std::uint64_t>() > (1ull << 40)) {
        fail(Kind::badShape, source, "shape of " + name + " holds an invalid extent");
      }
      info.shape.push_back(static_cast<std::int64_t>(extent.get<std::uint64_t>()));
    }
    const auto count = elementCount(info.shape);
    // Bounds the count so that multiplying it by an element size of up to 8 bytes stays within 64
    // bits in the range check below.
    if (!count || static_cast<std::uint64_t>(*count) > (UINT64_MAX / 8)) {
      fail(Kind::badShape, source, "shape of " + name + " overflows");
    }
    if (!offsetsIt->is_array() || offsetsIt->size() != 2 || !(*offsetsIt)[0].is_number_unsigned() ||
        !(*offsetsIt)[1].is_number_unsigned()) {
      fail(Kind::badOffsets, source, "data_offsets of " + name + " are not two byte positions");
    }
    info.begin = (*offsetsIt)[0].get<std::uint64_t>();
    info.end = (*offsetsIt)[1].get<std::uint64_t>();
    // The order of begin and end is settled here, so the subtraction that follows cannot wrap. An
    // end equal to the data size is valid, since end is exclusive.
    if (info.begin > info.end || info.end > file.dataSize_) {
      fail(Kind::badOffsets, source, "data_offsets of " + name + " lie outside the data");
    }
    // A float32 tensor of shape [2, 3] needs 6 · 4 = 24 bytes, so offsets 100 and 124 pass while
    // 100 and 128 do not.
    if (info.end - info.begin != static_cast<std::uint64_t>(*count) * dtypeSize(info.dtype)) {
      fail(Kind::badOffsets, source, "byte range of " + name + " does not match its shape " + shapeText(info.shape));
    }
    // An empty tensor holds no byte, wherever its offsets point.
    if (info.end > info.begin) ranges.emplace_back(info.begin, info.end);
    file.tensors_.emplace(name, std::move(info));
  }
  // Once sorted by start, any overlap shows up between two neighbours, so one pass is enough.
  // Ranges that touch, such as 0–16 and 16–32, are accepted, and so are gaps.
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) fail(Kind::badOffsets, source, "tensor byte ranges overlap");
  }
  return file;
}

bool SafeTensorsFile::contains(std::string_view name) const {
  return tensors_.find(std::string(name)) != tensors_.end();
}

TensorView SafeTensorsFile::view(std::string_view name) const {
  const auto it = tensors_.find(std::string(name));
  if (it == tensors_.end()) throw std::out_of_range(sourceName_ + ": no tensor " + std::string(name));
  const SafeTensorInfo& info = it->second;
  TensorView view;
  view.dtype = info.dtype;
  view.shape = info.shape;
  // Offsets count from the data area, not the file: with a 120-byte header the data starts at 128,
  // so a tensor beginning at 64 is read from byte 192.
  view.bytes = bytes_.span().subspan(static_cast<std::size_t>(dataStart_ + info.begin),
                                     static_cast<std::size_t>(info.end - info.begin));
  view.owner = std::make_shared<platform::SharedBytes>(bytes_);
  return view;
}

}  // namespace brevanto::llm
