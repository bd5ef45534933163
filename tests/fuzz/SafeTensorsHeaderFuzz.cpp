// A safetensors file of any bytes: a typed error or a file whose every view
// stays inside the input.
#include <cstddef>
#include <cstdint>

#include "llm/runtime/SafeTensors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brevanto;
  try {
    const auto file = llm::SafeTensorsFile::parse(platform::SharedBytes::copyOf({data, size}));
    for (const auto& [name, info] : file.tensors()) {
      const auto view = file.view(name);
      if ((view.dtype == llm::DType::float32 || view.dtype == llm::DType::bfloat16 ||
           view.dtype == llm::DType::float16) && view.bytes.size() <= 1 << 16) {
        (void)llm::toFloats(view);
      }
    }
  } catch (const llm::SafeTensorsError&) {
  }
  return 0;
}
