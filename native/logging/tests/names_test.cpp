/*
 * These tests pin the text forms that the logging library reads and writes: result codes, levels,
 * channel types, flags, numbers, word lists, parameters and file name templates. The texts run
 * both ways, turning values into names for output and words from commands or configuration back
 * into values. Table cases print the failing input through the streamed message. Parsers that
 * return a bool hand their value back through a reference, so both are checked, including what the
 * value holds after a refusal. The cases share no state; the last one also depends on the running
 * program's path, process id and clock.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "logging/names.h"

namespace {

using namespace Logging;

TEST(Names, ResultCodesLevelsAndTypes) {
  EXPECT_EQ(ResultCodeToText(0), "0");
  EXPECT_EQ(ResultCodeToText(1), "LOGGING_RC_INTERNAL");
  EXPECT_EQ(ResultCodeToText(11), "LOGGING_RC_READ_ONLY");
  // Code 11 is the highest one named here; 12 comes back as its decimal digits, and so does the
  // largest 32-bit value, read as unsigned.
  EXPECT_EQ(ResultCodeToText(12), "12");
  EXPECT_EQ(ResultCodeToText(0xFFFFFFFF), "4294967295");
  EXPECT_EQ(LevelToText(1), "DEBUG_TRACE");
  EXPECT_EQ(LevelToText(6), "BLOCKED");
  // Levels run from 1 to 6. A number on either side gives an empty text, not digits as a result
  // code does.
  EXPECT_EQ(LevelToText(0), "");
  EXPECT_EQ(LevelToText(7), "");
  const struct {
    std::uint32_t type;
    const char* text;
  } kTypes[] = {{0, "null"}, {1, "debugger"}, {2, "console"}, {3, ""},           {4, "file"},       {5, ""},
                {6, "custom"}, {7, "logscope"}, {8, "gate"},  {9, "filefolder"}, {10, "sharedfile"}, {11, ""}};
  // Types 3 and 5 are gaps inside the range and 11 lies past its end; they give an empty text.
  for (const auto& c : kTypes) EXPECT_EQ(ChannelTypeToText(c.type), c.text) << c.type;
}

TEST(Names, ParseLevel) {
  const struct {
    const char* word;
    bool ok;
    std::int32_t level;
  } kCases[] = {{"CRITICAL", true, 5}, {"debug", true, 1},   {"Info", true, 2}, {"warn", true, 3},
                {"error_trace", true, 4}, {"blocked", true, 6}, {"5", false, 0}, {"", false, 0}};
  for (const auto& c : kCases) {
    std::int32_t level = 0;
    // Case does not matter, but digits are refused: "5" fails although 5 is the level of CRITICAL.
    EXPECT_EQ(ParseLevel(c.word, level), c.ok) << c.word;
    if (c.ok) {
      EXPECT_EQ(level, c.level) << c.word;
    }
  }
}

TEST(Names, FlagTexts) {
  // 0x1000F4 is the six bits 0x100000, 0x80, 0x40, 0x20, 0x10 and 0x4, and gives six names.
  EXPECT_EQ(FlagsToText(0x1000F4), "OF_TIMESTAMP | OF_TZD | OF_TID | OF_SIGNATURE | OF_DUMPERROR | OF_NATIVE_EOL");
  EXPECT_EQ(FlagsToText(0), "<none>");
  // Bits 0x1, 0x2, 0x4000 and 0x8000 have no name, so they read the same as no flags.
  EXPECT_EQ(FlagsToText(0x3 | 0x4000 | 0x8000), "<none>");
  EXPECT_EQ(FlagsToText(0x303FFC),
            "OF_TIMESTAMP | OF_TZD | OF_PNAME | OF_PID | OF_TID | OF_SIGNATURE | OF_DUMPERROR | OF_DUMPLINE | "
            "OF_DUMPFUNCTION | OF_NOLF | OF_HIGHLIGHT | OF_DEBUG | OF_NOSTDERR | OF_NATIVE_EOL");
}

TEST(Names, ParseFlag) {
  // A number is masked with 0x303FFC, the named bits: "3" is accepted yet adds nothing, as 3 &
  // 0x303FFC is 0. The accepted words differ from the printed ones: "of_eol" parses, while
  // "OF_NATIVE_EOL" does not.
  const struct {
    const char* word;
    bool ok;
    std::uint32_t added;
  } kCases[] = {
      {"OF_PID", true, 0x1000},   {"Pid", true, 0x1000},       {"pid", true, 0x1000},  {"0x1000", true, 0x1000},
      {"1000h", true, 0x1000},    {"3", true, 0},              {"sign", true, 0x40},   {"eol", true, 0x4},
      {"of_eol", true, 0x4},      {"OF_NATIVE_EOL", false, 0}, {"nostderr", true, 0x200000},
      {"0xFFFFFFFF", true, 0x303FFC & 0x7FFFFFFF},  // clamped to the signed range, then masked
      {"bogus", false, 0},        {"debug", true, 0x8},
  };
  for (const auto& c : kCases) {
    // Bit 31 is set beforehand and lies outside the mask, so the checks show that new flags are
    // added to the old ones and that a refused word leaves them alone.
    std::uint32_t flags = 0x80000000;
    EXPECT_EQ(ParseFlag(c.word, flags), c.ok) << c.word;
    EXPECT_EQ(flags, 0x80000000 | c.added) << c.word;
  }
}

TEST(Names, BoolsCompressAndNumbers) {
  for (const char* yes : {"1", "yes", "YES", "true", "True"}) EXPECT_TRUE(ParseBool(yes)) << yes;
  // Anything but "1", "yes" and "true" is false here, even "on" and "2".
  for (const char* no : {"no", "0", "on", "", "2"}) EXPECT_FALSE(ParseBool(no)) << no;
  EXPECT_EQ(ParseCompress("OLD"), 2u);
  EXPECT_EQ(ParseCompress("true"), 1u);
  EXPECT_EQ(ParseCompress("false"), 0u);

  const struct {
    const char* text;
    bool ok;
    std::uint32_t value;
  } kNumbers[] = {
      {"42", true, 42},        {"0x1F", true, 31},        {"1Fh", true, 31},      {"12H", true, 18},
      {"", true, 0},           {"h", true, 0},            {" 7", true, 7},        {"-3", true, 0xFFFFFFFD},
      {"7 ", false, 7},        {"0x1Fh", false, 31},      {"abc", false, 0},      {"99999999999", true, 0x7FFFFFFF},
      {"-99999999999", true, 0x80000000},
  };
  for (const auto& c : kNumbers) {
    std::uint32_t value = 0;
    // A refusal can still leave a value: "7 " fails on its trailing space with 7 stored. Too large
    // a number is clamped and accepted, and "-3" wraps to 0xFFFFFFFD.
    EXPECT_EQ(ParseNumber(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  EXPECT_EQ(TextToInt("  -12abc"), -12);
  EXPECT_EQ(TextToInt("x"), 0);
  EXPECT_EQ(TextToInt("99999999999"), 0x7FFFFFFF);
}

TEST(Names, WordsParametersAndTexts) {
  // Empty pieces between, before or after separators are dropped; the space inside "b c" stays.
  EXPECT_EQ(SplitWords(",a,,b c,", ','), (std::vector<std::string>{"a", "b c"}));
  EXPECT_TRUE(SplitWords("", ',').empty());
  // Four entries remain: the empty piece and "x", which has no equals sign, are dropped, and the
  // second "file" loses to the first. Each piece splits at its first equals sign, so q holds "a=b"
  // and "=empty" gets an empty key.
  const auto parameters = ParseParameters("file=a.log,maxSize=10,,x,file=b.log,=empty,q=a=b");
  EXPECT_EQ(parameters.size(), 4u);
  EXPECT_EQ(parameters.at("file"), "a.log");
  EXPECT_EQ(parameters.at("maxSize"), "10");
  EXPECT_EQ(parameters.at(""), "empty");
  EXPECT_EQ(parameters.at("q"), "a=b");
  EXPECT_EQ(GetParameter(parameters, "file", "none"), "a.log");
  EXPECT_EQ(GetParameter(parameters, "missing", "none"), "none");
  EXPECT_EQ(GetParameter(parameters, "missing", std::int64_t{-5}), "-5");
  EXPECT_EQ(FormatPair("maxSize", std::uint64_t{18446744073709551615u}, true), "maxSize=18446744073709551615,");
  EXPECT_EQ(FormatPair("file", "a.log", false), "file=a.log");
  EXPECT_EQ(UnsignedToText(4294967295u), "4294967295");
  EXPECT_EQ(IntToText(-7), "-7");
  EXPECT_EQ(StripExtension("archive.tar.gz"), "archive.tar");
  EXPECT_EQ(StripExtension("README"), "README");
}

TEST(Names, ModuleNameAndTemplates) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string full = path;
  EXPECT_EQ(GetModuleFolder() + "\\" + GetModuleName(), full);
  EXPECT_EQ(GetModuleName(), "native_logging_test.exe");
  const std::string pid = std::to_string(GetCurrentProcessId());

  // 99 is a value the call must overwrite: 0 afterwards proves that the unexpanded set was
  // written.
  unsigned reported = 99;
  EXPECT_EQ(ExpandFileNameTemplate("{pname}-{pid}.log", kAllPlaceholders, nullptr, &reported),
            "native_logging_test-" + pid + ".log");
  EXPECT_EQ(reported, 0u);
  // A placeholder outside the allowed set stays in the text as it was, and its bit is reported.
  EXPECT_EQ(ExpandFileNameTemplate("{pname}-{pid}.log", kPidPlaceholder, nullptr, &reported),
            "{pname}-" + pid + ".log");
  EXPECT_EQ(reported, unsigned{kPnamePlaceholder});
  EXPECT_EQ(ExpandFileNameTemplate("{target}/{target}", kAllPlaceholders, nullptr, nullptr), "0/0");
  EXPECT_EQ(ExpandFileNameTemplate("t={target}", kAllPlaceholders, "main#7", nullptr), "t=main#7");
  // Unknown or unclosed braces are ordinary text and are copied through.
  EXPECT_EQ(ExpandFileNameTemplate("{ {x} {pi", kAllPlaceholders, nullptr, &reported), "{ {x} {pi");
  EXPECT_EQ(ExpandFileNameTemplate(nullptr, kAllPlaceholders, nullptr, &reported), "");
  EXPECT_EQ(ExpandFileNameTemplate("{date}{target}", kPidPlaceholder | kPnamePlaceholder, nullptr, &reported),
            "{date}{target}");
  EXPECT_EQ(reported, unsigned{kDatePlaceholder | kTargetPlaceholder});
  // {date}: year-month-day-hour-minute-second, all fields zero-padded.
  const std::string date = ExpandFileNameTemplate("{date}", kAllPlaceholders, nullptr, nullptr);
  // Four year digits, five fields of two and five dashes make 19; the assertion also keeps the
  // indexing below within the text.
  ASSERT_EQ(date.size(), 19u) << date;
  for (std::size_t i : {4u, 7u, 10u, 13u, 16u}) EXPECT_EQ(date[i], '-') << date;
  SYSTEMTIME now;
  GetLocalTime(&now);
  EXPECT_EQ(date.substr(0, 4), std::to_string(now.wYear));
}

}  // namespace
