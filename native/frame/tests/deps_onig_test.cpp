/*
 * Compiles one pattern with Oniguruma and searches a sample path with it, so the linked library is
 * run and not just linked.
 */
#include <gtest/gtest.h>
#include <oniguruma.h>

#include <string>

namespace {

TEST(Dependencies, OnigurumaMatches) {
  OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
  ASSERT_EQ(onig_initialize(encodings, 1), ONIG_NORMAL);
  const std::string pattern = "^/api/(v[0-9]+)/";
  const std::string subject = "/api/v2/units";
  OnigRegex regex = nullptr;
  OnigErrorInfo error;
  const auto* p = reinterpret_cast<const OnigUChar*>(pattern.c_str());
  ASSERT_EQ(onig_new(&regex, p, p + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT,
                     &error),
            ONIG_NORMAL);
  OnigRegion* region = onig_region_new();
  const auto* s = reinterpret_cast<const OnigUChar*>(subject.c_str());
  EXPECT_EQ(onig_search(regex, s, s + subject.size(), s, s + subject.size(), region, ONIG_OPTION_NONE), 0);
  // Group 1 covers "v2", bytes 5 up to 7 of the subject, so its length is 7 - 5 = 2.
  EXPECT_EQ(region->end[1] - region->beg[1], 2);
  onig_region_free(region, 1);
  onig_free(regex);
  onig_end();
}

}  // namespace
