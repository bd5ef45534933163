#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace brevanto {

// The kinds of the dictionary's event log; the stored raw value is the name.
enum class LearningEventKind { correction, oov, rejected, sessionEnd, pick, phrase, manual, accepted };

inline constexpr std::array<LearningEventKind, 8> allLearningEventKinds = {
    LearningEventKind::correction, LearningEventKind::oov,    LearningEventKind::rejected,
    LearningEventKind::sessionEnd, LearningEventKind::pick,   LearningEventKind::phrase,
    LearningEventKind::manual,     LearningEventKind::accepted};

std::string_view rawValue(LearningEventKind kind) noexcept;
// Absent for a value outside the list.
std::optional<LearningEventKind> learningEventKind(std::string_view raw) noexcept;

}  // namespace brevanto
