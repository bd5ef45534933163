#include "core/wire/LearningSessionID.h"

#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace brevanto {

namespace {

// One serial per live owner. An entry holds its owner weakly, which keeps
// the owner's control block (not the object) alive, so a new object at the
// address of a dead owner is told apart by its control block.
class OwnerRegistry {
 public:
  static OwnerRegistry& shared() {
    static OwnerRegistry registry;
    return registry;
  }

  std::uint64_t serialFor(const std::shared_ptr<const void>& owner) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(owner.get());
    Entry& entry = it->second;
    if (!inserted && !entry.owner.expired() && sameOwner(entry.owner, owner)) return entry.serial;
    entry.owner = owner;
    entry.serial = ++lastSerial_;
    if (inserted && entries_.size() >= sweepAt_) sweepLocked();
    return entry.serial;
  }

  std::uint64_t freshSerial() {
    std::lock_guard lock(mutex_);
    return ++lastSerial_;
  }

 private:
  struct Entry {
    std::weak_ptr<const void> owner;
    std::uint64_t serial = 0;
  };

  static bool sameOwner(const std::weak_ptr<const void>& a, const std::shared_ptr<const void>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
  }

  // Forgets dead owners; keeps the registry within twice its live size.
  void sweepLocked() {
    std::erase_if(entries_, [](const auto& item) { return item.second.owner.expired(); });
    sweepAt_ = std::max<std::size_t>(64, entries_.size() * 2);
  }

  std::mutex mutex_;
  std::unordered_map<const void*, Entry> entries_;
  std::uint64_t lastSerial_ = 0;
  std::size_t sweepAt_ = 64;
};

}  // namespace

LearningSessionID::LearningSessionID(const std::shared_ptr<const void>& owner) {
  if (!owner) throw std::invalid_argument("LearningSessionID: null owner");
  id_ = OwnerRegistry::shared().serialFor(owner);
}

LearningSessionID LearningSessionID::unique() {
  return LearningSessionID(OwnerRegistry::shared().freshSerial());
}

}  // namespace brevanto
