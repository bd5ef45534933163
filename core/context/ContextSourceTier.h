#pragma once

#include <string_view>

namespace brevanto {

// Which reader supplied the text before the caret.
enum class ContextSourceTier {
  imkTextInput,   // the input-method client gave text
  accessibility,  // the accessibility reading of the focused field was available
  sentenceOnly,   // no context, only the sentence being typed
};

// The case name ("imkTextInput", "accessibility", "sentenceOnly").
constexpr std::string_view textForm(ContextSourceTier tier) {
  switch (tier) {
    case ContextSourceTier::imkTextInput: return "imkTextInput";
    case ContextSourceTier::accessibility: return "accessibility";
    case ContextSourceTier::sentenceOnly: return "sentenceOnly";
  }
  return "sentenceOnly";
}

// The accessibility reading wins over the input-method text.
constexpr ContextSourceTier resolveContextSourceTier(bool accessibilityAvailable,
                                                     bool imkTextInputAvailable) {
  if (accessibilityAvailable) return ContextSourceTier::accessibility;
  if (imkTextInputAvailable) return ContextSourceTier::imkTextInput;
  return ContextSourceTier::sentenceOnly;
}

}  // namespace brevanto
