// tokenizer.json of any text: a typed error, or a tokenizer that encodes and
// decodes a mixed sample without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "llm/tokenizer/Tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brevanto::llm;
  try {
    const auto tokenizer = Tokenizer::parse({reinterpret_cast<const char*>(data), size});
    const auto ids = tokenizer->encode("Hello 世界 <|im_start|>user\r\n 123 😀 ab\xff");
    (void)tokenizer->decode(ids);
    for (std::int32_t id : ids) (void)tokenizer->decode(id);
    (void)tokenizer->idToToken(tokenizer->idLimit() - 1);
  } catch (const TokenizerError&) {
  }
  return 0;
}
