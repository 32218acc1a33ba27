#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/concurrency/keyed_limit.h"

namespace platform {
namespace {

TEST(KeyedLimit, PlacesPerKeyAndInAllAreGivenBackWithTheirHandles) {
  KeyedLimit limit(2, 3);
  auto a1 = limit.Take("a");
  auto a2 = limit.Take("a");
  ASSERT_TRUE(a1 && a2);
  EXPECT_FALSE(limit.Take("a"));  // per key
  auto b1 = limit.Take("b");
  ASSERT_TRUE(b1);
  EXPECT_FALSE(limit.Take("c"));  // in all
  EXPECT_EQ(limit.Held("a"), 2u);

  // A copy holds the same place.
  auto copy = a1;
  a1.reset();
  EXPECT_EQ(limit.Held("a"), 2u);
  copy.reset();
  a2.reset();
  EXPECT_EQ(limit.Held("a"), 0u);

  // Another key in the place of one given back whole starts with none held and keeps its own bound.
  auto c1 = limit.Take("c");
  auto c2 = limit.Take("c");
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(limit.Held("c"), 2u);
  EXPECT_EQ(limit.Held("a"), 0u);
  EXPECT_EQ(limit.Held("b"), 1u);
  EXPECT_FALSE(limit.Take("a"));  // in all
  b1.reset();
  c1.reset();
  EXPECT_EQ(limit.Held("c"), 1u);
  EXPECT_EQ(limit.Held("b"), 0u);
  auto a3 = limit.Take("a");
  ASSERT_TRUE(a3);
  EXPECT_EQ(limit.Held("a"), 1u);
}

TEST(KeyedLimit, HandleOutlivesTheLimit) {
  std::shared_ptr<void> place;
  {
    KeyedLimit limit(1);
    place = limit.Take("a");
    ASSERT_TRUE(place);
  }
  place.reset();  // gives back to the state the handle keeps
}

}  // namespace
}  // namespace platform
