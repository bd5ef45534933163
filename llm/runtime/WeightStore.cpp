/*
 * Gathers a model's tensors under the text model's names and hands them out as floats or as linear
 * layers. open fills names_ with the file and stored name of each tensor, while fromTensors fills
 * given_ instead, and view looks a name up in whichever of the two is in use. floats and linear
 * check type and shape, copy the data and then call markTaken, which drives the progress callback.
 * What is left over after the model is built can be read from untakenNames.
 */
#include "llm/runtime/WeightStore.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "llm/runtime/Half.h"
#include "platform/JsonLimits.h"
#include "platform/SharedBytes.h"

namespace brevanto::llm {

using Kind = ModelLoadError::Kind;
namespace fs = std::filesystem;

ModelLoadError::ModelLoadError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

// Maps "model.language_model.norm.weight" and "language_model.model.norm.weight" both to
// "model.norm.weight", and "language_model.lm_head.weight" to "lm_head.weight". The skipped
// prefixes are tested first, because a name such as "model.visual.x" would otherwise fall through
// to the last line and be kept unchanged.
std::optional<std::string> textModelTensorName(const std::string& stored) {
  auto startsWith = [&](const char* prefix) { return stored.rfind(prefix, 0) == 0; };
  for (const char* skipped : {"vision_tower.", "model.visual.", "visual.", "mtp.", "model.mtp.",
                              "model.vision_tower.", "multi_modal_projector."}) {
    if (startsWith(skipped)) return std::nullopt;
  }
  for (const char* prefix : {"model.language_model.", "language_model.model."}) {
    if (startsWith(prefix)) return "model." + stored.substr(std::string(prefix).size());
  }
  if (startsWith("language_model.")) return stored.substr(std::string("language_model.").size());
  return stored;
}

WeightStore WeightStore::open(const fs::path& folder) {
  WeightStore store;
  std::vector<fs::path> paths;
  const fs::path index = folder / "model.safetensors.index.json";
  std::error_code error;
  // With an error code, a failed check counts as no index, and the folder is then searched for
  // safetensors files directly.
  if (fs::exists(index, error)) {
    std::string text;
    try {
      constexpr std::size_t maxBytes = 64u * 1024 * 1024;
      // The size is tested before reading, so an oversized index is refused without being loaded.
      if (fs::file_size(index) > maxBytes) throw ModelLoadError(Kind::badIndex, "shard index is too large");
      text = platform::readRegularTextFile(index, maxBytes);
    } catch (const ModelLoadError&) {
      // Passed on untouched, since the handler below would turn the badIndex of the size test into
      // missingFile.
      throw;
    } catch (const std::exception& failure) {
      throw ModelLoadError(Kind::missingFile, failure.what());
    }
    const auto json = platform::parseBoundedJson<nlohmann::json>(text);
    if (json.is_discarded() || !json.is_object() || !json.contains("weight_map") || !json["weight_map"].is_object()) {
      throw ModelLoadError(Kind::badIndex, index.string() + ": no weight_map object");
    }
    // Many tensors name the same shard, so a set keeps one entry for each file. Only the shard
    // names are used from the map; the tensor names come from the files themselves.
    std::set<std::string> shards;
    for (const auto& [name, file] : json["weight_map"].items()) {
      if (!file.is_string()) throw ModelLoadError(Kind::badIndex, index.string() + ": shard of " + name + " is not text");
      const std::string shard = file.get<std::string>();
      // A shard is a plain file name beside the index, never a path elsewhere.
      if (shard.empty() || shard.find('/') != std::string::npos || shard.find('\\') != std::string::npos ||
          shard == "." || shard == "..") {
        throw ModelLoadError(Kind::badIndex, index.string() + ": shard name \"" + shard + "\" is not a file name");
      }
      shards.insert(shard);
    }
    for (const auto& shard : shards) {
      if (!fs::is_regular_file(folder / shard, error)) {
        throw ModelLoadError(Kind::missingFile, "shard " + shard + " named by the index is missing");
      }
      paths.push_back(folder / shard);
    }
  } else {
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.is_regular_file() && entry.path().extension() == ".safetensors") paths.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes the file indices the same on each run.
    std::sort(paths.begin(), paths.end());
  }
  if (paths.empty()) throw ModelLoadError(Kind::missingFile, folder.string() + " holds no safetensors file");

  for (const auto& path : paths) {
    store.files_.push_back(SafeTensorsFile::open(path));
    // An index is stored rather than a pointer, because files_ may move its elements as it grows.
    const std::size_t fileIndex = store.files_.size() - 1;
    for (const auto& [stored, info] : store.files_.back().tensors()) {
      const auto name = textModelTensorName(stored);
      if (!name) continue;
      // Names are compared after mapping, so "model.norm.weight" and
      // "model.language_model.norm.weight" also collide, even within one file.
      if (!store.names_.emplace(*name, std::make_pair(fileIndex, stored)).second) {
        throw ModelLoadError(Kind::duplicateTensor, "tensor " + *name + " is stored twice");
      }
      store.totalBytes_ += info.end - info.begin;
    }
  }
  return store;
}

WeightStore WeightStore::fromTensors(std::map<std::string, TensorView> tensors) {
  WeightStore store;
  for (const auto& [name, tensor] : tensors) {
    // The file index 0 is only a placeholder: view reads given_ whenever it holds something. With
    // no tensors at all, names_ is empty too, and view reports each name as missing.
    store.names_.emplace(name, std::make_pair(std::size_t{0}, name));
    store.totalBytes_ += tensor.bytes.size();
  }
  // Moved only after the loop, which still reads the names and sizes from the map.
  store.given_ = std::move(tensors);
  return store;
}

bool WeightStore::has(const std::string& name) const { return names_.count(name) != 0; }

// Looking at a tensor does not mark it as taken; callers do that once they have copied the data.
TensorView WeightStore::view(const std::string& name) const {
  if (!given_.empty()) {
    const auto given = given_.find(name);
    if (given == given_.end()) throw ModelLoadError(Kind::missingTensor, "missing tensor " + name);
    return given->second;
  }
  const auto it = names_.find(name);
  if (it == names_.end()) throw ModelLoadError(Kind::missingTensor, "missing tensor " + name);
  return files_[it->second.first].view(it->second.second);
}

void WeightStore::markTaken(const std::string& name) {
  // A tensor used twice, such as one shared by two layers, is counted once and reports progress
  // once, so the fraction does not run ahead.
  if (!taken_.insert(name).second) return;
  takenBytes_ += view(name).bytes.size();
  // Taking 25 of 100 bytes reports 0.25. A total of zero reports nothing, which avoids a division
  // by zero.
  if (progress_ && totalBytes_) progress_(static_cast<double>(takenBytes_) / static_cast<double>(totalBytes_));
}

std::vector<float> WeightStore::floats(const std::string& name, const Shape& shape) {
  const TensorView tensor = view(name);
  if (tensor.shape != shape) {
    throw ModelLoadError(Kind::badTensor, name + " has shape " + shapeText(tensor.shape) + ", expected " +
                                              shapeText(shape));
  }
  // Tested before toFloats, whose std::invalid_argument would otherwise reach the caller in place
  // of a ModelLoadError.
  if (tensor.dtype != DType::float32 && tensor.dtype != DType::bfloat16 && tensor.dtype != DType::float16) {
    throw ModelLoadError(Kind::badTensor, name + " is not a floating-point tensor");
  }
  auto values = toFloats(tensor);
  markTaken(name);
  return values;
}

Linear WeightStore::linear(const std::string& prefix, std::int64_t rows, std::int64_t cols,
                           const std::optional<QuantizationSpec>& expected, bool withBias) {
  std::vector<float> bias;
  if (withBias) bias = floats(prefix + ".bias", {rows});
  const std::string weightName = prefix + ".weight";
  // The presence of ".scales" alone decides between a dense and a quantised layer; `expected` is
  // not consulted for a dense one.
  if (!has(prefix + ".scales")) {
    return Linear::fromDense(floats(weightName, {rows, cols}), rows, cols, std::move(bias));
  }
  const TensorView weight = view(weightName);
  if (weight.dtype != DType::uint32 || weight.shape.size() != 2 || weight.shape[0] != rows || weight.shape[1] <= 0 ||
      (weight.shape[1] * 32) % cols != 0) {
    throw ModelLoadError(Kind::badTensor, weightName + " is not a packed " + std::to_string(rows) + " × " +
                                              std::to_string(cols) + " matrix");
  }
  // The bit width follows from the shape: 512 words a row for 4096 columns give 512 * 32 / 4096 =
  // 4 bits. With 64 scales a row, the group size below is 4096 / 64 = 64.
  const auto bits = static_cast<int>(weight.shape[1] * 32 / cols);
  const TensorView scalesView = view(prefix + ".scales");
  if (scalesView.shape.size() != 2 || scalesView.shape[0] != rows || scalesView.shape[1] <= 0 ||
      cols % scalesView.shape[1] != 0) {
    throw ModelLoadError(Kind::badTensor, prefix + ".scales has shape " + shapeText(scalesView.shape));
  }
  const auto groupSize = static_cast<int>(cols / scalesView.shape[1]);
  // A group has to fill whole 32-bit words: 4-bit weights pack 8 to a word, so a group of 64
  // passes and one of 12 is refused.
  if ((bits != 4 && bits != 8) || groupSize % (32 / bits) != 0) {
    throw ModelLoadError(Kind::badTensor, prefix + " is quantised with " + std::to_string(bits) +
                                              " bits in groups of " + std::to_string(groupSize));
  }
  if (expected && (expected->bits != bits || expected->groupSize != groupSize)) {
    throw ModelLoadError(Kind::badTensor, prefix + " is stored with " + std::to_string(bits) + " bits, group " +
                                              std::to_string(groupSize) + ", unlike its configuration");
  }
  QuantizedMatrix matrix;
  matrix.rows = rows;
  matrix.cols = cols;
  matrix.bits = bits;
  matrix.groupSize = groupSize;
  matrix.packed.resize(static_cast<std::size_t>(rows * matrix.wordsPerRow()));
  std::memcpy(matrix.packed.data(), weight.bytes.data(), weight.bytes.size());
  markTaken(weightName);
  const TensorView biasesView = view(prefix + ".biases");
  const bool stored16 = scalesView.dtype == DType::bfloat16 || scalesView.dtype == DType::float16;
  // The matrix has one scaleFormat for both arrays, so bits are kept only when scales and biases
  // agree in type and shape.
  if (stored16 && biasesView.dtype == scalesView.dtype && biasesView.shape == scalesView.shape) {
    // Kept bit for bit as stored.
    matrix.scaleFormat = scalesView.dtype == DType::bfloat16 ? ScaleFormat::bfloat16 : ScaleFormat::float16;
    matrix.scaleBits.resize(scalesView.bytes.size() / 2);
    matrix.biasBits.resize(biasesView.bytes.size() / 2);
    std::memcpy(matrix.scaleBits.data(), scalesView.bytes.data(), scalesView.bytes.size());
    std::memcpy(matrix.biasBits.data(), biasesView.bytes.data(), biasesView.bytes.size());
    markTaken(prefix + ".scales");
    markTaken(prefix + ".biases");
  } else {
    // 32-bit scales (rare in MLX files), or scales and biases of two types,
    // are rounded to bfloat16, which keeps their range: at most 2⁻⁹ of each
    // value.
    const auto scales = floats(prefix + ".scales", scalesView.shape);
    // Asking for the shape of the scales makes biases of another shape fail here. floats also
    // marks both tensors as taken, so this branch does not call markTaken itself.
    const auto biases = floats(prefix + ".biases", scalesView.shape);
    matrix.scaleFormat = ScaleFormat::bfloat16;
    for (const float s : scales) matrix.scaleBits.push_back(floatToBfloat16(s));
    for (const float b : biases) matrix.biasBits.push_back(floatToBfloat16(b));
  }
  return Linear::fromQuantized(std::move(matrix), std::move(bias));
}

std::vector<std::string> WeightStore::untakenNames() const {
  std::vector<std::string> names;
  // Lists mapped names in sorted order. Tensors that open skipped were not entered in names_, so
  // they do not show up as left over.
  for (const auto& [name, location] : names_) {
    if (!taken_.count(name)) names.push_back(name);
  }
  return names;
}

}  // namespace brevanto::llm
