#include "ovmera/internal/x/contextx/contextx.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ovmera::x::contextx {
namespace {

using namespace std::chrono_literals;

TEST(ContextxTest, NoValueContextKeepsDeadlineAndCancellationButNoValues) {
  const platform::ContextKey<int> other{"other"};
  auto [parent, cancel] = platform::WithTimeout(
      platform::WithValue(WithRequestID(platform::Context::Background(), 7), other, 3), 1h);
  ASSERT_NE(RequestID(parent), nullptr);
  EXPECT_EQ(*RequestID(parent), 7u);

  const platform::Context forwarded = noValueContext(parent);
  EXPECT_EQ(RequestID(forwarded), nullptr);
  EXPECT_EQ(forwarded.Value(other), nullptr);
  EXPECT_EQ(forwarded.Deadline(), parent.Deadline());
  EXPECT_FALSE(forwarded.Done());
  cancel();
  EXPECT_TRUE(forwarded.Done());
  ASSERT_TRUE(forwarded.Err());
  EXPECT_TRUE(platform::Is(*forwarded.Err(), platform::ErrCanceled));

  // A deadline that passes ends the forwarded context with the parent's error.
  auto [short_lived, stop] = platform::WithTimeout(platform::Context::Background(), 10ms);
  const platform::Context f2 = noValueContext(short_lived);
  EXPECT_TRUE(f2.WaitFor(5s));
  EXPECT_TRUE(platform::Is(*f2.Err(), platform::ErrDeadlineExceeded));
  stop();
}

}  // namespace
}  // namespace ovmera::x::contextx
