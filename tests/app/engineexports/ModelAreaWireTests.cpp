/*
 * Encodes a full model page state, decodes it again and compares the two, then feeds the decoders
 * replies they must turn down. No bus is involved: the variants are built and read in memory.
 */
#include "app/engineexports/ModelAreaWire.h"

#include <gtest/gtest.h>

namespace brevanto::testing {
namespace {

using settings::ModelAreaState;
namespace Wire = settings::ModelAreaWire;

TEST(ModelAreaWireTest, AStateCrossesTheBusWhole) {
  // The values are meant to catch tidying on the way: the unknown preference "bogus" and the
  // spaces around " toy " must arrive unchanged, and a size of 1234 must stay distinct from no
  // size.
  ModelAreaState state;
  state.activeBackend = LLMBackendID::remote;
  state.activeAvailability = LLMProviderAvailability::unavailable("rateLimited");
  state.statuses = {{LLMBackendID::mlx, LLMProviderAvailability::needsDownload(1234), "MLX 轻量", "本地"},
                    {LLMBackendID::null, LLMProviderAvailability::needsDownload(std::nullopt), "关闭", ""}};
  state.preference = "bogus";
  state.modelPreset = "light";
  state.fallbackOnRateLimit = true;
  state.remoteModel = " toy ";
  state.resetsAt = "2027-03-01";
  state.statusLine = "LLM：不用模型";
  state.profiles = {{"8f5e0c3a-0000-4000-8000-000000000001", "公司", "http://127.0.0.1:1/v1", "toy", true}};
  state.activeProfileID = "8f5e0c3a-0000-4000-8000-000000000001";
  state.download = llm::MLXModelState::downloading(0.25);
  const enginebus::BusVariant wire = Wire::encode(state);
  EXPECT_EQ(Wire::decode(wire.get()), state);
}

TEST(ModelAreaWireTest, RepliesOfAnotherShapeAreRefused) {
  const enginebus::BusVariant wrongType(g_variant_new("(s)", "ready"));
  EXPECT_FALSE(Wire::decode(wrongType.get()));
  EXPECT_FALSE(Wire::decode(nullptr));
  // An unknown back-end name in an otherwise well-formed reply.
  const enginebus::BusVariant unknown(g_variant_new("((s(ssx)a(s(ssx)ss)ssbsssa(ssssb)s(sds)))", "gpt", "ready", "",
                                                    static_cast<gint64>(-1), nullptr, "", "", FALSE, "", "", "",
                                                    nullptr, "", "ready", 0.0, ""));
  EXPECT_FALSE(Wire::decode(unknown.get()));
  // The shape is right but the state word is not, so a check of the variant's type alone would let
  // it through.
  const enginebus::BusVariant badDownload(g_variant_new("(sds)", "exploded", 0.0, ""));
  EXPECT_FALSE(Wire::decodeDownload(badDownload.get()));
}

}  // namespace
}  // namespace brevanto::testing
