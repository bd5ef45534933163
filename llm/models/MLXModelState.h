#pragma once

// The state of the local language model, the phases and progress of a load,
// and the errors the runner contract and the snapshot interface throw.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brevanto::llm {

// Compared by case and payload.
struct MLXModelState {
  enum class Kind { downloading, failed, unloaded, loading, ready, unloading };

  Kind kind = Kind::unloaded;
  double fraction = 0.0;  // downloading (not clamped)
  std::string reason;     // failed

  static MLXModelState downloading(double fraction) { return {Kind::downloading, fraction, {}}; }
  static MLXModelState failed(std::string reason) { return {Kind::failed, 0.0, std::move(reason)}; }
  static MLXModelState unloaded() { return {Kind::unloaded, 0.0, {}}; }
  static MLXModelState loading() { return {Kind::loading, 0.0, {}}; }
  static MLXModelState ready() { return {Kind::ready, 0.0, {}}; }
  static MLXModelState unloading() { return {Kind::unloading, 0.0, {}}; }

  friend bool operator==(const MLXModelState&, const MLXModelState&) = default;
};

enum class ModelLoadPhase { downloading, loadingWeights };

// "downloading", "loadingWeights": the texts of the load log lines.
constexpr std::string_view rawValue(ModelLoadPhase phase) {
  return phase == ModelLoadPhase::downloading ? "downloading" : "loadingWeights";
}
// The phase named exactly `raw`; nothing for any other text.
constexpr std::optional<ModelLoadPhase> modelLoadPhase(std::string_view raw) {
  if (raw == "downloading") return ModelLoadPhase::downloading;
  if (raw == "loadingWeights") return ModelLoadPhase::loadingWeights;
  return std::nullopt;
}

struct ModelLoadProgress {
  ModelLoadPhase phase = ModelLoadPhase::downloading;
  // downloading: the downloader's byte fraction; loadingWeights: the
  // runtime's completed fraction of the weight loading.
  double fraction = 0.0;

  friend bool operator==(const ModelLoadProgress&, const ModelLoadProgress&) = default;
};

class RunnerCapabilityError : public std::runtime_error {
 public:
  enum class Kind { polishUnsupported, searchUnsupported };
  explicit RunnerCapabilityError(Kind kind)
      : std::runtime_error(kind == Kind::polishUnsupported ? "polishUnsupported" : "searchUnsupported"),
        kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// The snapshot interface's own error. Carries no user text: callers turn it
// into their own states and messages.
class DownloaderError : public std::runtime_error {
 public:
  enum class Kind { allSourcesFailed, notFoundLocally };
  explicit DownloaderError(Kind kind, std::string detail = {})
      : std::runtime_error(kind == Kind::allSourcesFailed ? "allSourcesFailed" : "notFoundLocally"),
        kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const noexcept { return kind_; }
  // Why, for logs and tests ("manifest status 404"); never shown to users.
  const std::string& detail() const noexcept { return detail_; }

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace brevanto::llm
