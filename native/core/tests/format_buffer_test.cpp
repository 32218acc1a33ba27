#include <gtest/gtest.h>

#include <string>

#include "common/format_buffer.h"

TEST(FormatBuffer, FillsTerminatesAndCuts) {
  char buffer[8];
  EXPECT_EQ(Common::FormatBuffer(buffer, sizeof(buffer), "%s:%d", "ab", 80), 5u);
  EXPECT_STREQ(buffer, "ab:80");
  EXPECT_EQ(Common::FormatBuffer(buffer, sizeof(buffer), "%s:%d", "proxy.corp", 3128), 7u);
  EXPECT_STREQ(buffer, "proxy.c");
  EXPECT_EQ(Common::FormatBuffer(buffer, 1, "%s", "x"), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(Common::FormatBuffer(nullptr, 0, "%s", "x"), 0u);
}
