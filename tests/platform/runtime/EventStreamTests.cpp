/*
 * Tests a single-subscriber event channel whose source can be fed from another thread and whose
 * stream delivers on a main loop. Subscribing takes a ticket, and a newer ticket finishes the
 * stream before it. Yielded events wait in the stream until listen() names a loop and handlers;
 * running that loop then hands them over in order, followed by the finish. The tests therefore
 * yield first and look at what was seen only after the loop has run.
 */
#include "platform/runtime/EventStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto::runtime {
namespace {

// What one subscriber saw, in order: events as their text, the finish as "end".
struct Listener {
  std::vector<std::string> seen;
  // Once an event arrives off the loop's thread this stays false, so one check at the end covers
  // the whole run.
  bool onLoopThread = true;

  // The handlers keep this listener's address and a reference to the loop, so both must stay in
  // place while events can still arrive.
  void listen(MainLoop& loop, EventStream<int>& stream) {
    stream.listen(
        loop,
        [this, &loop](int event) {
          onLoopThread = onLoopThread && loop.isOnLoopThread();
          seen.push_back(std::to_string(event));
        },
        [this] { seen.push_back("end"); });
  }
};

struct TicketCase {
  std::uint64_t first;
  std::uint64_t second;
  bool secondFinished;
  bool firstFinished;
};

class SubscribeTicketTest : public ::testing::TestWithParam<TicketCase> {};

TEST_P(SubscribeTicketTest, LargerTicketReplacesSmallerOrEqualGetsAFinishedStream) {
  const TicketCase c = GetParam();
  EventStreamSource<int> source;
  EventStream<int> first = source.subscribe(c.first);
  EventStream<int> second = source.subscribe(c.second);
  EXPECT_EQ(first.isFinished(), c.firstFinished);
  EXPECT_EQ(second.isFinished(), c.secondFinished);
  // A refused ticket does not lower the mark: 7 then 5 stays at 7.
  EXPECT_EQ(source.subscriberTicket(), std::max(c.first, c.second));

  MainLoop loop;
  Listener firstListener;
  Listener secondListener;
  firstListener.listen(loop, first);
  secondListener.listen(loop, second);
  // True in all three cases, because one of the two streams is still live whichever ticket won.
  EXPECT_TRUE(source.yield(1));
  loop.runUntilIdle();
  // The live stream gets the event; the finished one only its finish.
  const std::vector<std::string> live{"1"};
  const std::vector<std::string> ended{"end"};
  EXPECT_EQ(firstListener.seen, c.firstFinished ? ended : live);
  EXPECT_EQ(secondListener.seen, c.secondFinished ? ended : live);
}

// 5 is below 7 and 7 only equals it, so both late comers start out finished; 8 is larger and ends
// the first stream instead.
INSTANTIATE_TEST_SUITE_P(Tickets, SubscribeTicketTest,
                         ::testing::Values(TicketCase{7, 5, true, false},
                                           TicketCase{7, 7, true, false},
                                           TicketCase{7, 8, false, true}));

TEST(EventStreamTest, FreshSourceStartsAtTicketZero) {
  EventStreamSource<int> source;
  EXPECT_FALSE(source.yield(1));  // nobody to hear it
  // Ticket 0 is not larger than the starting 0, so it is refused. The call without a ticket below
  // is given 1.
  EXPECT_TRUE(source.subscribe(0).isFinished());
  EXPECT_FALSE(source.hasSubscriber());
  EventStream<int> stream = source.subscribe();
  EXPECT_EQ(source.subscriberTicket(), 1u);
  EXPECT_FALSE(stream.isFinished());
}

TEST(EventStreamTest, EventsOfAReplacedStreamNeverReachItsReplacement) {
  MainLoop loop;
  EventStreamSource<int> source;
  EventStream<int> old = source.subscribe(1);
  source.yield(10);
  EventStream<int> current = source.subscribe(2);
  source.yield(20);

  Listener oldListener;
  Listener currentListener;
  oldListener.listen(loop, old);
  currentListener.listen(loop, current);
  loop.runUntilIdle();
  // What the old stream held before it was finished still reaches its own
  // subscriber, then its end.
  EXPECT_EQ(oldListener.seen, (std::vector<std::string>{"10", "end"}));
  EXPECT_EQ(currentListener.seen, std::vector<std::string>{"20"});
}

TEST(EventStreamTest, EventsFromAnotherThreadArriveInOrderOnTheLoopThenTheFinish) {
  MainLoop loop;
  EventStreamSource<int> source;
  EventStream<int> stream = source.subscribe(nextSubscriptionTicket());
  Listener listener;
  listener.listen(loop, stream);

  constexpr int kEvents = 500;
  Task<void> producer = spawn([&] {
    for (int i = 0; i < kEvents; ++i) source.yield(i);
    source.finish();
  });
  // Runs the loop here while the producer is still yielding, so arrival and delivery overlap.
  EXPECT_TRUE(
      loop.runUntil([&] { return !listener.seen.empty() && listener.seen.back() == "end"; }));
  producer.join();

  // 500 events and one "end" make 501 entries.
  ASSERT_EQ(listener.seen.size(), static_cast<std::size_t>(kEvents + 1));
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_EQ(listener.seen[static_cast<std::size_t>(i)], std::to_string(i));
  }
  EXPECT_TRUE(listener.onLoopThread);
  EXPECT_EQ(loop.runUntilIdle(), 0u);  // the finish came once
}

// One event per job: other main-loop work (key events) runs between two
// events, never during one.
TEST(EventStreamTest, OtherLoopWorkRunsBetweenEvents) {
  MainLoop loop;
  EventStreamSource<int> source;
  EventStream<int> stream = source.subscribe(1);
  std::vector<std::string> order;
  stream.listen(loop, [&](int event) { order.push_back(std::to_string(event)); });
  source.yield(1);
  source.yield(2);
  loop.post([&] { order.push_back("key"); });
  loop.runUntilIdle();
  // 2 was yielded before "key" was posted and still comes after it. The next event may be queued
  // only once the one before it is handled; a job posted at each yield would give 1, 2, key.
  EXPECT_EQ(order, (std::vector<std::string>{"1", "key", "2"}));
}

TEST(EventStreamTest, EventsWaitInTheBufferUntilSomeoneListens) {
  MainLoop loop;
  EventStreamSource<int> source;
  EventStream<int> stream = source.subscribe(1);
  source.yield(1);
  source.yield(2);
  source.finish();
  // Finished means closed to new events, not emptied: 1 and 2 are still waiting to be read.
  EXPECT_TRUE(stream.isFinished());
  EXPECT_FALSE(source.yield(3));
  // With no listener there is no loop to post to, so the buffered events have made no jobs.
  EXPECT_EQ(loop.runUntilIdle(), 0u);

  Listener listener;
  listener.listen(loop, stream);
  loop.runUntilIdle();
  EXPECT_EQ(listener.seen, (std::vector<std::string>{"1", "2", "end"}));
}

TEST(EventStreamTest, CancelStopsDeliveryAtOnce) {
  MainLoop loop;
  EventStreamSource<int> source;
  EventStream<int> stream = source.subscribe(1);
  std::vector<int> seen;
  bool finished = false;
  stream.listen(
      loop,
      [&](int event) {
        seen.push_back(event);
        // Event 2 has already been yielded when this runs and must be dropped all the same.
        stream.cancel();  // from inside its own handler
      },
      [&] { finished = true; });
  source.yield(1);
  source.yield(2);
  loop.runUntilIdle();
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_FALSE(source.yield(3));
  source.finish();
  loop.runUntilIdle();
  // Cancelling silences the finish handler as well, so clean-up placed there does not run after a
  // cancel.
  EXPECT_FALSE(finished);
}

TEST(EventStreamTest, DroppingTheStreamOrTheSourceEndsIt) {
  MainLoop loop;
  auto source = std::make_unique<EventStreamSource<int>>();
  {
    EventStream<int> dropped = source->subscribe(1);
  }
  // The dropped stream was the subscriber, so the event has nobody to go to.
  EXPECT_FALSE(source->yield(1));

  EventStream<int> stream = source->subscribe(2);
  Listener listener;
  listener.listen(loop, stream);
  source->yield(5);
  // Destroying the source works like finish(): the 5 already yielded is delivered before the end.
  source.reset();
  loop.runUntilIdle();
  EXPECT_EQ(listener.seen, (std::vector<std::string>{"5", "end"}));
}

TEST(EventStreamTest, TicketsOnlyGrow) {
  const std::uint64_t first = nextSubscriptionTicket();
  const std::uint64_t second = nextSubscriptionTicket();
  // Starting at 1 matters because a fresh source refuses ticket 0.
  EXPECT_GE(first, 1u);
  // Exactly one apart only because nothing else draws a ticket between the two calls.
  EXPECT_EQ(second, first + 1);
}

}  // namespace
}  // namespace brevanto::runtime
