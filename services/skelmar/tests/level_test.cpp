/*
 * Checks how levels are read from text and written back. The tables pin the numbers behind the
 * names, the offsets and the exact error texts, and a last loop ties both directions together by
 * parsing what String produced.
 */
#include <gtest/gtest.h>

#include "skelmar/level.h"

namespace skelmar {
namespace {

// Names match in whatever case, but spaces and longer words are refused rather than trimmed.
TEST(ParseLevel, Table) {
  struct Case {
    const char* text;
    int want;           // when error is empty
    const char* error;  // the whole error text, empty for success
  };
  // The number after the name is added to the name's value: "debug-2" is -4 - 2 = -6. It needs
  // exactly one sign and at least one digit. The sum is checked as well as the number: 2147483647
  // fits a 32-bit int, but 12 more for FATAL does not, so that is out of range.
  const Case cases[] = {
      {"TRACE", -8, ""},
      {"trace", -8, ""},
      {"TrAcE", -8, ""},
      {"debug", -4, ""},
      {"Info", 0, ""},
      {"warn", 4, ""},
      {"ERROR", 8, ""},
      {"fatal", 12, ""},
      {"Info+2", 2, ""},
      {"debug-2", -6, ""},
      {"Error+1", 9, ""},
      {"info+0", 0, ""},
      {"info-12", -12, ""},
      {"fatal+100", 112, ""},
      {"warn-", 0, R"(skelmar: level string "warn-": parsing "-": invalid syntax)"},
      {"info+", 0, R"(skelmar: level string "info+": parsing "+": invalid syntax)"},
      {"info+2x", 0, R"(skelmar: level string "info+2x": parsing "+2x": invalid syntax)"},
      {"info+-2", 0, R"(skelmar: level string "info+-2": parsing "+-2": invalid syntax)"},
      {"info+ 2", 0, R"(skelmar: level string "info+ 2": parsing "+ 2": invalid syntax)"},
      {"info+99999999999", 0,
       R"(skelmar: level string "info+99999999999": parsing "+99999999999": value out of range)"},
      {"fatal+2147483647", 0,
       R"(skelmar: level string "fatal+2147483647": parsing "+2147483647": value out of range)"},
      {"", 0, "skelmar: unknown level"},
      {" info", 0, "skelmar: unknown level"},
      {"info ", 0, "skelmar: unknown level"},
      {"information", 0, "skelmar: unknown level"},
      {"+2", 0, "skelmar: unknown level"},
      {"warning", 0, "skelmar: unknown level"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseLevel(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->Value(), c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

// Callers can recognise an unknown name by the error's identity, without comparing its text.
TEST(ParseLevel, UnknownNameIsTheSentinel) {
  auto got = ParseLevel("loud");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(platform::Is(got.error(), ErrUnknownLevel));
}

TEST(Level, StringAndBandName) {
  struct Case {
    int value;
    const char* string;
    const char* band;
  };
  // A value belongs to the highest named level that is not above it, and String adds the distance:
  // -5 is TRACE+3, since DEBUG starts at -4. Values under TRACE have no lower name and count down
  // from it, so -100 is TRACE-92.
  const Case cases[] = {
      {-8, "TRACE", "TRACE"},   {-4, "DEBUG", "DEBUG"},      {0, "INFO", "INFO"},
      {4, "WARN", "WARN"},      {8, "ERROR", "ERROR"},       {12, "FATAL", "FATAL"},
      {2, "INFO+2", "INFO"},    {-9, "TRACE-1", "TRACE"},    {15, "FATAL+3", "FATAL"},
      {-5, "TRACE+3", "TRACE"}, {-1, "DEBUG+3", "DEBUG"},    {7, "WARN+3", "WARN"},
      {11, "ERROR+3", "ERROR"}, {-100, "TRACE-92", "TRACE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Level(c.value).String(), c.string);
    EXPECT_EQ(Level(c.value).BandName(), c.band);
  }
}

// The range reaches past both ends of the named levels: -20 is written as TRACE-12 and 20 as
// FATAL+8, and both must read back unchanged.
TEST(Level, StringParsesBack) {
  for (int v = -20; v <= 20; ++v) {
    auto parsed = ParseLevel(Level(v).String());
    ASSERT_TRUE(parsed.has_value()) << v;
    EXPECT_EQ(parsed->Value(), v);
  }
}

}  // namespace
}  // namespace skelmar
