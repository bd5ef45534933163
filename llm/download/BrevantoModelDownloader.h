#pragma once

// Finds a model's snapshot folder on disk or downloads it, verified, into
// the application's model cache.
//
// Lookup, first complete folder wins: <cache>/models/<org>/<model>, the
// revision of the Hugging Face hub cache that refs/main names, each other
// revision there (models--<org>--<model>/snapshots), then
// <documents root>/models/<org>/<model>. A folder is complete when it
// holds an entry with the extension "safetensors", "config.json" and
// "tokenizer.json", every shard its model.safetensors.index.json names,
// and, when a download recorded its manifest there, every file of that
// manifest at its declared size with the run's verified stamp; local
// folders are taken without hashing.
//
// Download rules: the identifier must be two safe path segments; the
// manifest (at most 1 MiB) must describe the identifier asked for and list
// only plain file names; each file that is missing or differs streams into
// a hidden temporary file inside the snapshot folder, is checked against
// its declared size and SHA-256, flushed to disk and then renamed over the
// old copy, so a failed run never loses a good file. A transfer is stopped
// as soon as it passes its declared size, or when it falls under the speed
// floor or past its deadline (TransferLimits). Stale temporary files of an
// earlier run are removed first. Nothing is written through a symbolic
// link, and the two lookup roots are never changed.

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/llm/remote/RemoteChatTransport.h"
#include "llm/models/Downloader.h"
#include "llm/models/MLXModelState.h"
#include "platform/runtime/Clock.h"

namespace brevanto::llm {

class BrevantoModelDownloader final : public Downloader {
 public:
  static constexpr std::array<std::string_view, 2> requiredFiles = {"config.json", "tokenizer.json"};
  static constexpr std::size_t maxManifestBytes = 1024 * 1024;
  // The prefix of the temporary files; manifest names never start with ".".
  static constexpr std::string_view temporaryPrefix = ".download-";
  // The manifest a download works from, written before any file changes,
  // and the digest of it written once every file it lists is verified.
  static constexpr std::string_view manifestRecordName = ".brevanto-manifest.json";
  static constexpr std::string_view verifiedStampName = ".brevanto-verified";
  // How often one folder may log that it is incomplete.
  static constexpr std::chrono::seconds incompleteLogInterval{60};

  // `transport` defaults to a libcurl transport of its own; `clock` paces
  // the incomplete-snapshot line.
  BrevantoModelDownloader(std::filesystem::path hubCacheDirectory, std::filesystem::path documentsCacheDirectory,
                          std::shared_ptr<remote::RemoteChatTransport> transport = nullptr,
                          const runtime::Clock* clock = nullptr);

  // How fast a file must arrive: averaged over `window` it must beat
  // `minimumBytesPerSecond`, and the whole file must be in by the time that
  // speed allows for its declared size plus two windows.
  struct TransferLimits {
    std::int64_t minimumBytesPerSecond = remote::HttpRequest::defaultMinimumBytesPerSecond;
    std::chrono::seconds window = remote::HttpRequest::defaultStallWindow;
    std::chrono::milliseconds deadlineFor(std::int64_t bytes) const;
  };
  void setTransferLimits(TransferLimits limits) { limits_ = limits; }
  // For the speech model, whose loader writes tokenizer.json from them: a
  // snapshot with vocab.json and merges.txt counts as having its tokenizer.
  static constexpr std::array<std::string_view, 2> tokenizerSources = {"vocab.json", "merges.txt"};
  void setAcceptsTokenizerSources(bool accepts) { acceptsTokenizerSources_ = accepts; }

  std::filesystem::path ensureModel(const std::string& id, const std::string& modelsBaseURL,
                                    const std::filesystem::path& cacheDirectory,
                                    const DownloadProgress& progress) override;
  bool hasLocalModel(const std::string& id, const std::filesystem::path& cacheDirectory) const override;

  std::optional<std::filesystem::path> localSnapshot(const std::string& id,
                                                     const std::filesystem::path& cacheDirectory) const;
  bool directoryHasWeights(const std::filesystem::path& folder) const;
  static std::optional<std::string> digest(const std::filesystem::path& file);

  const std::filesystem::path& hubCacheDirectory() const noexcept { return hubCacheDirectory_; }
  const std::filesystem::path& documentsCacheDirectory() const noexcept { return documentsCacheDirectory_; }

 private:
  struct IncompleteLog;

  std::filesystem::path hubCacheDirectory_;
  std::filesystem::path documentsCacheDirectory_;
  std::shared_ptr<remote::RemoteChatTransport> transport_;
  std::shared_ptr<IncompleteLog> incompleteLog_;
  TransferLimits limits_;
  bool acceptsTokenizerSources_ = false;
};

}  // namespace brevanto::llm
