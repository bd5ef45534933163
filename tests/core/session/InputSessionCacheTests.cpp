/*
 * Checks a cache that keeps one input session per key and pushes out the least recently used one
 * when it is full. The fixture hands the cache a counting factory, so a test can tell a hit from a
 * newly made session. One test types into a cached session through the harness to see what happens
 * to its text on eviction.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session/InputSessionCache.h"
#include "tests/core/session/SessionTestSupport.h"

namespace brevanto::testing {
namespace {

using Lines = std::vector<std::string>;

class InputSessionCacheTest : public ::testing::Test {
 protected:
  // The returned factory captures the fixture, so it must not outlive the test. made rises just
  // when the cache really asks for a session.
  InputSessionCache::Make make() {
    return [this] {
      ++made;
      return h.makeSession();
    };
  }

  SessionHarness h;
  int made = 0;
};

TEST_F(InputSessionCacheTest, AHitReturnsTheSameSessionAndRefreshesIt) {
  InputSessionCache cache(2);
  const auto a = cache.session(1, make());
  const auto b = cache.session(2, make());
  // This hit makes key 1 newer than key 2, so key 3 pushes out 2 and not 1.
  EXPECT_EQ(cache.session(1, make()), a);
  cache.session(3, make());
  EXPECT_EQ(made, 3);
  EXPECT_EQ(cache.count(), 2U);
  EXPECT_EQ(cache.peek(1), a);
  EXPECT_EQ(cache.peek(2), nullptr);
  EXPECT_NE(cache.peek(3), nullptr);

  // Asking again for the pushed-out key makes a new session.
  EXPECT_NE(cache.session(2, make()), b);
  EXPECT_EQ(made, 4);
}

TEST_F(InputSessionCacheTest, PeekDoesNotRefresh) {
  InputSessionCache cache(2);
  cache.session(1, make());
  cache.session(2, make());
  // If peek counted as use, key 2 would be the one to go when key 3 arrives.
  EXPECT_NE(cache.peek(1), nullptr);
  cache.session(3, make());
  EXPECT_EQ(cache.peek(1), nullptr);
  EXPECT_NE(cache.peek(2), nullptr);
}

TEST_F(InputSessionCacheTest, ACapacityBelowOneCountsAsOne) {
  for (const std::int64_t capacity : {0, -3}) {
    InputSessionCache cache(capacity);
    EXPECT_EQ(cache.capacity(), 1);
    cache.session(1, make());
    cache.session(2, make());
    EXPECT_EQ(cache.count(), 1U);
    EXPECT_EQ(cache.peek(1), nullptr);
  }
}

TEST_F(InputSessionCacheTest, RemoveForgetsTheSessionWithoutEndingIt) {
  InputSessionCache cache(3);
  const auto a = cache.session(1, make());
  cache.session(2, make());
  // Removing an unknown key changes nothing.
  cache.remove(7);
  EXPECT_EQ(cache.count(), 2U);
  cache.remove(1);
  EXPECT_EQ(cache.count(), 1U);
  EXPECT_EQ(linesStartingWith(h.take(), {"observer."}), Lines{});
  // The local a keeps the old session alive, so the new one cannot reuse its address.
  EXPECT_NE(cache.session(1, make()), a);
}

TEST_F(InputSessionCacheTest, APushedOutSessionIsEndedSoNothingTypedIsLost) {
  InputSessionCache cache(1);
  // The harness now types into the cached session, stored under its client's token.
  h.session = cache.session(h.client->token, make());
  h.observer->name(h.session->sessionID(), "A");
  h.attach();
  h.type("nihcwomf");
  h.press(keyDown('1'));  // picks 你好; 我们 is still being composed
  h.take();

  auto other = std::make_shared<FakeTextClient>(h.transcript, "other");
  // With room for one, this second key evicts the first session, which commits 我们 before it
  // reports its end.
  const auto b = cache.session(other->token, make());
  h.settle();
  EXPECT_EQ(cache.count(), 1U);
  EXPECT_EQ(linesStartingWith(h.take(), {"observer.", "client."}),
            (Lines{
                "client.commit 我们",
                "client.clearPreedit",
                "observer.didCommit 我们 spans=[我们:womf:0-4] session=A",
                "observer.didPick pieces=[你好:nihc:0-4] session=A",
                "observer.sessionDidEnd session=A",
            }));
  EXPECT_EQ(h.client->document(), "你好我们");
  EXPECT_FALSE(h.session->isComposing());
}

TEST_F(InputSessionCacheTest, AMakeWithoutASessionIsRefused) {
  InputSessionCache cache(2);
  EXPECT_THROW(cache.session(1, [] { return std::shared_ptr<InputSession>(); }),
               std::invalid_argument);
  // The refused key leaves no empty entry behind.
  EXPECT_EQ(cache.count(), 0U);
}

}  // namespace
}  // namespace brevanto::testing
