#pragma once

// The caret arithmetic on an accessibility element's text, and the node
// through which the window walk runs over accessibility elements. Roles are
// given to the walk in the macOS vocabulary it is written in ("AXTextField",
// "AXSecureTextField", ...), mapped from the toolkit's role names.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/RichContext.h"
#include "platform/accessibility/AccessibleElement.h"
#include "platform/runtime/Clock.h"

namespace brevanto {

struct AXContextReader {
  // Elements with more text than this are sampled: only their last
  // `sampledTailUnits` units are read.
  static constexpr std::int64_t sampleThreshold = 4000;
  static constexpr std::int64_t sampledTailUnits = 600;

  // The walk's view of one element.
  class AXNode {
   public:
    explicit AXNode(platform::AccessibleElementRef element) : element_(std::move(element)) {}

    std::optional<std::string> role() const;
    std::optional<AXNode> parent() const;
    std::vector<AXNode> children() const;
    // Over 4000 units: the last 600; otherwise the first non-empty of the
    // text, the name and the description. A password field has none.
    std::optional<std::string> readableText() const;
    bool isSameNode(const AXNode& other) const;

   private:
    platform::AccessibleElementRef element_;
  };

  // The role in the walk's vocabulary; a role without a counterpart keeps
  // its own name.
  static std::string axRole(std::string_view toolkitRole);

  // Text around the caret in UTF-16 units; `surrounding` is always empty.
  static RichContext caretContext(platform::AccessibleElement& element, std::int64_t maxBefore,
                                  std::int64_t maxAfter);
  // The window walk from `element` with the resolver's limits and the
  // budget as its target, until `clock` reaches `deadline`.
  static std::vector<std::string> surroundingChunks(const platform::AccessibleElementRef& element,
                                                    std::int64_t nodeCap, const runtime::Clock& clock,
                                                    runtime::Clock::Instant deadline, std::int64_t targetChars);
};

}  // namespace brevanto
