#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace platform {
namespace {

TEST(UUID, ParsesTheUsualForms) {
  const std::string canonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  for (const std::string& text : std::vector<std::string>{canonical, "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
                                                          "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                                                          "6BA7B8109DAD11D180B400C04FD430C8"}) {
    auto parsed = ParseUUID(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(UUIDText(*parsed), canonical) << text;
  }
  for (const std::string text :
       {"", "j-1", "6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b810x9dad-11d1-80b4-00c04fd430c8",
        "6ba7b810-9dad-11d1-80b4-00c04fd430cg", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8"}) {
    EXPECT_FALSE(ParseUUID(text)) << text;
  }
}

TEST(UUID, TimeUUIDsAreVersionOneAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto u = NewTimeUUID();
    EXPECT_EQ(u[6] >> 4, 1);
    EXPECT_EQ(u[8] & 0xC0, 0x80);
    EXPECT_EQ(u[10] & 0x01, 1);  // a random node, not an address
    EXPECT_TRUE(seen.insert(UUIDText(u)).second);
  }
}

}  // namespace
}  // namespace platform
