// Connections and channels: a nexus against a scripted peer, and two nexus against each other, over loopback
// TCP.
#include <gtest/gtest.h>

#include <future>

#include "ovmera/internal/comm/apn/egress.h"
#include "ovmera/internal/comm/apn/nexus.h"
#include "ovmera/internal/comm/apn/testing/peering.h"

namespace ovmera::comm::apn {
namespace {

using namespace std::chrono_literals;
using platform::http::Conn;
using testing::RecordingLogger;
using testing::ScriptedPeer;
using testing::Streaming;
using testing::TcpPair;

std::shared_ptr<nexus> New(const std::string& id) {
  return nexus::newNexusWithInterval(id, nullptr, std::make_shared<RecordingLogger>(), 1h);
}

// Nexus "a" streaming with the scripted gateway "gw".
struct Scripted {
  explicit Scripted(const std::string& encoding = "msgpack") : n(New("a")) {
    auto pair = TcpPair();
    stream = std::make_unique<Streaming>(n, "gw", encoding, std::move(pair.a));
    peer = std::make_unique<ScriptedPeer>(std::move(pair.b), encoding);
  }
  std::shared_ptr<nexus> n;
  std::unique_ptr<Streaming> stream;
  std::unique_ptr<ScriptedPeer> peer;
};

// Two nexus "a" and "b" streaming with each other.
struct Pair {
  explicit Pair(const std::string& encoding = "gob") : a(New("a")), b(New("b")) {
    auto pair = TcpPair();
    sa = std::make_unique<Streaming>(a, "b", encoding, std::move(pair.a));
    sb = std::make_unique<Streaming>(b, "a", encoding, std::move(pair.b));
  }
  std::shared_ptr<nexus> a, b;
  std::unique_ptr<Streaming> sa, sb;
};

platform::Result<std::unique_ptr<Conn>> Join(nexus& n, std::string address, platform::Duration timeout = 5s) {
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), timeout);
  auto r = n.join(ctx, address);
  cancel();
  return r;
}

std::string ReadAll(Conn& c, std::size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    auto r = c.Read(buf);
    if (!r || *r == 0) break;
    out.append(buf, *r);
  }
  return out;
}

TEST(Channel, DialsConnectOnceAndAgainAfterTheLastClose) {
  Scripted s;
  auto first = std::async(std::launch::async, [&] { return Join(*s.n, "gw:443"); });
  const auto connect = s.peer->Expect<connectFrame>().value();
  EXPECT_EQ(connect.Client, "a");
  EXPECT_EQ(connect.Server, "gw");
  s.peer->Send({2, connectOkFrame{connect.Sequence, "gw", 500}});
  const auto open = s.peer->Expect<channelOpenFrame>().value();
  EXPECT_EQ(open.Connection, 500);
  EXPECT_NE(open.Sequence, connect.Sequence);
  s.peer->Send({5, channelOpenOkFrame{open.Sequence, 500, 600}});
  auto c1 = first.get().value();
  EXPECT_EQ(c1->RemoteAddr(), "gw+500+600");
  EXPECT_EQ(c1->LocalAddr(), "600");
  EXPECT_EQ(c1->Network(), "apn");

  auto second = std::async(std::launch::async, [&] { return Join(*s.n, "gw"); });
  const auto open2 = s.peer->Expect<channelOpenFrame>().value();
  EXPECT_EQ(open2.Connection, 500);
  s.peer->Send({5, channelOpenOkFrame{open2.Sequence, 500, 601}});
  auto c2 = second.get().value();

  // Each close sends one frame, however often it is called.
  for (int i = 0; i < 2; ++i) {
    (void)c1->Close();
    (void)c2->Close();
  }
  const auto closed1 = s.peer->Expect<channelCloseFrame>().value();
  const auto closed2 = s.peer->Expect<channelCloseFrame>().value();
  EXPECT_EQ(closed1.Channel + closed2.Channel, 600 + 601);
  // The peer's echo finds nothing to close.
  s.peer->Send({7, channelCloseFrame{500, 600}});

  auto third = std::async(std::launch::async, [&] { return Join(*s.n, "gw"); });
  auto p = s.peer->Next();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->typ, 1) << "a new connection after the last channel closed";
  const auto again = std::get<connectFrame>(p->dat);
  s.peer->Send({3, connectErrorFrame{again.Sequence, 1, "apn: host unreachable"}});
  auto r = third.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "apn: host unreachable");
}

// The peer forgets a connection when its own last channel there closes, which can be before this side has
// read that close: an open refused on a reused connection is tried once more on a fresh one.
TEST(Channel, ARefusedOpenOnAReusedConnectionAsksForAFreshOne) {
  Scripted s;
  auto first = std::async(std::launch::async, [&] { return Join(*s.n, "gw"); });
  const auto connect = s.peer->Expect<connectFrame>().value();
  s.peer->Send({2, connectOkFrame{connect.Sequence, "gw", 500}});
  const auto open = s.peer->Expect<channelOpenFrame>().value();
  s.peer->Send({5, channelOpenOkFrame{open.Sequence, 500, 600}});
  auto c1 = first.get().value();

  std::unique_ptr<Conn> c2;
  for (const bool freshRefused : {false, true}) {
    auto dial = std::async(std::launch::async, [&] { return Join(*s.n, "gw"); });
    const auto reused = s.peer->Expect<channelOpenFrame>().value();
    EXPECT_EQ(reused.Connection, 500);
    s.peer->Send({6, channelOpenErrorFrame{reused.Sequence, 500, 2, "apn: connection refused"}});
    const auto again = s.peer->Expect<connectFrame>().value();
    const std::int64_t fresh = freshRefused ? 502 : 501;
    s.peer->Send({2, connectOkFrame{again.Sequence, "gw", fresh}});
    const auto open2 = s.peer->Expect<channelOpenFrame>().value();
    EXPECT_EQ(open2.Connection, fresh);
    if (freshRefused) {
      s.peer->Send({6, channelOpenErrorFrame{open2.Sequence, fresh, 2, "apn: connection refused"}});
      auto r = dial.get();
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), "apn: connection refused");
    } else {
      s.peer->Send({5, channelOpenOkFrame{open2.Sequence, fresh, 601}});
      c2 = dial.get().value();
      EXPECT_EQ(c2->RemoteAddr(), "gw+501+601");
    }
  }
}

TEST(Channel, AcceptingSideAnswersWithCodes) {
  Scripted s;
  s.peer->Send({1, connectFrame{1, "gw", "elsewhere"}});
  const auto refused = s.peer->Expect<connectErrorFrame>().value();
  EXPECT_EQ(refused.Sequence, 1);
  EXPECT_EQ(refused.ErrorCode, 1);
  EXPECT_EQ(refused.ErrorMessage, "apn: host unreachable");

  s.peer->Send({1, connectFrame{2, "gw", ""}});
  const auto ok = s.peer->Expect<connectOkFrame>().value();
  EXPECT_EQ(ok.Sequence, 2);
  EXPECT_EQ(ok.Server, "a");
  EXPECT_GT(ok.Connection, 1) << "ids start at a random offset";

  const channelOpenFrame opens[] = {{3, ok.Connection}, {4, ok.Connection + 12345}};
  for (const auto& open : opens) {  // no listener, then an unknown connection
    s.peer->Send({4, open});
    const auto err = s.peer->Expect<channelOpenErrorFrame>().value();
    EXPECT_EQ(err.Sequence, open.Sequence);
    EXPECT_EQ(err.Connection, open.Connection);
    EXPECT_EQ(err.ErrorCode, 2);
    EXPECT_EQ(err.ErrorMessage, "apn: connection refused");
    if (open.Sequence == 3) s.n->listen();
  }
}

TEST(Channel, ListenersTakeChannelsInTurn) {
  Scripted s;
  auto l1 = s.n->listen();
  auto l2 = s.n->listen();
  s.peer->Send({1, connectFrame{1, "gw", "a"}});
  const auto c = s.peer->Expect<connectOkFrame>().value();
  s.peer->Send({4, channelOpenFrame{2, c.Connection}});
  auto ch1 = l2->Accept().value();
  s.peer->Send({4, channelOpenFrame{3, c.Connection}});
  auto ch2 = l1->Accept().value();
  EXPECT_NE(ch1->LocalAddr(), ch2->LocalAddr());
  (void)l1->Close();
  (void)l1->Close();
  auto closed = l1->Accept();
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(platform::Is(closed.error(), errClosedT));
}

TEST(Channel, IdsOfThePeerAreNeverOverwritten) {
  Scripted s;
  s.peer->Send({1, connectFrame{1, "gw", "a"}});
  const auto theirs = s.peer->Expect<connectOkFrame>().value();
  auto dial = std::async(std::launch::async, [&] { return Join(*s.n, "gw"); });
  // The dial reuses the connection the peer made.
  const auto open = s.peer->Expect<channelOpenFrame>().value();
  EXPECT_EQ(open.Connection, theirs.Connection);
  s.peer->Send({6, channelOpenErrorFrame{open.Sequence, open.Connection, 2, "apn: connection refused"}});
  const auto again = s.peer->Expect<connectFrame>().value();  // then asks for a fresh one
  s.peer->Send({3, connectErrorFrame{again.Sequence, 1, "apn: host unreachable"}});
  auto r = dial.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "apn: host unreachable");

  // A connection reply naming an id in use fails that dial.
  Scripted t;
  t.peer->Send({1, connectFrame{1, "gw", "a"}});
  const auto used = t.peer->Expect<connectOkFrame>().value();
  t.peer->Send({4, channelOpenFrame{2, used.Connection}});  // refused: no listener
  (void)t.peer->Expect<channelOpenErrorFrame>().value();
  auto l = t.n->listen();
  t.peer->Send({4, channelOpenFrame{3, used.Connection}});
  (void)t.peer->Expect<channelOpenOkFrame>().value();
  auto accepted = l->Accept().value();
  (void)accepted->Close();
  (void)t.peer->Expect<channelCloseFrame>().value();  // the connection is gone with its last channel
  auto dial2 = std::async(std::launch::async, [&] { return Join(*t.n, "gw"); });
  const auto connect = t.peer->Expect<connectFrame>().value();
  t.peer->Send({1, connectFrame{9, "gw", "a"}});
  const auto fresh = t.peer->Expect<connectOkFrame>().value();
  t.peer->Send({2, connectOkFrame{connect.Sequence, "gw", fresh.Connection}});
  auto r2 = dial2.get();
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().Message(), "apn: connection refused");
}

TEST(Channel, LateOpenReplyOfAnAbandonedDialIsClosedAtOnce) {
  Scripted s;
  auto dial = std::async(std::launch::async, [&] { return Join(*s.n, "gw", 300ms); });
  const auto connect = s.peer->Expect<connectFrame>().value();
  s.peer->Send({2, connectOkFrame{connect.Sequence, "gw", 70}});
  const auto open = s.peer->Expect<channelOpenFrame>().value();
  auto r = dial.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), errCancelledT));
  s.peer->Send({5, channelOpenOkFrame{open.Sequence, 70, 71}});
  const auto closed = s.peer->Expect<channelCloseFrame>().value();
  EXPECT_EQ(closed.Connection, 70);
  EXPECT_EQ(closed.Channel, 71);
}

TEST(Channel, CapsPerPeer) {
  Scripted s;
  for (int i = 0; i < 256; ++i) {
    s.peer->Send({1, connectFrame{i, "gw", ""}});
    ASSERT_TRUE(s.peer->Expect<connectOkFrame>().has_value()) << i;
  }
  s.peer->Send({1, connectFrame{256, "gw", ""}});
  EXPECT_EQ(s.peer->Expect<connectErrorFrame>().value().ErrorCode, 1);

  Scripted t;
  auto l = t.n->listen();
  std::vector<std::unique_ptr<Conn>> held;
  std::thread acceptor([&] {
    while (auto c = l->Accept()) held.push_back(std::move(*c));
  });
  t.peer->Send({1, connectFrame{1, "gw", ""}});
  const auto c = t.peer->Expect<connectOkFrame>().value();
  for (int i = 0; i < 4096; ++i) {
    t.peer->Send({4, channelOpenFrame{i, c.Connection}});
    ASSERT_TRUE(t.peer->Expect<channelOpenOkFrame>().has_value()) << i;
  }
  t.peer->Send({4, channelOpenFrame{4096, c.Connection}});
  EXPECT_EQ(t.peer->Expect<channelOpenErrorFrame>().value().ErrorCode, 2);
  (void)l->Close();
  acceptor.join();
}

TEST(Channel, ReadsWritesAndClose) {
  Pair p;
  auto l = p.b->listen();
  auto a = Join(*p.a, "b").value();
  auto b = l->Accept().value();
  EXPECT_EQ(a->Write("").value(), 0u);
  ASSERT_EQ(a->Write("0123456789").value(), 10u);
  char buf[4];
  std::vector<std::size_t> counts;
  std::string got;
  for (int i = 0; i < 3; ++i) {
    const std::size_t n = b->Read(buf).value();
    counts.push_back(n);
    got.append(buf, n);
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{4, 4, 2}));
  EXPECT_EQ(got, "0123456789");

  // A close while a read waits ends that read, then the other side's.
  auto waiting = std::async(std::launch::async, [&] { return b->Read(buf); });
  std::this_thread::sleep_for(50ms);
  (void)b->Close();
  EXPECT_EQ(waiting.get().value(), 0u);
  EXPECT_EQ(a->Read(buf).value(), 0u);
  auto w = a->Write("x");
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(platform::Is(w.error(), errClosedT));
}

TEST(Channel, HoldsBlocksForASlowReaderAndKeepsThemPastThePeersClose) {
  Pair p;
  auto l = p.b->listen();
  auto a1 = Join(*p.a, "b").value();
  auto b1 = l->Accept().value();
  auto a2 = Join(*p.a, "b").value();
  auto b2 = l->Accept().value();
  for (const char* block : {"one", "two", "three"}) ASSERT_TRUE(a1->Write(block).has_value());
  // Nobody reads the first channel: the stream goes on for the second.
  ASSERT_TRUE(a2->Write("x").has_value());
  EXPECT_EQ(ReadAll(*b2, 1), "x");
  (void)a1->Close();
  EXPECT_EQ(ReadAll(*b1, 100), "onetwothree");
  char buf[4];
  EXPECT_EQ(b1->Read(buf).value(), 0u);
}

TEST(Channel, ReadsAndWritesWithoutWaiting) {
  Pair p;
  auto l = p.b->listen();
  auto a = Join(*p.a, "b").value();
  auto b = l->Accept().value();
  auto* pa = dynamic_cast<platform::http::PollableConn*>(a.get());
  auto* pb = dynamic_cast<platform::http::PollableConn*>(b.get());
  ASSERT_TRUE(pa && pb);
  char buf[8];
  EXPECT_FALSE(pb->TryRead(buf).has_value());
  const auto readable = [&] {
    auto called = std::make_shared<std::promise<void>>();
    pb->NotifyReadable([called] { called->set_value(); });
    return called->get_future();
  };
  auto data = readable();
  ASSERT_EQ(pa->TryWrite("hi").value().value(), 2u);
  ASSERT_EQ(data.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pb->TryRead(buf).value().value(), 2u);
  EXPECT_EQ(std::string_view(buf, 2), "hi");
  auto end = readable();
  (void)a->Close();
  ASSERT_EQ(end.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pb->TryRead(buf).value().value(), 0u);
  auto w = pa->TryWrite("x").value();
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(platform::Is(w.error(), errClosedT));
}

TEST(Channel, APastDeadlineFailsOneRead) {
  Pair p;
  auto l = p.b->listen();
  auto a = Join(*p.a, "b").value();
  auto b = l->Accept().value();
  b->SetReadDeadline(platform::http::TimePoint::clock::now() - 1s);
  char buf[8];
  auto r = b->Read(buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "apn: timed out");
  const auto* kind = platform::As<timeoutError>(r.error());
  ASSERT_NE(kind, nullptr);
  EXPECT_TRUE(kind->Timeout());
  EXPECT_FALSE(kind->Temporary());
  // The next read waits again, for data.
  auto next = std::async(std::launch::async, [&] { return b->Read(buf); });
  EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(a->Write("late").has_value());
  EXPECT_EQ(next.get().value(), 4u);
  // A deadline that passes during a wait ends it.
  b->SetReadDeadline(platform::http::TimePoint::clock::now() + 50ms);
  EXPECT_TRUE(platform::Is(b->Read(buf).error(), errTimeoutT));
}

TEST(Channel, AWriteDeadlineEndsAWriteThatWaitsForTheStream) {
  Scripted s;
  auto l = s.n->listen();
  s.peer->Send({1, connectFrame{1, "gw", "a"}});
  const auto c = s.peer->Expect<connectOkFrame>().value();
  s.peer->Send({4, channelOpenFrame{2, c.Connection}});
  (void)s.peer->Expect<channelOpenOkFrame>().value();
  auto ch = l->Accept().value();
  // Ends the stream before the channel goes: its close would wait for the writer, blocked on the full socket.
  struct StopFirst {
    Streaming& s;
    ~StopFirst() { s.Stop(); }
  } stop_first{*s.stream};
  // The peer reads nothing more: once the socket buffers are full, a write waits until its deadline.
  ch->SetWriteDeadline(platform::http::TimePoint::clock::now() + 1h);
  const std::string block(64 << 10, 'w');
  std::thread later([&] {
    std::this_thread::sleep_for(300ms);
    ch->SetWriteDeadline(platform::http::TimePoint::clock::now() + 100ms);
  });
  platform::Result<std::size_t> w = 0;
  for (int i = 0; i < 4096 && w; ++i) w = ch->Write(block);
  later.join();
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(platform::Is(w.error(), errTimeoutT)) << w.error().Message();
}

TEST(Channel, DialsWaitForTheirPeer) {
  auto a = New("a");
  auto b = New("b");
  auto l = b->listen();
  std::vector<std::unique_ptr<Conn>> held;
  std::thread acceptor([&] {
    while (auto c = l->Accept()) held.push_back(std::move(*c));
  });
  auto r = Join(*a, "b:443", 100ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), errUnreachableT));
  auto any = std::async(std::launch::async, [&] { return Join(*a, "?"); });
  auto named = std::async(std::launch::async, [&] { return Join(*a, "b:8080"); });
  std::this_thread::sleep_for(50ms);
  auto pair = TcpPair();
  Streaming sa(a, "b", "msgpack", std::move(pair.a));
  Streaming sb(b, "a", "msgpack", std::move(pair.b));
  auto c1 = any.get();
  ASSERT_TRUE(c1.has_value()) << c1.error().Message();
  EXPECT_EQ((*c1)->RemoteAddr().substr(0, 2), "b+");
  auto c2 = named.get();
  EXPECT_TRUE(c2.has_value()) << c2.error().Message();
  (void)l->Close();
  acceptor.join();
}

TEST(Channel, FailsWithTheStreamsCause) {
  Pair p;
  auto l = p.b->listen();
  auto a = Join(*p.a, "b").value();
  auto b = l->Accept().value();
  auto waiting = std::async(std::launch::async, [&] {
    char buf[8];
    return a->Read(buf);
  });
  p.sb->Stop();
  const std::string cause = p.sa->Wait();
  ASSERT_FALSE(cause.empty());
  auto r = waiting.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "apn: io error, " + cause);
  auto w = a->Write("x");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().Message(), "apn: io error, " + cause);
  auto again = Join(*p.a, "b", 50ms);
  EXPECT_TRUE(platform::Is(again.error(), errUnreachableT));
}

TEST(Channel, ManyChannelsBothWaysAtOnce) {
  for (const char* encoding : {"gob", "msgpack"}) {
    Pair p(encoding);
    std::vector<std::thread> threads;
    // Each side echoes what the other sends on the channels it accepts.
    std::vector<std::shared_ptr<listener>> listeners = {p.a->listen(), p.b->listen()};
    for (auto& l : listeners) {
      threads.emplace_back([l] {
        std::vector<std::thread> echoes;
        while (auto c = l->Accept()) {
          echoes.emplace_back([c = std::shared_ptr<Conn>(std::move(*c))] {
            char buf[3000];
            for (;;) {
              auto n = c->Read(buf);
              if (!n || *n == 0) break;
              if (!c->Write(std::string_view(buf, *n))) break;
            }
          });
        }
        for (auto& t : echoes) t.join();
      });
    }
    std::atomic<int> good{0};
    std::vector<std::thread> dialers;
    for (int i = 0; i < 32; ++i) {
      dialers.emplace_back([&, i] {
        nexus& from = i % 2 == 0 ? *p.a : *p.b;
        // Both sides dialing at once can name a connection id the other side has just taken: that dial is
        // refused ("apn: connection refused") and the caller dials again.
        auto c = Join(from, i % 2 == 0 ? "b" : "a");
        for (int retry = 0; retry < 3 && !c && platform::Is(c.error(), errRefusedT); ++retry) {
          c = Join(from, i % 2 == 0 ? "b" : "a");
        }
        if (!c) {
          ADD_FAILURE() << "join " << i << ": " << c.error().Message();
          return;
        }
        std::string msg(20000 + i, static_cast<char>('a' + i % 26));
        for (std::size_t at = 0; at < msg.size(); at += 5000) {
          if (auto w = (*c)->Write(std::string_view(msg).substr(at, 5000)); !w) {
            ADD_FAILURE() << "write " << i << ": " << w.error().Message();
            return;
          }
        }
        if (ReadAll(**c, msg.size()) == msg) {
          ++good;
        } else {
          ADD_FAILURE() << "echo " << i << " differs";
        }
      });
    }
    for (auto& t : dialers) t.join();
    EXPECT_EQ(good.load(), 32) << encoding;
    for (auto& l : listeners) (void)l->Close();
    for (auto& t : threads) t.join();
  }
}

}  // namespace
}  // namespace ovmera::comm::apn

namespace ovmera::comm::apn {
namespace {

// A producer writes its packet itself only while nothing is queued and no write runs, so that packets still
// go out in the order they were offered.
TEST(Egress, ProducersWriteOnlyWhenTheWriterIsIdleAndNothingWaits) {
  egressQueue q;
  std::vector<std::int64_t> written;
  const auto data = [](std::int64_t ch) { return packet{8, channelDataFrame{1, ch, bytes{"x"}}}; };
  const auto channelOf = [](const packet& p) { return std::get<channelDataFrame>(p.dat).Channel; };
  EXPECT_FALSE(q.WriteNow(data(0)));  // no writer yet
  q.SetWriter([&](const packet& p) { written.push_back(channelOf(p)); });
  EXPECT_TRUE(q.WriteNow(data(1)));
  packet queued = data(2);
  ASSERT_EQ(q.TryOffer(queued), egressQueue::Put::kTaken);
  EXPECT_FALSE(q.WriteNow(data(3)));  // behind the queued one
  auto taken = q.Take(std::nullopt, true);
  ASSERT_EQ(taken.what, egressQueue::Took::kPacket);
  ASSERT_EQ(taken.ps.size(), 1u);
  EXPECT_EQ(channelOf(taken.ps[0]), 2);
  EXPECT_FALSE(q.WriteNow(data(4)));  // the writer's write runs
  q.EndWrite();
  EXPECT_TRUE(q.WriteNow(data(5)));
  q.SetWriter(nullptr);
  EXPECT_FALSE(q.WriteNow(data(6)));
  EXPECT_EQ(written, (std::vector<std::int64_t>{1, 5}));
  // A due timer waits for a producer's write to end.
  std::promise<void> inWrite, release;
  q.SetWriter([&](const packet&) {
    inWrite.set_value();
    release.get_future().wait();
  });
  std::thread producer([&] { EXPECT_TRUE(q.WriteNow(data(7))); });
  inWrite.get_future().wait();
  auto beat = std::async(std::launch::async, [&] { return q.Take(TimePoint::clock::now(), true).what; });
  EXPECT_EQ(beat.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(q.WriteNow(data(8)));
  release.set_value();
  producer.join();
  EXPECT_EQ(beat.get(), egressQueue::Took::kTimer);
  EXPECT_FALSE(q.WriteNow(data(9)));  // the heartbeat's write runs
  q.EndWrite();
}

}  // namespace
}  // namespace ovmera::comm::apn
