#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/enginebus/BusCallerCheck.h"

namespace brevanto::enginebus {
namespace {

constexpr uid_t kOwn = 1000;

// A daemon that answers only when the test says so, as the real one answers
// only on a later turn of the dispatch task's loop.
struct FakeDaemon {
  std::vector<std::string> asked;
  std::map<std::string, BusCallerCheck::Answer> pending;
  std::vector<std::string> watched, unwatched;

  std::unique_ptr<BusCallerCheck> make() {
    return std::make_unique<BusCallerCheck>(
        kOwn,
        [this](const std::string& sender, BusCallerCheck::Answer answer) {
          asked.push_back(sender);
          pending[sender] = std::move(answer);
        },
        [this](const std::string& sender) -> std::function<void()> {
          watched.push_back(sender);
          return [this, sender] { unwatched.push_back(sender); };
        });
  }
  void answer(const std::string& sender, std::optional<uid_t> uid) {
    BusCallerCheck::Answer answer = std::move(pending.at(sender));
    pending.erase(sender);
    answer(uid);
  }
};

TEST(BusCallerCheck, AsksOncePerSenderWithoutWaitingAndKeepsTheAnswerUntilItLeaves) {
  FakeDaemon daemon;
  const std::unique_ptr<BusCallerCheck> made = daemon.make();
  BusCallerCheck& check = *made;
  std::vector<std::string> decided;
  const auto note = [&decided](std::string what) {
    return [&decided, what](bool same) { decided.push_back(what + (same ? " allowed" : " refused")); };
  };

  // The first calls of a sender wait for one question; nothing is decided
  // while the daemon has not answered.
  EXPECT_TRUE(check.check(":1.5", note("first")));
  EXPECT_TRUE(check.check(":1.5", note("second")));
  EXPECT_EQ(daemon.asked, std::vector<std::string>{":1.5"});
  EXPECT_TRUE(decided.empty());
  EXPECT_EQ(check.parkedCalls(), 2U);
  daemon.answer(":1.5", kOwn);
  EXPECT_EQ(decided, (std::vector<std::string>{"first allowed", "second allowed"}));
  EXPECT_EQ(daemon.watched, std::vector<std::string>{":1.5"});

  // Known: decided at once, no question.
  decided.clear();
  EXPECT_TRUE(check.check(":1.5", note("third")));
  EXPECT_EQ(decided, std::vector<std::string>{"third allowed"});
  EXPECT_EQ(daemon.asked.size(), 1U);

  // Another user's caller is refused, and that is kept too.
  decided.clear();
  check.check(":1.9", note("other"));
  daemon.answer(":1.9", kOwn + 1);
  check.check(":1.9", note("other again"));
  EXPECT_EQ(decided, (std::vector<std::string>{"other refused", "other again refused"}));
  EXPECT_EQ(daemon.asked.size(), 2U);

  // No answer (the sender went, the daemon failed): refused, not kept.
  decided.clear();
  check.check(":1.12", note("unanswered"));
  daemon.answer(":1.12", std::nullopt);
  check.check(":1.12", note("asked again"));
  EXPECT_EQ(decided, std::vector<std::string>{"unanswered refused"});
  EXPECT_EQ(daemon.asked.back(), ":1.12");
  EXPECT_EQ(daemon.asked.size(), 4U);

  // A sender that left is forgotten and its watch ended.
  check.forget(":1.5");
  EXPECT_EQ(daemon.unwatched, std::vector<std::string>{":1.5"});
  check.check(":1.5", note("back"));
  EXPECT_EQ(daemon.asked.back(), ":1.5");
}

TEST(BusCallerCheck, WaitingCallsAndKnownSendersAreBounded) {
  FakeDaemon daemon;
  std::unique_ptr<BusCallerCheck> check = daemon.make();
  int refusedForWant = 0;
  for (std::size_t i = 0; i < BusCallerCheck::maxParkedCalls; ++i) {
    EXPECT_TRUE(check->check(":1." + std::to_string(i), [](bool) {}));
  }
  EXPECT_FALSE(check->check(":1.99999", [&refusedForWant](bool) { ++refusedForWant; }));
  EXPECT_EQ(refusedForWant, 0);
  for (std::size_t i = 0; i < BusCallerCheck::maxParkedCalls; ++i) daemon.answer(":1." + std::to_string(i), kOwn);
  // The oldest answers went to make room; every kept sender is watched
  // until the check goes.
  EXPECT_EQ(check->knownSenders(), BusCallerCheck::maxKnownSenders);
  EXPECT_EQ(daemon.unwatched.size(), BusCallerCheck::maxParkedCalls - BusCallerCheck::maxKnownSenders);
  EXPECT_EQ(daemon.unwatched.front(), ":1.0");
  check.reset();
  EXPECT_EQ(daemon.unwatched.size(), BusCallerCheck::maxParkedCalls);
}

TEST(BusCallerCheck, AnAnswerAfterTheCheckIsGoneIsDropped) {
  FakeDaemon daemon;
  bool decided = false;
  {
    const std::unique_ptr<BusCallerCheck> check = daemon.make();
    check->check(":1.3", [&decided](bool) { decided = true; });
  }
  daemon.answer(":1.3", kOwn);
  EXPECT_FALSE(decided);
}

}  // namespace
}  // namespace brevanto::enginebus
