#include "core/learning/OverlayHost.h"

#include <utility>

namespace brevanto {

OverlayHost::OverlayHost(UserBoostOverlay initial) : current_(std::move(initial)) {}

void OverlayHost::replaceAll(UserBoostOverlay overlay) { current_ = std::move(overlay); }

void OverlayHost::apply(const BoostUpdate& update) {
  UserBoostOverlay::BoostTable table = current_.boosts();
  table[update.keySeq].insert_or_assign(update.word, static_cast<float>(update.boost));
  current_ = UserBoostOverlay(std::move(table));
}

}  // namespace brevanto
