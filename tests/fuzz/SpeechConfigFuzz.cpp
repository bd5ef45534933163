// A speech model's config.json of any text: a typed error or a
// configuration that writes and reads back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "llm/asr/model/Qwen3ASRConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto config = brevanto::llm::Qwen3ASRConfig::parse({reinterpret_cast<const char*>(data), size});
    (void)brevanto::llm::Qwen3ASRConfig::parse(config.toJSON());
  } catch (const brevanto::llm::SpeechConfigError&) {
  }
  return 0;
}
