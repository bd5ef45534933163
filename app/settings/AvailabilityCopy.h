#pragma once

// The texts that say whether a model back-end can work and, when not, why:
// a sentence (the IBus panel's menu, the model page's rows) and a short
// phrase (a row's badge), from an availability or its reason token. In
// developer mode every reason text ends with the raw token in full-width
// brackets. Also the texts of one status row of the model page. No state;
// any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/llm/LLMProviderAvailability.h"
#include "llm/backend/LLMBackendStatus.h"

namespace brevanto::settings {

namespace AvailabilityCopy {

enum class Reason { notConfigured, quotaExhausted, systemModelUnavailable, rateLimited };

// The reason whose tokens hold `token` exactly (letter case included).
std::optional<Reason> reason(std::string_view token);
std::string sentence(std::string_view reasonToken, bool developerMode);
std::string phrase(std::string_view reasonToken, bool developerMode);
std::string sentence(const LLMProviderAvailability& availability, bool developerMode);
// A byte count as the sentence shows it ("1.2 GB"; decimal units).
std::string byteCount(std::int64_t bytes);

}  // namespace AvailabilityCopy

// One row of the model page: a back-end's title, whether it is the one in
// use, its detail line and its availability badge.
struct BackendStatusRow {
  enum class BadgeTone { secondary, green, red };

  llm::LLMBackendStatus status;
  bool isActive = false;
  bool developerMode = false;
  // The active endpoint profile's model name, trimmed; may be empty.
  std::string remoteModel;
  // The hosted quota's reset day in Chinese ("3 月 1 日"), when known.
  std::optional<std::string> quotaResetDate;

  static constexpr std::string_view activeBadge = "当前使用";

  std::string title() const;
  std::string detailLine() const;
  std::string badge() const;
  BadgeTone badgeTone() const;
};

}  // namespace brevanto::settings
