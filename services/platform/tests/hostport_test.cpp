/*
 * Checks that SplitHostPort takes an address apart, strips the brackets of an IPv6 host, and
 * reports failures by text and kind.
 */
#include "platform/hostport.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(HostPort, SplitGivesHostAndPortOrAKindedFailure) {
  const struct {
    const char* address;
    const char* host;  // null: a failure with this text
    const char* port;
    bool missingPort;
  } cases[] = {
      {"example.com:80", "example.com", "80", false},
      {"[::1]:8080", "::1", "8080", false},
      {":443", "", "443", false},
      {"example.com", "address example.com: missing port in address", nullptr, true},
      {"::1:80", "address ::1:80: too many colons in address", nullptr, false},
      {"[::1:80", "address [::1:80: missing ']' in address", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto split = SplitHostPort(c.address);
    // A null port marks a failure row, whose host column then holds the expected message.
    if (c.port != nullptr) {
      ASSERT_TRUE(split) << split.error().Message();
      EXPECT_EQ(split->first, c.host);
      EXPECT_EQ(split->second, c.port);
      continue;
    }
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().Message(), c.host);
    // Only "example.com" is of the missing-port kind; "::1:80" fails too, but for its extra
    // colons.
    EXPECT_EQ(Is(split.error(), ErrMissingPort), c.missingPort);
  }
}

}  // namespace
}  // namespace platform
