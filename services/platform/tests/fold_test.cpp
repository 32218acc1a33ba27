/*
 * Checks case-insensitive comparison of UTF-8 text, including letters that fold across scripts and
 * bytes that are not valid UTF-8.
 */
#include "platform/fold.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(EqualFoldTest, Cases) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"corp.example.com", "CORP.Example.COM", true},
      {"", "", true},
      {"corp", "corp.", false},
      {"Straße", "STRAßE", true},
      {"ÄRGER", "ärger", true},
      {"Σίσυφος", "ΣΊΣΥΦΟΣ", true},
      {"\xE2\x84\xAA", "k", true},  // Kelvin sign
      {"\xC5\xBF", "S", true},      // long s
      {"\xC4\xB0", "i", false},     // dotted capital I
      {"\xC4\xB1", "I", false},     // dotless i
      {"a\xFF", "A\xFF", true},
      {"a\xFF", "a\xFE", false},
      {"a", "b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // FoldCase must agree with EqualFold on each pair: equal texts share one folded form, so it
    // can serve as a lookup key.
    EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.equal) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace platform::text
