#pragma once

// Which callers of the engine's bus interface run as this user, known
// without a round trip for a sender already seen. The first call of a
// sender waits (parked, not blocking anything) for the bus daemon's answer;
// calls that come meanwhile wait with it. A known sender's answer is kept
// until it leaves the bus (unique names are never given out again, so a
// kept answer cannot go to another process) or until it is the oldest of
// `maxKnownSenders`. One thread only: the engine bus's dispatch thread.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::enginebus {

class BusCallerCheck {
 public:
  // What the bus daemon says of a sender: its user, or none when it could
  // not say (the sender has gone, the daemon failed).
  using Answer = std::function<void(std::optional<uid_t> uid)>;
  // Asks the daemon for `sender`'s user without waiting; `answer` is called
  // later on this thread, never before ask returns.
  using Ask = std::function<void(const std::string& sender, Answer answer)>;
  // Starts watching for `sender` to leave the bus (the owner calls forget()
  // then); returns what stops the watch.
  using Watch = std::function<std::function<void()>(const std::string& sender)>;
  // True when the caller runs as this user.
  using Decide = std::function<void(bool sameUser)>;

  static constexpr std::size_t maxKnownSenders = 128;
  // Calls waiting for the daemon's answers, all senders together.
  static constexpr std::size_t maxParkedCalls = 256;

  BusCallerCheck(uid_t ownUid, Ask ask, Watch watch);
  ~BusCallerCheck();
  BusCallerCheck(const BusCallerCheck&) = delete;
  BusCallerCheck& operator=(const BusCallerCheck&) = delete;

  // Decides now for a known sender, else once the daemon answered. False,
  // with `decide` dropped uncalled, when maxParkedCalls already wait.
  bool check(const std::string& sender, Decide decide);
  // The sender has left the bus.
  void forget(const std::string& sender);

  std::size_t knownSenders() const noexcept { return known_.size(); }
  std::size_t parkedCalls() const noexcept { return parked_; }

 private:
  struct Known {
    bool sameUser = false;
    std::function<void()> unwatch;
    std::list<std::string>::iterator age;
  };
  void answered(const std::string& sender, std::optional<uid_t> uid);

  const uid_t ownUid_;
  Ask ask_;
  Watch watch_;
  std::map<std::string, Known> known_;
  // Known senders, oldest first.
  std::list<std::string> ages_;
  std::map<std::string, std::vector<Decide>> waiting_;
  std::size_t parked_ = 0;
  // Answers that come after the check is gone are dropped.
  std::shared_ptr<BusCallerCheck*> self_;
};

}  // namespace brevanto::enginebus
