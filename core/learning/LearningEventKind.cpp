/*
 * Converts event kinds to their stored names and back, with the reverse search built on the
 * forward switch so that each name is spelled once.
 */
#include "core/learning/LearningEventKind.h"

namespace brevanto {

std::string_view rawValue(LearningEventKind kind) noexcept {
  switch (kind) {
    case LearningEventKind::correction: return "correction";
    case LearningEventKind::oov: return "oov";
    case LearningEventKind::rejected: return "rejected";
    case LearningEventKind::sessionEnd: return "sessionEnd";
    case LearningEventKind::pick: return "pick";
    case LearningEventKind::phrase: return "phrase";
    case LearningEventKind::manual: return "manual";
    case LearningEventKind::accepted: return "accepted";
  }
  return {};
}

std::optional<LearningEventKind> learningEventKind(std::string_view raw) noexcept {
  // A kind missing from this array would have a name but never be read back from it.
  for (const LearningEventKind kind : allLearningEventKinds) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

}  // namespace brevanto
