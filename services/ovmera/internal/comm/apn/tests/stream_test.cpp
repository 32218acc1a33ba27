// Streams between a nexus and a scripted peer over loopback TCP.
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "ovmera/internal/comm/apn/nexus.h"
#include "ovmera/internal/comm/apn/testing/peering.h"
#include "platform/codec/msgpack.h"
#include "sevrane/metrics/metrics.h"

namespace ovmera::comm::apn {
namespace {

using namespace std::chrono_literals;
using testing::RecordingNotifier;
using testing::ScriptedPeer;
using testing::Streaming;
using testing::TcpPair;

// A MessagePack header with any signature and version.
std::string RawHeader(std::string_view sig, std::int16_t ver, std::int16_t typ) {
  platform::msgpack::Writer w;
  w.MapHead(3);
  w.Str("Sig");
  w.Bin(sig);
  w.Str("Ver");
  w.Int16(ver);
  w.Str("FrameType");
  w.Int16(typ);
  return w.bytes();
}

struct Side {
  std::shared_ptr<RecordingNotifier> notif = std::make_shared<RecordingNotifier>();
  std::shared_ptr<testing::RecordingLogger> logger = std::make_shared<testing::RecordingLogger>();
  std::shared_ptr<nexus> n;
  std::unique_ptr<Streaming> stream;
  std::unique_ptr<ScriptedPeer> peer;
};

// Nexus "a" streaming with the scripted peer "p".
Side Start(const std::string& encoding, platform::Duration interval = 1h) {
  Side s;
  s.n = nexus::newNexusWithInterval("a", s.notif, s.logger, interval);
  auto pair = TcpPair();
  s.stream = std::make_unique<Streaming>(s.n, "p", encoding, std::move(pair.a));
  s.peer = std::make_unique<ScriptedPeer>(std::move(pair.b), encoding);
  return s;
}

// The value of a series in the process's metrics.
double Sample(const std::string& series) {
  std::istringstream in(sevrane::metrics::ExpositionText());
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
  }
  return 0;
}

// A round trip that proves the nexus has read everything sent before it.
void Sync(ScriptedPeer& peer) {
  peer.Send({1, connectFrame{77, "p", ""}});
  auto ok = peer.Expect<connectOkFrame>();
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->Sequence, 77);
}

TEST(Nexus, IntervalFloor) {
  auto low = nexus::newNexus("a", nullptr, nullptr, 29s);
  ASSERT_FALSE(low.has_value());
  EXPECT_EQ(low.error().Message(), "apn: ping interval cannot be less than 30s");
  EXPECT_EQ(nexus::newNexus("a", nullptr, nullptr, 0s).value()->hbInterval(), 30s);
  EXPECT_EQ(nexus::newNexus("a", nullptr, nullptr, 45s).value()->hbInterval(), 45s);
}

TEST(Stream, RefusesUnknownEncodingsAndSecondStreamsOfAPeer) {
  Side s = Start("msgpack");
  Sync(*s.peer);
  auto other = TcpPair();
  connReader rdr(*other.a);
  for (const char* encoding : {"GOB", "json"}) {
    auto r = s.n->stream("q", encoding, rdr, *other.a);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), std::string("apn: unknown frame encoding: ") + encoding);
  }
  auto dup = s.n->stream("p", "gob", rdr, *other.a);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().Message(), "apn: stream already exists");
  // The first stream goes on; only it was reported.
  Sync(*s.peer);
  const auto reports = s.notif->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, "joined");
  EXPECT_EQ(reports[0].id, "p");
}

TEST(Stream, BadSignatureOrVersionEndsItAndReachesChannels) {
  const struct {
    std::string header;
    std::string cause;
  } cases[] = {
      {RawHeader("tvnx", 1, 9), "apn: io error, bad signature"},
      {RawHeader("tvn", 1, 9), "apn: io error, bad signature"},
      {RawHeader("tvnk", 2, 9), "apn: io error, bad protocol version"},
  };
  for (const auto& c : cases) {
    Side s = Start("msgpack");
    auto l = s.n->listen();
    s.peer->Send({1, connectFrame{1, "p", "a"}});
    const auto conn = s.peer->Expect<connectOkFrame>().value();
    s.peer->Send({4, channelOpenFrame{2, conn.Connection}});
    const auto open = s.peer->Expect<channelOpenOkFrame>().value();
    auto ch = l->Accept().value();
    s.peer->SendRaw(c.header);
    EXPECT_EQ(s.stream->Wait(), c.cause);
    char buf[8];
    auto r = ch->Read(buf);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "apn: io error, " + c.cause);
    auto w = ch->Write("x");
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().Message(), "apn: io error, " + c.cause);
    // Its close frame still went out.
    const auto closed = s.peer->Expect<channelCloseFrame>();
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->Channel, open.Channel);
    const auto reports = s.notif->reports();
    ASSERT_EQ(reports.back().kind, "left");
    const auto lines = s.logger->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "error in terminal: p, error: apn: io error, " + c.cause);
  }
}

TEST(Stream, SkipsUnknownTypesWithoutBody) {
  Side s = Start("msgpack");
  s.peer->SendRaw(RawHeader("tvnk", 1, 0));
  s.peer->SendRaw(RawHeader("tvnk", 1, 10));
  Sync(*s.peer);
  EXPECT_FALSE(s.stream->Done());
  // A body after type 10 is read as the next header.
  s.peer->SendRaw(RawHeader("tvnk", 1, 10));
  platform::msgpack::Writer body;
  body.MapHead(2);
  body.Str("Connection");
  body.Int64(1);
  body.Str("Channel");
  body.Int64(2);
  s.peer->SendRaw(body.bytes());
  EXPECT_EQ(s.stream->Wait(), "apn: io error, bad signature");
}

TEST(Stream, EndsAfterTwoIntervalsOfSilence) {
  for (const char* encoding : {"gob", "msgpack"}) {
    Side s = Start(encoding, 100ms);
    // Heartbeats every 50 ms keep it up well past the 200 ms time-out.
    for (int i = 0; i < 8; ++i) {
      s.peer->Send({kHeartbeat, {}});
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(s.stream->Done()) << encoding;
    const std::string err = s.stream->Wait();
    EXPECT_NE(err.find("timeout"), std::string::npos) << err;
  }
}

TEST(Stream, SendsHeartbeatsOfItsOwn) {
  Side s = Start("gob", 50ms);
  for (int i = 0; i < 3; ++i) {
    s.peer->Send({kHeartbeat, {}});  // keeps the stream's reading side up
    auto p = s.peer->Next(true);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->typ, kHeartbeat);
  }
}

TEST(Stream, HeartbeatsGoOutUnderLoad) {
  Side s = Start("msgpack", 100ms);
  auto l = s.n->listen();
  s.peer->Send({1, connectFrame{1, "p", "a"}});
  const auto c = s.peer->Expect<connectOkFrame>().value();
  // Eight channels writing at once keep packets waiting for the writer at every moment.
  std::vector<std::unique_ptr<platform::http::Conn>> chans;
  for (int i = 0; i < 8; ++i) {
    s.peer->Send({4, channelOpenFrame{2 + i, c.Connection}});
    (void)s.peer->Expect<channelOpenOkFrame>().value();
    chans.push_back(l->Accept().value());
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (auto& ch : chans) {
    writers.emplace_back([&done, ch = ch.get()] {
      const std::string block(1024, 'x');
      while (!done && ch->Write(block)) {
      }
    });
  }
  // Frames read during 400 ms of steady data, with heartbeats of the peer's own keeping the stream up.
  int heartbeats = 0, data = 0;
  const auto until = std::chrono::steady_clock::now() + 400ms;
  auto last_sent = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until) {
    if (std::chrono::steady_clock::now() - last_sent > 40ms) {
      s.peer->Send({kHeartbeat, {}});
      last_sent = std::chrono::steady_clock::now();
    }
    auto p = s.peer->Next(true);
    ASSERT_TRUE(p.has_value());
    (p->typ == kHeartbeat ? heartbeats : data)++;
  }
  done = true;
  s.stream->Stop();
  for (auto& w : writers) w.join();
  EXPECT_GT(data, 100);
  EXPECT_GE(heartbeats, 2);
}

TEST(Stream, AliveReportsFollowTheHeartbeatsCount) {
  const double tunnels = Sample("tunnels");
  const double count = Sample("tunnels_count");
  Side s = Start("gob");
  std::vector<int> reported;
  std::size_t seen = 1;  // the joined report
  for (int i = 1; i <= 74; ++i) {
    s.peer->Send({kHeartbeat, {}});
    Sync(*s.peer);
    const auto reports = s.notif->reports();
    if (reports.size() > seen) reported.push_back(i);
    seen = reports.size();
  }
  EXPECT_EQ(reported, (std::vector<int>{1, 2, 3, 5, 8, 13, 21, 34, 54, 74}));
  EXPECT_EQ(Sample("tunnels"), tunnels + 1);
  EXPECT_EQ(Sample("tunnels_count"), count + 1);
  s.stream->Stop();
  EXPECT_EQ(Sample("tunnels"), tunnels);
  EXPECT_EQ(Sample("tunnels_count"), count + 1);
  const auto reports = s.notif->reports();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().kind, "joined");
  EXPECT_EQ(reports.back().kind, "left");
  EXPECT_EQ(reports.back().version, reports[reports.size() - 2].version + 1);
  for (std::size_t i = 1; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i].kind, "alive");
}

}  // namespace
}  // namespace ovmera::comm::apn
