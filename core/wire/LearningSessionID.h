#pragma once

// Identity of one input session, reported with every commit so the learning
// loop can tell sessions apart. Made from an owner object: two identifiers
// are equal (and hash alike) exactly when they were made from the same
// object. A process-wide registry gives each owner one serial; it remembers
// owners weakly, so an object that reuses a dead owner's address still gets
// a serial of its own. (A dead owner's control block, and with make_shared
// its storage, stays allocated until the registry sweeps it; sessions are
// few.)

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace brevanto {

class LearningSessionID {
 public:
  // From any object held by a shared_ptr (a shared_ptr<T> converts).
  // Throws std::invalid_argument for a null owner.
  explicit LearningSessionID(const std::shared_ptr<const void>& owner);

  // An identifier of a fresh owner of its own: equal only to its copies.
  static LearningSessionID unique();

  // The owner's serial, from 1 in order of first use in this process.
  std::uint64_t id() const noexcept { return id_; }

  friend bool operator==(const LearningSessionID&, const LearningSessionID&) = default;

 private:
  explicit LearningSessionID(std::uint64_t id) : id_(id) {}

  std::uint64_t id_ = 0;
};

}  // namespace brevanto

template <>
struct std::hash<brevanto::LearningSessionID> {
  std::size_t operator()(const brevanto::LearningSessionID& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.id());
  }
};
