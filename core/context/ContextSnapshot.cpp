#include "core/context/ContextSnapshot.h"

#include <vector>

#include "platform/Text.h"

namespace brevanto {

namespace {

// The last `maxChars` characters of `text`.
std::string lastCharacters(std::string_view text, std::int64_t maxChars) {
  if (maxChars <= 0) return {};
  const std::vector<std::string_view> clusters = platform::graphemeClusters(text);
  const auto limit = static_cast<std::size_t>(maxChars);
  if (clusters.size() <= limit) return std::string(text);
  const std::string_view& first = clusters[clusters.size() - limit];
  const auto offset = static_cast<std::size_t>(first.data() - text.data());
  return std::string(text.substr(offset));
}

}  // namespace

CaptureSuppressionReason ContextSnapshot::resolveSuppression(
    std::optional<std::string_view> bundleId, bool isSystemSecureInputActive, bool isSecureField,
    bool hasSource, const CaptureDenylist::Set& denylist) {
  if (CaptureDenylist::contains(bundleId, denylist)) return CaptureSuppressionReason::denylisted;
  if (isSystemSecureInputActive) return CaptureSuppressionReason::systemSecureInput;
  if (isSecureField) return CaptureSuppressionReason::secureField;
  return hasSource ? CaptureSuppressionReason::none : CaptureSuppressionReason::noSourceAvailable;
}

bool ContextSnapshot::allowsRichContextRead(std::optional<std::string_view> bundleId,
                                            bool isSystemSecureInputActive, bool isSecureField,
                                            bool isAXTrusted,
                                            const CaptureDenylist::Set& denylist) {
  if (!isAXTrusted) return false;
  if (CaptureDenylist::contains(bundleId, denylist)) return false;
  return !isSystemSecureInputActive && !isSecureField;
}

ContextSnapshot ContextSnapshot::assemble(std::optional<std::string_view> bundleId,
                                          std::optional<std::string_view> axPrecedingText,
                                          std::string_view imkPrecedingText,
                                          std::optional<FieldSignature> fieldSignature,
                                          bool isSystemSecureInputActive, bool isSecureField,
                                          std::int64_t maxChars,
                                          const CaptureDenylist::Set& denylist) {
  const bool hasSource = axPrecedingText.has_value() || !imkPrecedingText.empty();
  const CaptureSuppressionReason reason =
      resolveSuppression(bundleId, isSystemSecureInputActive, isSecureField, hasSource, denylist);
  const std::string_view source = axPrecedingText ? *axPrecedingText : imkPrecedingText;

  ContextSnapshot snapshot;
  if (!isPrivacySuppression(reason)) snapshot.before = lastCharacters(source, maxChars);
  if (bundleId) snapshot.appBundleId = std::string(*bundleId);
  if (reason != CaptureSuppressionReason::denylisted)
    snapshot.fieldSignature = std::move(fieldSignature);
  snapshot.sourceTier =
      resolveContextSourceTier(axPrecedingText.has_value(), !imkPrecedingText.empty());
  snapshot.suppressionReason = reason;
  return snapshot;
}

}  // namespace brevanto
