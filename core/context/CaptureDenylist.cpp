#include "core/context/CaptureDenylist.h"

namespace brevanto::CaptureDenylist {

const Set& defaults() {
  static const Set set{"com.apple.Terminal", "com.googlecode.iterm2"};
  return set;
}

bool contains(std::optional<std::string_view> bundleId, const Set& denylist) {
  return bundleId.has_value() && denylist.find(*bundleId) != denylist.end();
}

}  // namespace brevanto::CaptureDenylist
