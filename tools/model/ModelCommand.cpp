/*
 * Finds, fetches, deletes and test-loads on-device models for a shell command, with results on
 * `out` and progress and failures on `err`. runModel checks the verb and its argument count and
 * resolves the name to a repository id before a verb runs, so the verbs rely on a checked id.
 * Listing, downloading and loading look models up through the downloader's localSnapshot, while
 * removal walks folder descriptors below the cache directory. The environment is passed along as
 * const, and the verbs share no other state.
 */
#include "tools/model/ModelCommand.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <ostream>
#include <system_error>
#include <vector>

#include "llm/download/BrevantoModelDownloader.h"
#include "llm/local/MLXModelManager.h"
#include "llm/models/MLXModelPaths.h"
#include "llm/models/ModelCatalog.h"
#include "llm/models/ModelPreset.h"

namespace brevanto::tools {

namespace fs = std::filesystem;

// The header's extern declaration gives this const pointer external linkage, which main.cpp needs
// to print it; a namespace-scope const would otherwise be private to this source file.
const char* const kModelUsage =
    "usage: brevanto-model [--cache DIR] [--base-url URL] COMMAND\n"
    "  list              the presets and where each model is on this machine\n"
    "  download ID       fetch a model from the model server into the cache, verified\n"
    "  remove ID         delete a model from the cache (the Hugging Face caches are left alone)\n"
    "  load ID           load a model that is on this machine, timed, and print its shape\n"
    "ID is a preset (quality, fast, light; list says which the model server offers) or a\n"
    "repository id (org/model).\n";

ModelEnvironment systemModelEnvironment() {
  ModelEnvironment environment;
  environment.cacheDirectory = llm::MLXModelPaths::defaultCacheDirectory();
  environment.hubCache = llm::MLXModelPaths::huggingFaceHubCache();
  environment.documentsCache = llm::MLXModelPaths::documentsHuggingFaceCache();
  environment.modelsBaseURL = std::string(llm::ModelCatalog::baseURL);
  // Tests stderr because the progress bar is drawn there; stdout may be piped without losing the
  // bar.
  environment.interactive = ::isatty(STDERR_FILENO) == 1;
  return environment;
}

namespace {

// A preset's raw value or a repository identifier; nothing otherwise.
std::optional<std::string> modelIDOf(const std::string& id) {
  // Presets are tried first, so "light" becomes the catalogue's repository id and never reaches
  // the check below.
  if (const auto preset = llm::modelPreset(id)) return std::string(llm::modelID(*preset));
  // The id later becomes part of a path that remove() deletes, so text failing this check must not
  // get through.
  if (llm::ModelCatalog::isSafeModelID(id)) return id;
  return std::nullopt;
}

// Adds up the entries directly in the folder without descending. Error codes are used instead of
// exceptions: an unreadable folder counts as 0, and an entry whose size cannot be read adds
// nothing.
std::int64_t folderBytes(const fs::path& folder) {
  std::int64_t total = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code sizeError;
    const auto size = fs::file_size(it->path(), sizeError);  // follows the hub's links into its blobs
    if (!sizeError) total += static_cast<std::int64_t>(size);
  }
  return total;
}

struct Places {
  std::optional<fs::path> cache, hub, documents;
};

// Looks in each of the three caches separately. localSnapshot returns a single folder, so one
// downloader given all the roots could not show that a model is present in several.
Places placesOf(const std::string& id, const ModelEnvironment& environment) {
  // Stands in for the roots that are not being asked; the separation depends on no model lying
  // under this path.
  const fs::path nowhere = environment.cacheDirectory / ".none";
  Places places;
  // One lookup root at a time, with the downloader's own completeness rule.
  llm::BrevantoModelDownloader cacheOnly(nowhere, nowhere);
  if (const auto found = cacheOnly.localSnapshot(id, environment.cacheDirectory)) places.cache = *found;
  llm::BrevantoModelDownloader hubOnly(environment.hubCache, nowhere);
  if (const auto found = hubOnly.localSnapshot(id, nowhere)) places.hub = *found;
  llm::BrevantoModelDownloader documentsOnly(nowhere, environment.documentsCache);
  if (const auto found = documentsOnly.localSnapshot(id, nowhere)) places.documents = *found;
  return places;
}

// Decimal megabytes: 1500000 bytes give "1.5 MB". Even the largest 64-bit count needs only 18
// characters, so the buffer is large enough.
std::string megabytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// Redraws one line per whole percent on a terminal; otherwise writes a line
// at every tenth.
class ProgressBar {
 public:
  ProgressBar(std::ostream& err, bool interactive, std::string label)
      : err_(err), interactive_(interactive), label_(std::move(label)) {}

  void update(double fraction) {
    // A NaN would pass through the clamp, and converting it to int is undefined.
    if (!std::isfinite(fraction)) return;
    // Rounds down, so 0.999 shows as 99 and 100 appears only once the fraction reaches 1.
    const int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
    std::lock_guard lock(mutex_);
    // The display only moves forward; a repeated or lower percentage is dropped.
    if (percent <= shown_) return;
    if (interactive_) {
      // The bar has 30 cells: 50 % gives 15 filled and 15 dots.
      const int filled = percent * 30 / 100;
      err_ << '\r' << label_ << " [" << std::string(static_cast<std::size_t>(filled), '#')
           << std::string(static_cast<std::size_t>(30 - filled), '.') << "] " << percent << "%" << std::flush;
    } else if (percent / 10 > shown_ / 10 || shown_ < 0) {
      // Going from 7 to 23 writes a line, as 2 > 0, while 23 to 29 writes none. The `shown_ < 0`
      // test is for the first report: -1 / 10 is 0 in C++, so a first value below 10 would
      // otherwise be skipped.
      err_ << label_ << ' ' << percent << "%\n";
    }
    shown_ = percent;
  }
  // Ends the redrawn line so that later text starts on its own one; call it before writing
  // anything else to the stream. Nothing is written if no bar was drawn.
  void finish() {
    std::lock_guard lock(mutex_);
    if (interactive_ && shown_ >= 0) err_ << '\n';
  }

 private:
  std::ostream& err_;
  bool interactive_;
  std::string label_;
  std::mutex mutex_;
  // Starts below zero so that 0 % counts as progress and is shown.
  int shown_ = -1;
};

int list(const ModelEnvironment& environment, std::ostream& out) {
  for (llm::ModelPreset preset : llm::allModelPresets) {
    const std::string id(llm::modelID(preset));
    out << llm::rawValue(preset) << '\t' << id << '\t' << llm::displayName(preset) << '\t'
        << (llm::isDistributed(preset) ? "offered" : "not offered") << '\n';
    const Places places = placesOf(id, environment);
    // Prints nothing for a cache without the model; the case where all three lack it gets its own
    // line below.
    const auto line = [&](const char* where, const std::optional<fs::path>& folder) {
      if (folder) out << "  " << where << '\t' << folder->string() << '\t' << megabytes(folderBytes(*folder)) << '\n';
    };
    line("cache", places.cache);
    line("hub", places.hub);
    line("documents", places.documents);
    if (!places.cache && !places.hub && !places.documents) out << "  not on this machine\n";
  }
  return 0;
}

int download(const std::string& id, const ModelEnvironment& environment, std::ostream& out, std::ostream& err) {
  llm::BrevantoModelDownloader downloader(environment.hubCache, environment.documentsCache);
  // The downloader knows the hub and documents caches too, so a copy found there also counts and
  // nothing is fetched.
  if (const auto local = downloader.localSnapshot(id, environment.cacheDirectory)) {
    out << "already on this machine: " << local->string() << '\n';
    return 0;
  }
  ProgressBar bar(err, environment.interactive, id);
  try {
    const fs::path folder = downloader.ensureModel(id, environment.modelsBaseURL, environment.cacheDirectory,
                                                   [&](double fraction) { bar.update(fraction); });
    bar.finish();
    out << "downloaded " << id << " to " << folder.string() << " (" << megabytes(folderBytes(folder)) << ")\n";
    return 0;
  } catch (const llm::DownloaderError& error) {
    // The bar's line is closed before the message, here and in the general handler, or the error
    // would run on from the bar. This type has its own handler for its detail text and the hint
    // that follows.
    bar.finish();
    err << "download failed: " << error.what();
    if (!error.detail().empty()) err << " (" << error.detail() << ")";
    err << '\n';
    // No server had it: the Hugging Face tools fill the hub cache, which is
    // read as it is.
    err << "to get the model another way: hf download " << id << " (or huggingface-cli download " << id
        << ") puts it in " << environment.hubCache.string() << ", where Brevanto finds it\n";
  } catch (const std::exception& error) {
    bar.finish();
    err << "download failed: " << error.what() << '\n';
  }
  return 1;
}

// A descriptor closed when it goes out of scope.
class OpenFolder {
 public:
  // Takes ownership of the descriptor. A negative one is allowed, so the result of a failed open
  // can be stored and tested through get().
  explicit OpenFolder(int fd) : fd_(fd) {}
  ~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, possibly hitting an unrelated file that had
  // since been given the number.
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Opens the folder `name` below `parent` only when it is a folder itself,
// never through a symbolic link.
int openFolderAt(int parent, const std::string& name) {
  // O_NOFOLLOW guards only the last path component, so `name` must be a single one. A link or a
  // plain file fails with ELOOP or ENOTDIR, which the callers tell apart from other errors.
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes `name` below `parent` and everything in it without following a
// link anywhere: a link is removed as a link. 0 or an errno.
int removeTreeAt(int parent, const std::string& name) {
  // Works depth first, each level relative to its parent's descriptor, and keeps one folder open
  // per level of nesting.
  const int fd = openFolderAt(parent, name);
  if (fd < 0) {
    // These two errors mean that the entry is a link or a file, to be unlinked directly; others,
    // such as a missing entry, go back to the caller.
    if (errno != ENOTDIR && errno != ELOOP) return errno;
    return ::unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
  }
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    // Saved first because close() may overwrite errno. The descriptor is still ours here; after a
    // successful fdopendir, closedir closes it.
    const int failure = errno;
    ::close(fd);
    return failure;
  }
  // The names are gathered before anything is deleted, as removing entries during a readdir walk
  // leaves it unspecified what the walk still returns.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.emplace_back(entryName);
  }
  int failure = 0;
  for (const std::string& entryName : names) {
    // A failure does not stop the loop. If the second of three entries cannot be removed, the
    // first and third still go, and the first error is the one reported.
    if (const int result = removeTreeAt(::dirfd(folder), entryName); result != 0 && failure == 0) failure = result;
  }
  ::closedir(folder);
  // Something is left inside, so removing the folder would fail as well and hide the real cause.
  if (failure != 0) return failure;
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int remove(const std::string& id, const ModelEnvironment& environment, std::ostream& out, std::ostream& err) {
  const fs::path folder = environment.cacheDirectory / "models" / id;
  // Each level opened on its own, so that a link in place of models/, the
  // organisation or the model never leads the removal out of the cache.
  const std::size_t slash = id.find('/');
  // For "org/model" the slash is at 3, which gives the levels "org" and "model".
  const std::string modelName = id.substr(slash + 1);
  int failure = 0;
  const auto openLevel = [&failure](int parent, const std::string& name) {
    // Once a level has failed, the deeper ones are not tried, so `failure` keeps the errno of the
    // first failing level instead of a later bad-descriptor error.
    if (parent < 0) return -1;
    const int fd = openFolderAt(parent, name);
    if (fd < 0) failure = errno;
    return fd;
  };
  // Opened without O_NOFOLLOW: the cache directory itself may be a link, only the levels below it
  // may not.
  const OpenFolder cache(::open(environment.cacheDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cache.get() < 0) failure = errno;
  const OpenFolder models(openLevel(cache.get(), "models"));
  const OpenFolder organisation(openLevel(models.get(), id.substr(0, slash)));
  const OpenFolder model(openLevel(organisation.get(), modelName));
  if (model.get() < 0) {
    if (failure == ELOOP || failure == ENOTDIR) {
      err << folder.string() << " is not a plain folder of the model cache (a link leads elsewhere); nothing removed\n";
      return 1;
    }
    // The model could not be opened for some other reason, usually because it is absent; the other
    // caches are searched so that the message can name copies that stay.
    const Places places = placesOf(id, environment);
    err << id << " is not in the model cache";
    if (places.hub) err << "; the Hugging Face cache copy at " << places.hub->string() << " is left alone";
    if (places.documents) err << "; the copy at " << places.documents->string() << " is left alone";
    err << '\n';
    return 1;
  }
  // Measured now, as there is nothing left to measure after the removal.
  const std::int64_t bytes = folderBytes(folder);
  // Goes through the organisation's open descriptor, not the path, so the levels checked above are
  // the ones used. The organisation folder stays, even when empty.
  if (const int removal = removeTreeAt(organisation.get(), modelName); removal != 0) {
    err << "could not remove " << folder.string() << ": " << std::generic_category().message(removal) << '\n';
    return 1;
  }
  out << "removed " << folder.string() << " (" << megabytes(bytes) << ")\n";
  return 0;
}

int load(const std::string& id, const ModelEnvironment& environment, std::ostream& out, std::ostream& err) {
  auto downloader = std::make_shared<llm::BrevantoModelDownloader>(environment.hubCache, environment.documentsCache);
  // Checked before the manager is created, so that a missing model is reported instead of fetched
  // by a command meant to time a load.
  const auto folder = downloader->localSnapshot(id, environment.cacheDirectory);
  if (!folder) {
    err << id << " is not on this machine; brevanto-model download " << id << " fetches it\n";
    return 1;
  }
  llm::MLXModelManager::Environment managerEnvironment;
  managerEnvironment.documentsHuggingFaceCache = environment.documentsCache;
  llm::MLXModelManager manager(id, environment.cacheDirectory, environment.modelsBaseURL,
                               llm::MLXModelManager::defaultIdleTimeout, downloader, CorrectionPromptBuilder(),
                               llm::MLXModelManager::defaultGPUCacheLimitBytes, std::move(managerEnvironment));
  ProgressBar bar(err, environment.interactive, "loading");
  // Started after the manager is built, so the time covers loadIfNeeded and not the lookup or the
  // setup.
  const auto start = std::chrono::steady_clock::now();
  try {
    auto container = manager.loadIfNeeded([&](const llm::ModelLoadProgress& progress) {
      // Other phases are ignored: the bar never goes back, so a high fraction from one of them
      // would hold it there while the weights load.
      if (progress.phase == llm::ModelLoadPhase::loadingWeights) bar.update(progress.fraction);
    });
    bar.finish();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    out << "loaded " << id << " from " << folder->string() << " in " << ms.count() << " ms\n";
    container->perform([&](llm::LoadedModel& model) {
      const llm::ModelConfig& c = model.model->config();
      out << "model_type " << c.modelType << "\nlayers " << c.layerCount << "\nhidden " << c.hiddenSize
          << "\nintermediate " << c.intermediateSize << "\nheads " << c.headCount << "\nkv_heads "
          << c.keyValueHeadCount << "\nhead_dim " << c.headDim << "\nvocabulary " << c.vocabularySize
          << "\nquantization "
          << (c.quantization ? std::to_string(c.quantization->bits) + " bits, group " +
                                   std::to_string(c.quantization->groupSize)
                             : std::string("none"))
          << "\nbytes_per_token " << model.model->weightBytesPerToken() << '\n';
      // This is only the lambda's result and is discarded; the exit status is the return after the
      // call.
      return 0;
    });
    return 0;
  } catch (const std::exception& error) {
    bar.finish();
    err << "load failed: " << error.what() << '\n';
    return 1;
  }
}

}  // namespace

int runModel(std::span<const std::string> args, const ModelEnvironment& environment, std::ostream& out,
             std::ostream& err) {
  if (args.empty()) {
    err << kModelUsage;
    return 2;
  }
  const std::string& verb = args[0];
  // The argument count must match exactly, so "list" with anything after it falls through to the
  // usage text.
  if (verb == "list" && args.size() == 1) return list(environment, out);
  if ((verb == "download" || verb == "remove" || verb == "load") && args.size() == 2) {
    // Resolved once for all three verbs, and a bad name is a usage error (2) before any cache or
    // server is touched.
    const std::optional<std::string> id = modelIDOf(args[1]);
    if (!id) {
      err << "not a preset or a repository id: " << args[1] << '\n';
      return 2;
    }
    if (verb == "download") return download(*id, environment, out, err);
    if (verb == "remove") return remove(*id, environment, out, err);
    return load(*id, environment, out, err);
  }
  // Reached by an unknown verb as well as by a known one with a missing or extra argument.
  err << kModelUsage;
  return 2;
}

}  // namespace brevanto::tools
