#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/error.h"
#include "common/format.h"

namespace {

TEST(Guid, GeneratedTextAndParse) {
  Common::Guid guid{};
  ASSERT_TRUE(Common::Guid::Generate(guid));
  const std::string text = Common::Guid::ToString(guid);
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
  Common::Guid parsed{};
  ASSERT_TRUE(Common::Guid::Parse(parsed, text.c_str()));
  EXPECT_EQ(std::memcmp(&parsed, &guid, sizeof guid), 0);

  const Common::Guid known = {0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_EQ(Common::Guid::ToString(known), "0123ABCD-4567-89EF-0123-456789ABCDEF");
  ASSERT_TRUE(Common::Guid::Parse(parsed, "0123abcd-4567-89ef-0123-456789abcdef"));
  EXPECT_EQ(std::memcmp(&parsed, &known, sizeof known), 0);

  for (const char* bad :
       {"", "0123ABCD-4567-89EF-0123", "0123ABCD-4567-89EF-0123-456789ABCDxx", "{0123ABCD-4567"}) {
    Common::Guid untouched = known;
    EXPECT_FALSE(Common::Guid::Parse(untouched, bad)) << bad;
    EXPECT_EQ(std::memcmp(&untouched, &known, sizeof known), 0) << bad;
  }
  EXPECT_FALSE(Common::Guid::Parse(parsed, nullptr));
  EXPECT_FALSE(Common::Guid::Generate(parsed, 1));
}

TEST(Guid, TextShape) {
  const struct {
    const char* text;
    bool shaped;
  } cases[] = {
      {"0123ABCD-4567-89EF-0123-456789ABCDEF", true},
      {"{0123abcd-4567-89ef-0123-456789abcdef}", true},
      {"0123abcd 4567 89ef 0123 456789abcdef", true},
      {"ZZZZZZZZ-4567-89EF-0123-456789ABCDEF", true},  // letters beyond F: the shape only
      {"0123ABCD-4567 89EF-0123-456789ABCDEF", true},
      {"", false},
      {"0123ABCD-4567-89EF-0123-456789ABCDE", false},
      {"0123ABCD-4567-89EF-0123-456789ABCDEF0", false},
      {"0123ABCD-4567-89EF-0123-456789ABCDEF}", false},
      {"{0123ABCD-4567-89EF-0123-456789ABCDEF", false},
      {"{0123ABCD-4567-89EF-0123-456789ABCDEF} ", false},
      {"0123ABCD_4567-89EF-0123-456789ABCDEF", false},
      {"0123ABCD-4567-89EF-0123-456789ABCD-F", false},
      {"0123ABC\xC4-4567-89EF-0123-456789ABCDEF", false},
      {"(0123ABCD-4567-89EF-0123-456789ABCDEF)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Common::IsGuidText(c.text), c.shaped) << c.text;
  EXPECT_FALSE(Common::IsGuidText(nullptr));
}

// The provider refused: the bytes come from the system generator, never from a pseudo-random one.
int system_calls = 0;
LONG system_answer = 0;
BOOL WINAPI RefuseProvider(ULONG_PTR*, LPCSTR, LPCSTR, DWORD, DWORD) {
  return FALSE;
}
BOOL WINAPI NeverCalled(ULONG_PTR, DWORD, BYTE*) {
  return FALSE;
}
LONG WINAPI SystemGenerator(void*, unsigned char* buffer, ULONG length, ULONG flags) {
  ++system_calls;
  EXPECT_EQ(flags, 2u);
  std::memset(buffer, 0x5A, length);
  return system_answer;
}

TEST(RandomBytes, FallsBackToTheSystemGeneratorOnly) {
  std::vector<std::string> asserted;
  static std::vector<std::string>* sink;
  sink = &asserted;
  const auto before = Common::SetAssertEventHandler([](int, std::uint32_t, std::uint32_t, const char* text) {
    if (std::strncmp(text, "Assertion", 9) == 0) sink->push_back(text);
  });
  const Common::detail::RandomApi refused = {RefuseProvider, NeverCalled, SystemGenerator};
  Common::detail::SetRandomApiForTest(&refused);

  unsigned char bytes[8] = {};
  EXPECT_FALSE(Common::GenerateRandomBytes(bytes, sizeof bytes, true));
  EXPECT_EQ(system_calls, 0);
  EXPECT_TRUE(Common::GenerateRandomBytes(bytes, sizeof bytes, false));
  EXPECT_EQ(system_calls, 1);
  EXPECT_EQ(bytes[7], 0x5A);
  system_answer = static_cast<LONG>(0xC0000001);
  Common::Guid guid{};
  EXPECT_FALSE(Common::Guid::Generate(guid));
  EXPECT_EQ(asserted.size(), 3u);

  Common::detail::SetRandomApiForTest(nullptr);
  Common::SetAssertEventHandler(before);
  EXPECT_TRUE(Common::GenerateRandomBytes(bytes, sizeof bytes, true));
}

TEST(Format, Placeholders) {
  struct Case {
    const char* pattern;
    std::vector<std::string> arguments;
    const char* result;
  } const cases[] = {
      {"{0} of {1}", {"a", "b"}, "a of b"},
      {"{1}{0}{2}", {"a", "b"}, "ba{2}"},
      {"{2} {0}", {"a", "b"}, "{2} {0}"},
      {"{x} {} { 1}{0}", {"a"}, "{x} {} { 1}a"},
      {"{0}{1}", {"{1}", "b"}, "{1}b"},
      {"{00}{1", {"a"}, "a{1"},
      {"{99999999999999999999999}{0}", {"a"}, "{99999999999999999999999}{0}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Common::Format(std::string(c.pattern), std::span<const std::string>(c.arguments)), c.result)
        << c.pattern;
  }
  EXPECT_EQ(Common::Format(std::wstring(L"{0}={1}"), std::wstring(L"PATH"), std::wstring(L"C:\\")),
            L"PATH=C:\\");
  EXPECT_EQ(Common::Format(std::wstring(L"{1}-{0}"), {L"x", L"\u00e9"}), L"\u00e9-x");
}

TEST(Parse, NumbersAndDecimals) {
  struct Case {
    const wchar_t* text;
    bool ok;
    std::uint64_t value;
  } const cases[] = {
      {L"12", true, 12},
      {L"  12  ", true, 12},
      {L"12h", true, 18},
      {L"0x12", true, 18},
      {L"0X1f", true, 31},
      {L"00x1", true, 1},
      {L"", false, 0},
      {L"0x", false, 0},
      {L"1 2", false, 0},
      {L"12hh", false, 0},
      {L"0x12h", false, 0},
      {L"1x2", false, 0},
      {L"1a", false, 0},
      {L"-1", false, 0},
      {L"18446744073709551615", true, 18446744073709551615ull},
      {L"18446744073709551616", false, 0},
      {L"FFh", true, 255},
  };
  for (const Case& c : cases) {
    std::uint64_t value = 777;
    EXPECT_EQ(Common::ParseNumber(value, c.text), c.ok) << static_cast<const void*>(c.text);
    EXPECT_EQ(value, c.ok ? c.value : 777u);
  }
  EXPECT_EQ(Common::ParseInt16(L" 70000"), static_cast<std::int16_t>(70000));
  EXPECT_EQ(Common::ParseInt32("-5x"), -5);
  EXPECT_EQ(Common::ParseInt32("abc"), 0);
  EXPECT_EQ(Common::ParseCountedInt("12345", 3), 123u);
  const std::string long_text = std::string(70, '0') + "9";
  EXPECT_EQ(Common::ParseCountedInt(long_text.c_str(), long_text.size()), 0u);  // the 9 lies past 63
}

TEST(Writers, DigitsAndFlags) {
  wchar_t buffer[32];
  auto written = [&](std::size_t count) { return std::wstring(buffer, count); };
  wmemset(buffer, L'#', 32);
  EXPECT_EQ(written(Common::FormatDecimal32(buffer, 42, 0x01)), L"        42");
  EXPECT_EQ(written(Common::FormatDecimal32(buffer, 42, 0)), L"42");
  EXPECT_EQ(written(Common::FormatDecimal32(buffer, 0, 0)), L"0");
  EXPECT_EQ(written(Common::FormatDecimal8(buffer, 7, 0x01)), L"  7");
  EXPECT_EQ(written(Common::FormatDecimal64(buffer, 18446744073709551615ull, 0x01)), L"18446744073709551615");
  wmemset(buffer, L'#', 32);
  EXPECT_EQ(Common::FormatHex64(buffer, 0x1F, 0x44), 18u);
  EXPECT_EQ(std::wstring(buffer), L"0000000000000001Fh");
  EXPECT_EQ(Common::FormatHexByte(buffer, 0xAB, 0x34), 4u);
  EXPECT_EQ(std::wstring(buffer), L"0XAB");
  EXPECT_EQ(written(Common::FormatHex32(buffer, 0xBEEF, 0x20)), L"0x0000BEEF");
  EXPECT_EQ(written(Common::FormatHex32(buffer, 0xBEEF, 0x50)), L"00000BEEFH");
  EXPECT_EQ(Common::ToWideString(-1), L"4294967295");
  EXPECT_EQ(Common::ToWideString(42), L"42");
  EXPECT_EQ(Common::ToWideString(static_cast<unsigned short>(65535)), L"65535");
  EXPECT_EQ(Common::ToWideString(18446744073709551615ull), L"18446744073709551615");
}

TEST(Text, Utf8CaseAndCodePages) {
  EXPECT_EQ(Core::ConvertToUtf8(L"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Core::ConvertToUtf8(std::wstring(1, wchar_t(0xD800))), "\xED\xA0\x80");
  EXPECT_EQ(Core::ConvertToUtf8(std::wstring(L"ab\0cd", 5)), "ab");

  std::wstring text = L"\u00C9T\u00C9 \u0414\u041E\u041C";
  ASSERT_TRUE(Common::ToLower(text));
  EXPECT_EQ(text, L"\u00E9t\u00E9 \u0434\u043E\u043C");
  ASSERT_TRUE(Common::ToUpperInPlace(text));
  EXPECT_EQ(text, L"\u00C9T\u00C9 \u0414\u041E\u041C");
  std::wstring empty;
  EXPECT_TRUE(Common::ToLower(empty));

  std::wstring wide = L"old";
  ASSERT_TRUE(Common::MultiByteToWide(1251, wide, "\xC4\xEE\xEC", 3));
  EXPECT_EQ(wide, L"\u0414\u043E\u043C");
  ASSERT_TRUE(Common::AnsiToWide(wide, std::string("ab\0cd", 5).c_str(), 5));
  EXPECT_EQ(wide, L"ab");
  ASSERT_TRUE(Common::AnsiToWide(wide, "", 0));
  EXPECT_EQ(wide, L"");
  wide = L"kept";
  EXPECT_FALSE(Common::MultiByteToWide(65001, wide, "\xC3", 1) && wide.empty());

  std::unique_ptr<char[]> narrow(Common::NarrowCopy(L"A\u0142Z", Common::kUpToZero));
  EXPECT_STREQ(narrow.get(), "A\x42Z");
  EXPECT_EQ(Common::NarrowCopy(nullptr, 3), nullptr);
}

}  // namespace
