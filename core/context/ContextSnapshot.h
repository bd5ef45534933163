#pragma once

// The context and field identity recorded with a commit, and the capture
// decision that produces it: whether the text around the caret may be
// captured at all, and from which reader it came. Pure functions over the
// readings the front end hands in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context/CaptureDenylist.h"
#include "core/context/CaptureSuppressionReason.h"
#include "core/context/ContextSourceTier.h"
#include "core/context/FieldSignature.h"

namespace brevanto {

struct ContextSnapshot {
  std::string before;                            // empty when capture is privacy-suppressed
  std::string after;                             // assemble() always leaves it empty
  std::optional<std::string> appBundleId;        // kept also when suppressed
  std::optional<FieldSignature> fieldSignature;  // absent for a denylisted application
  ContextSourceTier sourceTier = ContextSourceTier::sentenceOnly;
  CaptureSuppressionReason suppressionReason = CaptureSuppressionReason::noSourceAvailable;

  // The default is `empty()`.
  ContextSnapshot() = default;
  ContextSnapshot(std::string before_, std::string after_, std::optional<std::string> appBundleId_,
                  std::optional<FieldSignature> fieldSignature_, ContextSourceTier sourceTier_,
                  CaptureSuppressionReason suppressionReason_)
      : before(std::move(before_)),
        after(std::move(after_)),
        appBundleId(std::move(appBundleId_)),
        fieldSignature(std::move(fieldSignature_)),
        sourceTier(sourceTier_),
        suppressionReason(suppressionReason_) {}

  // No text, no application, no field; `sentenceOnly`, `noSourceAvailable`.
  static ContextSnapshot empty() { return {}; }

  // The commit must not be learned from.
  bool suppressesLearning() const { return isPrivacySuppression(suppressionReason); }

  // First match wins: denylisted application, system secure input, secure
  // field, then `none` with a source and `noSourceAvailable` without.
  static CaptureSuppressionReason resolveSuppression(std::optional<std::string_view> bundleId,
                                                     bool isSystemSecureInputActive,
                                                     bool isSecureField, bool hasSource,
                                                     const CaptureDenylist::Set& denylist);

  // Whether the accessibility interface may be read around the caret.
  static bool allowsRichContextRead(std::optional<std::string_view> bundleId,
                                    bool isSystemSecureInputActive, bool isSecureField,
                                    bool isAXTrusted, const CaptureDenylist::Set& denylist);

  // The snapshot of one read: the accessibility text (an empty one counts
  // as a source) wins over the input-method text; `before` keeps the last
  // `maxChars` characters unless capture is privacy-suppressed. A negative
  // `maxChars` counts as 0.
  static ContextSnapshot assemble(std::optional<std::string_view> bundleId,
                                  std::optional<std::string_view> axPrecedingText,
                                  std::string_view imkPrecedingText,
                                  std::optional<FieldSignature> fieldSignature,
                                  bool isSystemSecureInputActive, bool isSecureField,
                                  std::int64_t maxChars, const CaptureDenylist::Set& denylist);

  friend bool operator==(const ContextSnapshot&, const ContextSnapshot&) = default;
};

}  // namespace brevanto
