// The JSON documents that come from servers and sync files, of any text: the
// first byte picks the reader, the rest is the document. Each reader gives a
// value or a refusal, never a fault, at any nesting depth.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/learning/SyncRecords.h"
#include "core/llm/remote/ChatCompletionRecords.h"
#include "core/llm/remote/RemoteLLMProfileStore.h"
#include "llm/models/ModelCatalog.h"
#include "platform/DefaultsStore.h"

namespace {

class NoSecrets final : public brevanto::remote::RemoteSecretStore {
 public:
  std::optional<std::string> read(std::string_view) override { return std::nullopt; }
  void write(std::string_view, std::string_view) override {}
  void remove(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brevanto;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      if (const auto reply = remote::ChatCompletionResponse::decode(text)) (void)reply->content();
      break;
    case 1:
      (void)remote::ChatCompletionErrorBody::decode(text);
      break;
    case 2:
      (void)remote::RuvoRankResponse::decode(text);
      break;
    case 3:
      if (const auto manifest = llm::ModelCatalog::Manifest::decode(text)) (void)manifest->totalBytes();
      break;
    case 4:
      try {
        (void)decodeSyncRecords(text);
      } catch (const SyncDecodeError&) {
      }
      break;
    default: {
      platform::DefaultsStore defaults;
      defaults.setData(remote::RemoteLLMProfileStore::profilesKey, text);
      NoSecrets secrets;
      remote::RemoteLLMProfileStore store(defaults, secrets);
      (void)store.loadMetadata();
      break;
    }
  }
  return 0;
}
