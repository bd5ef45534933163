/*
 * Decides whether a bus sender runs as this user, from the senders already answered for or by
 * asking the daemon. check() decides on the spot or parks the callback in waiting_; answered()
 * takes the parked callbacks out, keeps the result, starts the watch and only then runs them.
 * known_ and ages_ hold the same senders, and each entry keeps its own list position so that
 * forget() can drop both without a search.
 */
#include "app/enginebus/BusCallerCheck.h"

#include <utility>

namespace brevanto::enginebus {

BusCallerCheck::BusCallerCheck(uid_t ownUid, Ask ask, Watch watch)
    : ownUid_(ownUid), ask_(std::move(ask)), watch_(std::move(watch)),
      self_(std::make_shared<BusCallerCheck*>(this)) {}

BusCallerCheck::~BusCallerCheck() {
  for (auto& [sender, known] : known_) {
    if (known.unwatch) known.unwatch();
  }
}

bool BusCallerCheck::check(const std::string& sender, Decide decide) {
  if (const auto found = known_.find(sender); found != known_.end()) {
    decide(found->second.sameUser);
    return true;
  }
  if (parked_ >= maxParkedCalls) return false;
  auto [entry, first] = waiting_.try_emplace(sender);
  entry->second.push_back(std::move(decide));
  ++parked_;
  // Three calls from one new sender make one question and three parked callbacks, so parked_ grows
  // by 3 and falls by 3 when the answer comes.
  if (first) {
    ask_(sender, [self = std::weak_ptr<BusCallerCheck*>(self_), sender](std::optional<uid_t> uid) {
      if (const auto alive = self.lock()) (*alive)->answered(sender, uid);
    });
  }
  return true;
}

void BusCallerCheck::answered(const std::string& sender, std::optional<uid_t> uid) {
  std::vector<Decide> decides;
  if (auto found = waiting_.find(sender); found != waiting_.end()) {
    decides = std::move(found->second);
    waiting_.erase(found);
  }
  parked_ -= decides.size();
  const bool sameUser = uid.has_value() && *uid == ownUid_;
  // No answer is not kept: the next call asks again.
  if (uid.has_value() && !known_.contains(sender)) {
    if (known_.size() >= maxKnownSenders) forget(ages_.front());
    ages_.push_back(sender);
    Known known;
    known.sameUser = sameUser;
    known.age = std::prev(ages_.end());
    known_.emplace(sender, std::move(known));
    // Watched once it is kept: the watch may tell at once that it has gone.
    if (watch_) {
      std::function<void()> unwatch = watch_(sender);
      if (auto kept = known_.find(sender); kept != known_.end()) kept->second.unwatch = std::move(unwatch);
      else if (unwatch) unwatch();
    }
  }
  for (Decide& decide : decides) decide(sameUser);
}

void BusCallerCheck::forget(const std::string& sender) {
  const auto found = known_.find(sender);
  if (found == known_.end()) return;
  // Moved out because the entry is erased before it runs. `sender` may be the very string in ages_
  // that is erased next, so it is not read after that.
  std::function<void()> unwatch = std::move(found->second.unwatch);
  ages_.erase(found->second.age);
  known_.erase(found);
  if (unwatch) unwatch();
}

}  // namespace brevanto::enginebus
