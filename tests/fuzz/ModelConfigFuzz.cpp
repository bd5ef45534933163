// config.json of any text: a typed error or a configuration.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "llm/runtime/ModelConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto config = brevanto::llm::ModelConfig::parse({reinterpret_cast<const char*>(data), size});
    (void)config.quantizationFor("model.layers.0.mlp.up_proj");
  } catch (const brevanto::llm::ConfigError&) {
  }
  return 0;
}
