#include "ovmera/internal/pubsub/pubsub.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ovmera::pubsub {
namespace {

const platform::Context kCtx = platform::Context::Background();

// The bodies a queue holds until it is closed.
std::vector<std::string> Drain(Queue& q) {
  std::vector<std::string> out;
  for (;;) {
    auto m = q.Take(kCtx);
    if (!m || !*m) return out;
    out.push_back((**m)->Body);
  }
}

TEST(Broker, EverySubscriberOfTheTopicGetsEachMessageInOrder) {
  Broker b;
  b.Publish("t", "before anyone listens");
  auto [q1, unsub1] = b.Subscribe("t");
  auto [q2, unsub2] = b.Subscribe("t");
  auto [other, unsubOther] = b.Subscribe("u");
  b.Publish("t", "one");
  b.Publish("t", "");
  b.Publish("t", std::string("\0\xff", 2));
  unsub1();
  unsub1();  // a second call does nothing
  b.Publish("t", "after the first left");
  unsub2();
  unsubOther();
  EXPECT_EQ(Drain(*q1), (std::vector<std::string>{"one", "", std::string("\0\xff", 2)}));
  EXPECT_EQ(Drain(*q2),
            (std::vector<std::string>{"one", "", std::string("\0\xff", 2), "after the first left"}));
  EXPECT_TRUE(Drain(*other).empty());
}

TEST(Broker, FullQueueClosesOnlyThatSubscriber) {
  Broker b;
  auto [stuck, unsubStuck] = b.Subscribe("t");
  auto [live, unsubLive] = b.Subscribe("t");
  const auto publish = [&](int from, int to) {
    for (int i = from; i < to; ++i) b.Publish("t", std::to_string(i));
  };
  const int full = static_cast<int>(Broker::kQueueSize);
  publish(0, full);  // both queues full now
  std::vector<std::string> got;
  for (int i = 0; i < full; ++i) got.push_back((*live->Take(kCtx).value())->Body);
  publish(full, full + 5);
  unsubLive();
  for (const auto& body : Drain(*live)) got.push_back(body);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(full + 5));
  for (int i = 0; i < full + 5; ++i) ASSERT_EQ(got[i], std::to_string(i));
  // The stuck subscriber was closed at the first message that found no room, and let go of what it held:
  // nothing more is sent to it.
  EXPECT_TRUE(stuck->overflowed);
  EXPECT_FALSE(live->overflowed);
  EXPECT_TRUE(Drain(*stuck).empty());
  unsubStuck();
}

// The bytes a queue holds are bounded as well: a subscriber that reads nothing is dropped once its
// bodies would pass the bound, one that reads keeps up.
TEST(Broker, QueueBytesAreBounded) {
  Broker b({.queueBytes = 100});
  auto [stuck, unsubStuck] = b.Subscribe("t");
  auto [live, unsubLive] = b.Subscribe("t");
  const std::string body(30, 'x');
  for (int i = 0; i < 3; ++i) b.Publish("t", body);
  EXPECT_FALSE(stuck->overflowed);
  for (int i = 0; i < 3; ++i) ASSERT_EQ((*live->Take(kCtx).value())->Body, body);
  b.Publish("t", body);  // 120 bytes for the one that reads nothing
  EXPECT_TRUE(stuck->overflowed);
  EXPECT_TRUE(Drain(*stuck).empty());
  for (int i = 0; i < 10; ++i) {
    b.Publish("t", body);
    ASSERT_EQ((*live->Take(kCtx).value())->Body, body);
  }
  EXPECT_FALSE(live->overflowed);
  unsubStuck();
  unsubLive();
}

// The queues of one account share a bound: the one furthest behind is dropped to make room, whichever topic
// the message is for; another account's subscriber keeps its own.
TEST(Broker, AnAccountsQueuesShareTheirBytes) {
  Broker b({.queueBytes = 1000, .accountBytes = 100});
  auto [behind, unsubBehind] = b.Subscribe("t", "a");
  auto [other, unsubOther] = b.Subscribe("u", "a");
  auto [own, unsubOwn] = b.Subscribe("t", "b");
  const std::string body(30, 'x');  // 31 bytes with the topic
  for (int i = 0; i < 3; ++i) b.Publish("t", body);
  EXPECT_FALSE(behind->overflowed);
  b.Publish("u", body);  // 124 bytes for account a
  EXPECT_TRUE(behind->overflowed);
  EXPECT_TRUE(Drain(*behind).empty());
  EXPECT_FALSE(other->overflowed);
  EXPECT_FALSE(own->overflowed);
  unsubOther();
  unsubOwn();
  EXPECT_EQ(other->Drain().size(), 1u);
  EXPECT_EQ(own->Drain().size(), 3u);
  EXPECT_EQ(b.HeldBytes(), 0u);
  unsubBehind();
}

// A publication is held once for all its subscribers; past the bound on all that is held, the subscribers
// furthest behind are dropped until there is room, and one that keeps up keeps its place.
TEST(Broker, PublicationsAreHeldOnceAndBoundedInAll) {
  Broker b({.queueBytes = 1000, .accountBytes = 1000, .heldBytes = 100});
  auto [first, unsubFirst] = b.Subscribe("t", "a");
  auto [second, unsubSecond] = b.Subscribe("t", "b");
  auto [live, unsubLive] = b.Subscribe("t", "c");
  const std::string body(30, 'x');
  for (int i = 0; i < 3; ++i) {
    b.Publish("t", body);
    ASSERT_EQ((*live->Take(kCtx).value())->Body, body);
  }
  EXPECT_EQ(b.HeldBytes(), 3 * 31u);  // one copy, though two queues hold each
  b.Publish("t", body);
  EXPECT_TRUE(first->overflowed);
  EXPECT_TRUE(second->overflowed);
  EXPECT_FALSE(live->overflowed);
  EXPECT_EQ((*live->Take(kCtx).value())->Body, body);
  EXPECT_EQ(b.HeldBytes(), 0u);
  unsubFirst();
  unsubSecond();
  unsubLive();
}

TEST(Broker, UnsubscribeWhilePublishing) {
  Broker b;
  auto [keep, unsubKeep] = b.Subscribe("t");
  std::thread publisher([&] {
    for (int i = 0; i < 2000; ++i) b.Publish("t", std::to_string(i));
  });
  for (int round = 0; round < 50; ++round) {
    auto [q, unsub] = b.Subscribe("t");
    std::thread reader([q = q] { (void)Drain(*q); });
    unsub();
    reader.join();  // unsubscribing closed the queue, so the reader ends
  }
  publisher.join();
  unsubKeep();
  EXPECT_EQ(Drain(*keep).size(), 2000u);
}

}  // namespace
}  // namespace ovmera::pubsub
