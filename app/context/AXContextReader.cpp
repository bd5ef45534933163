#include "app/context/AXContextReader.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/context/WindowWalk.h"

namespace brevanto {
namespace {

struct RoleName {
  std::string_view toolkit;
  std::string_view ax;
};

constexpr std::array<RoleName, 34> kRoles = {{
    {"label", "AXStaticText"},
    {"static", "AXStaticText"},
    {"paragraph", "AXStaticText"},
    {"heading", "AXStaticText"},
    {"caption", "AXStaticText"},
    {"text", "AXTextField"},
    {"entry", "AXTextField"},
    {"terminal", "AXTextArea"},
    {"password text", "AXSecureTextField"},
    {"table cell", "AXCell"},
    {"table row", "AXRow"},
    {"push button", "AXButton"},
    {"toggle button", "AXButton"},
    {"check box", "AXCheckBox"},
    {"radio button", "AXRadioButton"},
    {"menu", "AXMenu"},
    {"menu bar", "AXMenuBar"},
    {"menu item", "AXMenuItem"},
    {"check menu item", "AXMenuItem"},
    {"radio menu item", "AXMenuItem"},
    {"tool bar", "AXToolbar"},
    {"page tab list", "AXTabGroup"},
    {"image", "AXImage"},
    {"icon", "AXImage"},
    {"slider", "AXSlider"},
    {"spin button", "AXIncrementor"},
    {"scroll bar", "AXScrollBar"},
    {"split pane", "AXSplitter"},
    {"combo box", "AXComboBox"},
    {"color chooser", "AXColorWell"},
    {"progress bar", "AXProgressIndicator"},
    {"application", "AXApplication"},
    {"frame", "AXWindow"},
    {"window", "AXWindow"},
}};

}  // namespace

std::string AXContextReader::axRole(std::string_view toolkitRole) {
  for (const RoleName& name : kRoles) {
    if (name.toolkit == toolkitRole) return std::string(name.ax);
  }
  return std::string(toolkitRole);
}

std::optional<std::string> AXContextReader::AXNode::role() const {
  const std::optional<std::string> role = element_->role();
  if (!role) return std::nullopt;
  return axRole(*role);
}

std::optional<AXContextReader::AXNode> AXContextReader::AXNode::parent() const {
  platform::AccessibleElementRef up = element_->parent();
  if (!up) return std::nullopt;
  return AXNode(std::move(up));
}

std::vector<AXContextReader::AXNode> AXContextReader::AXNode::children() const {
  std::vector<AXNode> out;
  for (platform::AccessibleElementRef& child : element_->children()) {
    if (child) out.emplace_back(std::move(child));
  }
  return out;
}

std::optional<std::string> AXContextReader::AXNode::readableText() const {
  // The walk never reads a secure field; this keeps a node read directly
  // from giving one away too.
  if (element_->role() == std::optional<std::string>(platform::AccessibleElement::passwordRole)) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> count = element_->characterCount();
  if (count && *count > sampleThreshold) {
    return element_->textInRange({*count - sampledTailUnits, sampledTailUnits});
  }
  for (std::optional<std::string> text : {element_->text(), element_->name(), element_->description()}) {
    if (text && !text->empty()) return text;
  }
  return std::nullopt;
}

bool AXContextReader::AXNode::isSameNode(const AXNode& other) const {
  return element_ == other.element_ || element_->identity() == other.element_->identity();
}

RichContext AXContextReader::caretContext(platform::AccessibleElement& element, std::int64_t maxBefore,
                                          std::int64_t maxAfter) {
  maxBefore = std::max<std::int64_t>(maxBefore, 0);
  maxAfter = std::max<std::int64_t>(maxAfter, 0);
  if (maxBefore == 0 && maxAfter == 0) return {};
  const std::optional<std::string> value = element.text();
  if (!value || value->empty()) return {};
  const std::int64_t length = platform::Utf16::length(*value);
  const std::optional<platform::TextRange> range = element.selectedRange();
  if (range && range->location >= 0) {
    const std::int64_t caret = std::min(range->location, length);
    const std::int64_t end = std::min(length, caret + std::max<std::int64_t>(range->length, 0));
    const std::int64_t from = std::max<std::int64_t>(caret - maxBefore, 0);
    return RichContext(platform::Utf16::slice(*value, from, caret - from),
                       platform::Utf16::slice(*value, end, std::min(length - end, maxAfter)), {});
  }
  const std::int64_t from = std::max<std::int64_t>(length - maxBefore, 0);
  return RichContext(platform::Utf16::slice(*value, from, length - from), {}, {});
}

std::vector<std::string> AXContextReader::surroundingChunks(const platform::AccessibleElementRef& element,
                                                            std::int64_t nodeCap, const runtime::Clock& clock,
                                                            runtime::Clock::Instant deadline,
                                                            std::int64_t targetChars) {
  const WindowWalk::Limits limits(nodeCap, 6, 6, 32, targetChars);
  return WindowWalk::surroundingChunks(AXNode(element), limits,
                                       [&clock, deadline] { return clock.now() >= deadline; });
}

}  // namespace brevanto
