/*
 * Checks the contracts between an input session and its collaborators, together with the fakes
 * that other tests rely on. It covers session identity, what the interfaces do when only the
 * required methods are implemented, and who owns the commit observer. The fakes write each
 * recorded call to a shared Transcript, whose take hands over the lines and clears them, so each
 * check sees only what happened since the last one. Events and replies travel through a MainLoop
 * and arrive only while the test runs it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/llm/RichContextRead.h"
#include "core/engine/CandidateEngine.h"
#include "core/wire/CommitObserver.h"
#include "core/wire/ContextReading.h"
#include "core/wire/LearningSessionID.h"
#include "core/wire/SessionDependencies.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"
#include "tests/support/FakeCoordinators.h"
#include "tests/support/HostFakes.h"

namespace brevanto {
namespace {

// Two owners with the same payload show that identity comes from the object and not from its
// contents.
struct Owner {
  int payload = 0;
};

TEST(LearningSessionIDTest, EqualExactlyForTheSameObject) {
  auto a = std::make_shared<Owner>();
  auto b = std::make_shared<Owner>();  // same contents, another object
  const LearningSessionID fromA(a);
  EXPECT_EQ(fromA, LearningSessionID(a));
  EXPECT_EQ(std::hash<LearningSessionID>{}(fromA),
            std::hash<LearningSessionID>{}(LearningSessionID(a)));
  EXPECT_NE(fromA, LearningSessionID(b));
  EXPECT_NE(LearningSessionID::unique(), LearningSessionID::unique());

  // Three ids go in but two are equal, so the set keeps two. This needs the hash and equality to
  // agree.
  std::unordered_set<LearningSessionID> set{fromA, LearningSessionID(a), LearningSessionID(b)};
  EXPECT_EQ(set.size(), 2u);
  // An id needs an object to stand for, so a null owner is rejected at construction.
  EXPECT_THROW(LearningSessionID(std::shared_ptr<Owner>()), std::invalid_argument);
}

TEST(LearningSessionIDTest, AnObjectAtADeadOwnersAddressIsAnotherSession) {
  // Separately allocated objects, so that the object's memory is freed when
  // it dies while its control block lives on; the allocator soon hands the
  // block out again.
  std::vector<LearningSessionID> dead;
  // Kept only to compare addresses; it dangles after the block below and must not be dereferenced.
  const void* address = nullptr;
  {
    // Plain new instead of make_shared, which would put the object and its control block in one
    // allocation and keep the address occupied for as long as the id refers to that block.
    std::shared_ptr<Owner> first(new Owner);
    address = first.get();
    dead.emplace_back(first);
  }
  bool reused = false;
  for (int attempt = 0; attempt < 1000 && !reused; ++attempt) {
    // Each failed attempt frees its object at the end of the iteration, which gives the allocator
    // another chance to return the old address.
    std::shared_ptr<Owner> next(new Owner);
    if (next.get() == address) {
      reused = true;
      EXPECT_NE(LearningSessionID(next), dead.front());
      EXPECT_EQ(LearningSessionID(next), LearningSessionID(next));
    }
  }
  // Reuse is up to the allocator, so its absence proves nothing and the test is skipped rather
  // than passed or failed.
  if (!reused) GTEST_SKIP() << "the allocator never reused the address";
}

// An engine that implements only what it must.
class BareEngine : public CandidateEngine {
 public:
  EngineResult recompute(std::string_view, const UserBoostOverlay&) override { return {}; }
  EngineResult recompute(const std::vector<CompositionSegment>&, const UserBoostOverlay&) override {
    return {};
  }
};

TEST(SessionContractsTest, DefaultsOfAnEngineReaderAndObserverThatProvideNothingMore) {
  BareEngine engine;
  EXPECT_EQ(engine.contextWindow(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  // The default updateContext drops what it is given: the conversion context is still empty
  // afterwards.
  engine.updateContext("前文", "后文");
  EXPECT_TRUE(engine.conversionContext().isEmpty());
  EXPECT_EQ(engine.conversionContext(), ConversionContext::none());

  class BareReader : public ContextReading {
   public:
    std::string precedingContext(TextClient*, std::int64_t) override { return "前"; }
    bool isSecureContext() override { return false; }
    ContextSnapshot captureSnapshot(TextClient*) override { return ContextSnapshot::empty(); }
  } reader;
  EXPECT_EQ(reader.followingContext(nullptr, 80), "");
  int replies = 0;
  // The default richContext replies before it returns, exactly once and with nothing, which is why
  // the count can be checked without running a loop. A caller that waits for a reply would hang if
  // the default stayed silent.
  reader.richContext(200, 80, [&](std::optional<RichContext> rich) {
    ++replies;
    EXPECT_EQ(rich, std::nullopt);
  });
  EXPECT_EQ(replies, 1);

  class BareObserver : public CommitObserver {
   public:
    void didCommit(std::string_view, const std::vector<WordSpan>&, const LearningSessionID&,
                   const ContextSnapshot&) override {}
    void sessionDidEnd(const LearningSessionID&) override {}
  } observer;
  // There is no result to check; the optional notifications only have to be callable on an
  // observer that does not override them.
  observer.didPick({}, LearningSessionID::unique(), ContextSnapshot::empty());
  observer.didAcceptCorrections({{"再", "在"}}, LearningSessionID::unique(),
                                ContextSnapshot::empty());
}

TEST(SessionContractsTest, DependenciesHoldTheObserverWeakly) {
  auto observer = std::make_shared<testing::RecordingCommitObserver>();
  SessionDependencies deps(
      std::make_shared<BareEngine>(), nullptr, std::make_shared<testing::ScriptedContextReader>(),
      std::make_shared<testing::RecordingCandidateRenderer>(), observer,
      [] { return UserBoostOverlay::empty(); }, 1, CasingFormatter::inert());
  // Values of settings the constructor call left out. The coordinator passed as null is kept as
  // null.
  EXPECT_EQ(deps.minHanziForPolish, 6);
  EXPECT_FALSE(deps.polishEnabled());
  EXPECT_FALSE(deps.bracketPagingEnabled());
  EXPECT_EQ(deps.coordinator, nullptr);
  EXPECT_EQ(deps.commitObserver.lock(), observer);
  // This drops the last strong reference. Had the dependencies owned the observer, lock would
  // still return it.
  observer.reset();
  EXPECT_EQ(deps.commitObserver.lock(), nullptr);
}

TEST(HostFakesTest, TextClientKeepsDocumentMarkedTextAndCaret) {
  auto transcript = std::make_shared<testing::Transcript>();
  testing::FakeTextClient client(transcript);
  // Caret positions count characters, not bytes: 2 lies after 前文, which takes six bytes in UTF-8.
  client.setDocument("前文后文", 2);
  client.setPreedit("ni'hc", 2);
  // In this rendering the brackets enclose the marked text and the bar is the caret, here two
  // characters into the preedit.
  EXPECT_EQ(client.display(), "前文[ni|'hc]后文");
  EXPECT_EQ(client.textBeforeCaret(), "前文ni");
  client.commit("你好");
  // The commit replaces the whole preedit, including the part after its caret, and leaves the
  // caret behind the new text.
  EXPECT_EQ(client.display(), "前文你好|后文");
  EXPECT_FALSE(client.hasMarkedText());
  EXPECT_EQ(transcript->take(),
            (std::vector<std::string>{"client.setPreedit ni'hc cursor=2", "client.commit 你好"}));

  testing::ScriptedContextReader reader(transcript);
  // At most three characters directly before the caret are returned, so 前 is cut from 前文你好.
  EXPECT_EQ(reader.precedingContext(&client, 3), "文你好");
  const ContextSnapshot snapshot = reader.captureSnapshot(&client);
  EXPECT_EQ(snapshot.before, "前文你好");
  EXPECT_EQ(snapshot.appBundleId, "com.example.editor");
  EXPECT_EQ(transcript->take(),
            (std::vector<std::string>{"context.precedingContext for=client max=3",
                                      "context.captureSnapshot for=client"}));
}

TEST(HostFakesTest, ObserverLabelsSessionsInOrderOfAppearance) {
  auto transcript = std::make_shared<testing::Transcript>();
  testing::RecordingCommitObserver observer(transcript);
  const LearningSessionID a = LearningSessionID::unique();
  const LearningSessionID b = LearningSessionID::unique();
  const std::vector<WordSpan> spans{{"你好", "nihc", KeyRange(0, 4)}};
  // Session b is reported first and becomes s1 although a was created first. Labels follow first
  // appearance, which keeps the transcript stable while the ids themselves are unique on each run.
  observer.didCommit("你好", spans, b, ContextSnapshot::empty());
  observer.didPick(spans, a, ContextSnapshot::empty());
  observer.didAcceptCorrections({{"再", "在"}}, b, ContextSnapshot::empty());
  observer.sessionDidEnd(a);
  EXPECT_EQ(transcript->take(),
            (std::vector<std::string>{"observer.didCommit 你好 spans=[你好:nihc:0-4] session=s1",
                                      "observer.didPick pieces=[你好:nihc:0-4] session=s2",
                                      "observer.didAcceptCorrections [再>在] session=s1",
                                      "observer.sessionDidEnd session=s2"}));
  // The observer keeps its own record of calls, which emptying the transcript does not clear.
  EXPECT_EQ(observer.calls().size(), 4u);
}

TEST(FakeCoordinatorsTest, OnlyTheLatestTicketHearsEventsOnTheLoop) {
  runtime::MainLoop loop;
  auto transcript = std::make_shared<testing::Transcript>();
  testing::FakeCorrectionCoordinator coordinator(transcript);
  std::vector<std::string> heard;
  // The name is captured by value because the callbacks run from the loop long after this helper
  // has returned; heard is captured by reference and outlives them.
  auto listen = [&](runtime::EventStream<CorrectionEvent>& stream, std::string who) {
    stream.listen(
        loop,
        [&heard, who](CorrectionEvent e) {
          heard.push_back(who + " " + std::to_string(e.requestID));
        },
        [&heard, who] { heard.push_back(who + " finished"); });
  };

  auto first = coordinator.subscribe(2);
  listen(first, "first");
  // Ticket 2 is already taken, so the second subscriber gets a stream that only finishes, and the
  // first one stays subscribed.
  auto refused = coordinator.subscribe(2);
  listen(refused, "refused");
  EXPECT_TRUE(coordinator.emitPartial(1, {{0, "在"}}));
  loop.runUntilIdle();
  // The newer ticket takes over: the first stream finishes, and the final event below reaches only
  // the second listener.
  auto second = coordinator.subscribe(3);
  listen(second, "second");
  EXPECT_TRUE(coordinator.emitFinal(1, CorrectionOutcome::agreed));
  loop.runUntilIdle();

  // The order is that of delivery on the loop. The refused stream finished before the partial
  // event was emitted, so its line comes first.
  EXPECT_EQ(heard, (std::vector<std::string>{"refused finished", "first 1", "first finished",
                                             "second 1"}));
  EXPECT_EQ(transcript->take(), (std::vector<std::string>{"correction.subscribe ticket=2",
                                                          "correction.subscribe ticket=2 refused",
                                                          "correction.subscribe ticket=3"}));
}

TEST(RichContextReadTest, ATaskWaitsForTheReplyOnTheMainLoopOrGivesUp) {
  runtime::MainLoop loop;
  auto reader = std::make_shared<testing::ScriptedContextReader>();
  reader->rich = RichContext("前文", "后文", "窗口");
  // Called directly on the thread that runs the loop, the read throws: waiting here would stop the
  // loop from running the job that brings the reply.
  EXPECT_THROW(readRichContext(loop, reader, 200, 80), std::logic_error);

  // The reader answers within the loop job; the task then returns.
  auto task = runtime::spawn([&] { return readRichContext(loop, reader, 200, 80); });
  // The loop has to run before get is called, since get blocks this thread and the request would
  // then never be served. The transcript line shows that the reader was asked.
  ASSERT_TRUE(loop.runUntil([&] { return !reader->transcript()->lines().empty(); }));
  EXPECT_EQ(task.get(), RichContext("前文", "后文", "窗口"));
  EXPECT_EQ(reader->transcript()->take(),
            std::vector<std::string>{"context.richContext before=200 after=80"});

  // A reply that comes later, from another loop job.
  reader->holdRichContext = true;
  auto later = runtime::spawn([&] { return readRichContext(loop, reader, 10, 0); });
  // Waits until the request has reached the reader and is being held; answering sooner would find
  // nothing to answer.
  ASSERT_TRUE(loop.runUntil([&] { return reader->heldRichContextCount() == 1; }));
  loop.post([&] { reader->answerHeldRichContext(); });
  loop.runUntilIdle();
  EXPECT_EQ(later.get(), RichContext("前文", "后文", "窗口"));

  // A cancelled task stops waiting; the late reply goes nowhere.
  auto cancelled = runtime::spawn([&] { return readRichContext(loop, reader, 10, 0); });
  ASSERT_TRUE(loop.runUntil([&] { return reader->heldRichContextCount() == 1; }));
  cancelled.cancel();
  // No reply has been given and the loop is not run again, so it is the cancellation that ends the
  // wait, with an empty result.
  EXPECT_EQ(cancelled.get(), std::nullopt);
  // The reader still held the request and answers it after the task has ended; the count of one
  // shows that the late callback ran without a waiting task.
  EXPECT_EQ(reader->answerHeldRichContext(), 1u);
}

}  // namespace
}  // namespace brevanto
