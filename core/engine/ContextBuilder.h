#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/ConversionContext.h"
#include "core/engine/LatticeConfig.h"
#include "core/lexicon/WordAssociationModel.h"

namespace brevanto::ContextBuilder {

// A maximal run of Han characters (grapheme clusters) and where it starts.
struct HanziRun {
  std::int64_t start = 0;
  std::vector<std::string_view> characters;
};

struct SegmentedWord {
  std::string word;
  std::optional<std::uint32_t> id;

  friend bool operator==(const SegmentedWord&, const SegmentedWord&) = default;
};

// The context of the text before and after the caret.
ConversionContext build(std::string_view before, std::string_view after, const LatticeConfig& config,
                        const WordAssociationModel& association);

std::vector<HanziRun> hanziRuns(std::span<const std::string_view> characters);

// Fewest words of the model's vocabulary (any single character allowed),
// words of at most 8 characters; each end keeps the longest last word.
std::vector<SegmentedWord> segmentHanziRun(std::span<const std::string_view> run,
                                           const WordAssociationModel& association);

}  // namespace brevanto::ContextBuilder
