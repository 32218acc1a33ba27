#include "platform/http/relay.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace platform::http {
namespace {

// Both ends of a loopback TCP connection: the one dialled and the one accepted.
struct Pair {
  Pair() {
    auto l = ListenTCP("127.0.0.1:0").value();
    dialled = Dial(Context::Background(), "tcp", l->Addr()).value();
    accepted = l->Accept().value();
  }
  std::unique_ptr<Conn> dialled;
  std::unique_ptr<Conn> accepted;
};

// Exactly n bytes from c, or what came before its end.
std::string ReadN(Conn& c, std::size_t n) {
  std::string got;
  char buf[64 * 1024];
  while (got.size() < n) {
    auto r = c.Read(std::span(buf, std::min(sizeof buf, n - got.size())));
    if (!r || *r == 0) break;
    got.append(buf, *r);
  }
  return got;
}

TEST(RelayTest, BytesBothWaysThenTheFirstEndClosesBoth) {
  Pair left, right;
  std::promise<RelayEnd> ended;
  int calls = 0;
  Relay(std::move(left.accepted), std::move(right.accepted), {.max_buffer = 64 * 1024}, [&](RelayEnd end) {
    ++calls;
    ended.set_value(std::move(end));
  });

  ASSERT_TRUE(left.dialled->Write("hello"));
  EXPECT_EQ(ReadN(*right.dialled, 5), "hello");
  ASSERT_TRUE(right.dialled->Write("back"));
  EXPECT_EQ(ReadN(*left.dialled, 4), "back");

  // More than the largest buffer, written while the far side reads: every byte in order.
  std::string bulk(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>('a' + i % 23);
  std::thread writer([&] { ASSERT_TRUE(left.dialled->Write(bulk)); });
  EXPECT_EQ(ReadN(*right.dialled, bulk.size()), bulk);
  writer.join();

  // The left client leaves: its direction ends cleanly, the other is closed under it, the right client
  // sees the end.
  (void)left.dialled->Close();
  auto done = ended.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const RelayEnd end = done.get();
  EXPECT_FALSE(end.to_b.has_value()) << end.to_b->Message();
  ASSERT_TRUE(end.to_a.has_value());
  EXPECT_TRUE(Is(*end.to_a, ErrClosed)) << end.to_a->Message();
  EXPECT_EQ(ReadN(*right.dialled, 1), "");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform::http
