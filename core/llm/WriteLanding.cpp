// The write pass of the composition plan: whether a sentence can be written,
// the candidates sent with the request, and the landing of the answer.

#include "core/llm/CharacterText.h"
#include "core/llm/CompositionPlan.h"
#include "platform/Text.h"

namespace brevanto {

// Each clause must split into segments, and at least one segment in the plan must be hanzi. A plan
// of fixed parts alone, or whose clauses hold only fixed segments, has nothing to write.
bool CompositionPlan::isWritable() const {
  bool anyHanzi = false;
  bool anyClause = false;
  for (const CompositionPart& part : parts_) {
    if (!part.isClause()) continue;
    anyClause = true;
    const auto segments = part.asClause().writeSegments();
    if (!segments) return false;
    for (const auto& segment : *segments) {
      anyHanzi = anyHanzi || segment.kind == CompositionClause::WriteSegment::Kind::hanzi;
    }
  }
  return anyClause && anyHanzi;
}

// Takes the first texts in the order of candidates_, fewer when the plan has fewer, and none for a
// zero or negative count.
std::vector<std::string> CompositionPlan::writeCandidates(std::int64_t count) const {
  std::vector<std::string> out;
  if (count <= 0) return out;
  for (const NBestCandidate& candidate : candidates_) {
    if (static_cast<std::int64_t>(out.size()) >= count) break;
    out.push_back(candidate.text);
  }
  return out;
}

// Walks the parts in order and eats the answer from the front through remainder. The first
// mismatch rejects the whole answer, so no clause lands alone.
CompositionPlan::WriteLanding CompositionPlan::landWrite(std::string_view text,
                                                         const CorrectionValidator& validator,
                                                         LLMBackendID backend) const {
  using Kind = CorrectionRejection::Kind;
  auto reject = [](CorrectionRejection rejection) { return WriteLanding{std::move(rejection)}; };
  const std::string valid = platform::isValidUtf8(text) ? std::string(text)
                                                         : platform::decodeUtf8Lossy(text);
  // remainder and piece are views into valid, which must therefore live until the end of the walk.
  text = valid;
  std::string_view remainder = chartext::trimmed(text);
  if (remainder.empty()) return reject(CorrectionRejection::of(Kind::empty));
  const CorrectionConfig strict = CorrectionConfig::strict();

  Readings landings;
  for (const CompositionPart& part : parts_) {
    if (!part.isClause()) {
      if (!chartext::startsWith(remainder, part.fixedText(), remainder)) {
        return reject(CorrectionRejection::of(Kind::punctuationMoved));
      }
      continue;
    }
    const CompositionClause& clause = part.asClause();
    const auto segments = clause.writeSegments();
    if (!segments) return reject(CorrectionRejection::of(Kind::notAllHanzi));
    std::string written;
    for (const auto& segment : *segments) {
      if (segment.kind == CompositionClause::WriteSegment::Kind::fixed) {
        if (!chartext::startsWith(remainder, segment.text, remainder)) {
          return reject(CorrectionRejection::of(Kind::punctuationMoved));
        }
        written += segment.text;
        continue;
      }
      // The piece is measured in characters but removed in bytes: two hanzi of three bytes each
      // advance remainder by 6.
      const std::string_view piece = chartext::prefix(remainder, chartext::count(segment.text));
      remainder.remove_prefix(piece.size());
      // Each hanzi segment is judged as a small request of its own, with its codes as the keys,
      // its text as the engine's best and no context.
      const CorrectionRequest request(0, "", segment.codes, segment.text, std::nullopt,
                                      std::nullopt, "");
      const CorrectionGateOutcome verdict =
          validator.evaluate(CorrectionResult{std::string(piece), backend}, request, strict);
      if (!verdict.isAccepted()) return reject(verdict.rejection());
      // The validator's text lands, not the raw piece, though remainder moved on by the raw piece.
      written += verdict.acceptedText();
    }
    landings[clause.index] = written + clause.tail;
    if (!chartext::startsWith(remainder, clause.tail, remainder)) {
      return reject(CorrectionRejection::of(Kind::punctuationMoved));
    }
  }
  // Whatever is left after the last part makes the answer longer than the plan, so it is rejected
  // rather than cut.
  if (!remainder.empty()) {
    return reject(CorrectionRejection::lengthDelta(static_cast<std::int64_t>(chartext::count(text)),
                                                   syllableCount()));
  }
  return WriteLanding{std::move(landings)};
}

}  // namespace brevanto
