#pragma once

// The weights of a model folder: one safetensors file, or shards listed by
// "model.safetensors.index.json". Names are normalised to the text model's
// ("model.layers.0.…", "lm_head.…") whether the checkpoint nests the text
// model of a vision-language one or not; vision and multi-token-prediction
// tensors are skipped. Tensors are copied out of the mapping as the model
// takes them, so a file changed on disk later cannot fault a running model.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "llm/runtime/Linear.h"
#include "llm/runtime/ModelConfig.h"
#include "llm/runtime/SafeTensors.h"

namespace brevanto::llm {

class ModelLoadError : public std::runtime_error {
 public:
  enum class Kind {
    missingFile,       // no weight file, or a shard the index names is absent
    badIndex,          // the shard index is not what it should be
    missingTensor,     // the model needs a tensor the files lack
    unexpectedTensor,  // the files hold a tensor the model has no place for
    duplicateTensor,   // two files hold the same name
    badTensor,         // wrong type or shape
  };
  ModelLoadError(Kind kind, const std::string& message);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

class WeightStore {
 public:
  static WeightStore open(const std::filesystem::path& folder);
  // Tensors already gathered and named by a caller (a loader that renames
  // or filters a checkpoint first); names are taken as given.
  static WeightStore fromTensors(std::map<std::string, TensorView> tensors);

  bool has(const std::string& name) const;
  TensorView view(const std::string& name) const;
  // A float tensor of exactly `shape`, widened to 32-bit floats.
  std::vector<float> floats(const std::string& name, const Shape& shape);
  // The linear layer `prefix` (".weight", and ".scales"/".biases" when it is
  // quantised, ".bias" when `withBias`) of rows × cols.
  Linear linear(const std::string& prefix, std::int64_t rows, std::int64_t cols,
                const std::optional<QuantizationSpec>& expected, bool withBias);

  // Names present in the files that nothing has taken yet.
  std::vector<std::string> untakenNames() const;
  std::uint64_t totalBytes() const noexcept { return totalBytes_; }
  std::uint64_t takenBytes() const noexcept { return takenBytes_; }
  // Called with the taken fraction of the bytes after every tensor.
  void setProgress(std::function<void(double)> progress) { progress_ = std::move(progress); }

 private:
  void markTaken(const std::string& name);

  std::vector<SafeTensorsFile> files_;
  std::map<std::string, std::pair<std::size_t, std::string>> names_;  // normalised → (file, stored name)
  std::map<std::string, TensorView> given_;  // fromTensors: name → tensor
  std::set<std::string> taken_;
  std::uint64_t totalBytes_ = 0;
  std::uint64_t takenBytes_ = 0;
  std::function<void(double)> progress_;
};

// The text model's name for a stored tensor name, or nothing for a tensor
// the text model never reads (vision tower, multi-token prediction).
std::optional<std::string> textModelTensorName(const std::string& stored);

}  // namespace brevanto::llm
