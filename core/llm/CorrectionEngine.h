#pragma once

// What the correction coordination asks of the conversion engine: n-best
// readings of a clause, path scores of given texts, the single characters of
// a code and the scheme's decoder. An immutable value behind an interface so
// that a small table can stand in for the shipped data; any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/CandidateTypes.h"
#include "core/engine/ConversionContext.h"
#include "core/engine/ConversionEngine.h"
#include "core/overlay/UserBoostOverlay.h"
#include "core/scheme/ShuangpinDecoder.h"

namespace brevanto {

class CorrectionEngine {
 public:
  virtual ~CorrectionEngine() = default;

  // Up to `limit` readings of a clause's keys, best first; may be empty.
  virtual std::vector<NBestCandidate> nbest(std::string_view keys, const UserBoostOverlay& overlay,
                                            std::int64_t limit, bool continuesContext) const = 0;
  // The score of `text` over `codes` on the n-best scale, or nothing when
  // the text cannot be laid over the keys.
  virtual std::optional<double> pathScore(std::string_view text, std::string_view codes,
                                          const UserBoostOverlay& overlay,
                                          bool continuesContext) const = 0;
  // The single characters a two-key code can be read as.
  virtual std::vector<std::string> singleCharacterReadings(
      std::string_view code, const UserBoostOverlay& overlay) const = 0;
  virtual const ShuangpinDecoder& decoder() const = 0;
  // A copy that carries `context`; this one is unchanged.
  virtual std::shared_ptr<const CorrectionEngine> withContext(ConversionContext context) const = 0;

 protected:
  CorrectionEngine() = default;
  CorrectionEngine(const CorrectionEngine&) = default;
  CorrectionEngine& operator=(const CorrectionEngine&) = default;
};

// The conversion engine itself, used through its public operations.
class ConversionCorrectionEngine final : public CorrectionEngine {
 public:
  explicit ConversionCorrectionEngine(ConversionEngine engine) : engine_(std::move(engine)) {}

  std::vector<NBestCandidate> nbest(std::string_view keys, const UserBoostOverlay& overlay,
                                    std::int64_t limit, bool continuesContext) const override {
    return engine_.nbest(keys, overlay, limit, continuesContext);
  }
  std::optional<double> pathScore(std::string_view text, std::string_view codes,
                                  const UserBoostOverlay& overlay,
                                  bool continuesContext) const override {
    return engine_.pathScore(text, codes, overlay, continuesContext);
  }
  std::vector<std::string> singleCharacterReadings(std::string_view code,
                                                   const UserBoostOverlay& overlay) const override {
    return engine_.singleCharacterReadings(code, overlay);
  }
  const ShuangpinDecoder& decoder() const override { return engine_.decoder(); }
  std::shared_ptr<const CorrectionEngine> withContext(ConversionContext context) const override {
    return std::make_shared<ConversionCorrectionEngine>(engine_.withContext(std::move(context)));
  }

  const ConversionEngine& engine() const noexcept { return engine_; }

 private:
  ConversionEngine engine_;
};

}  // namespace brevanto
