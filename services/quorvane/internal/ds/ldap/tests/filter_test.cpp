/*
 * Pins EscapeFilter's exact output, from text that passes unchanged to a value shaped like an
 * extra filter clause.
 */
#include "quorvane/internal/ds/ldap/filter.h"

#include <gtest/gtest.h>

namespace quorvane::ds::ldap {
namespace {

TEST(EscapeFilter, EscapesFilterSyntaxAndNonASCIIBytes) {
  // The inputs are std::string so that the NUL case, built with its length of 8, keeps the bytes
  // after the NUL.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"alice", "alice"},
      {"", ""},
      {"a*b", "a\\2ab"},
      {"(x)", "\\28x\\29"},
      {"back\\slash", "back\\5cslash"},
      {std::string("nul\0byte", 8), "nul\\00byte"},
      {"J\xc3\xbcrgen", "J\\c3\\bcrgen"},
      {"=&|!~<>", "=&|!~<>"},
      {"*)(uid=*", "\\2a\\29\\28uid=\\2a"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeFilter(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quorvane::ds::ldap
