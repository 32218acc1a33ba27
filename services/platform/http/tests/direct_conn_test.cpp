/*
 * Checks a TCP connection wrapped by TapConn and then DirectConn against its accepted peer on
 * loopback. The one test takes a single connection through its life: a round trip counted by the
 * tap, a read deadline that passes and is lifted, then a close from a second thread. The steps
 * share that connection, so their order matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/http/conn.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;

class countingTap final : public ConnTap {
 public:
  void Read(std::size_t n) override { read += n; }
  void Written(std::size_t n) override { written += n; }
  void Closed() override { ++closed; }
  // Atomic, so that a callback made on another thread can count while the test loads the value.
  std::atomic<std::size_t> read{0};
  std::atomic<std::size_t> written{0};
  std::atomic<int> closed{0};
};

std::string ReadSome(Conn& c) {
  char buf[64];
  auto n = c.Read(buf);
  // A successful read of 0 bytes, the end of the stream, gives ""; an error comes back in angle
  // brackets, so one comparison tells them apart.
  return n ? std::string(buf, *n) : "<" + n.error().Message() + ">";
}

TEST(DirectConnTest, ReadsWritesDeadlinesAndCloseOnTheCallingThreads) {
  auto l = ListenTCP("127.0.0.1:0").value();
  auto tap = std::make_shared<countingTap>();
  auto c = DirectConn(TapConn(Dial(Context::Background(), "tcp", l->Addr()).value(), {.tap = tap}));
  auto peer = l->Accept().value();
  EXPECT_EQ(c->Network(), "tcp");
  EXPECT_EQ(c->RemoteAddr(), l->Addr());

  ASSERT_TRUE(c->Write("ping").has_value());
  EXPECT_EQ(ReadSome(*peer), "ping");
  ASSERT_TRUE(peer->Write("pong").has_value());
  EXPECT_EQ(ReadSome(*c), "pong");
  EXPECT_EQ(tap->read.load(), 4u);
  EXPECT_EQ(tap->written.load(), 4u);

  // A passed deadline fails the read and leaves the connection as it was.
  c->SetReadDeadline(Context::Clock::now() + 50ms);
  char buf[8];
  auto late = c->Read(buf);
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(Is(late.error(), ErrTimeout)) << late.error().Message();
  c->SetReadDeadline(std::nullopt);
  ASSERT_TRUE(peer->Write("again").has_value());
  EXPECT_EQ(ReadSome(*c), "again");

  // Close from another thread ends a read that waits; the peer sees the end, the tap the close.
  std::thread closer([&] {
    // Gives the main thread time to be waiting in its Read before the close comes.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(c->Close().has_value());
  });
  EXPECT_EQ(ReadSome(*c), "<" + ErrClosed.Message() + ">");
  closer.join();
  EXPECT_EQ(ReadSome(*peer), "");
  EXPECT_FALSE(c->Write("x").has_value());
  c.reset();
  // Polls for up to 200 * 10 ms = 2 s, so Closed may also come after the reset.
  for (int i = 0; i < 200 && tap->closed.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(tap->closed.load(), 1);
}

}  // namespace
}  // namespace platform::http
