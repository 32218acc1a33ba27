#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/text.h"

namespace {

struct DecodeCase {
  std::string bytes;
  std::size_t max;
  std::wstring wide;
  bool valid;
};

TEST(Utf8, Decoding) {
  const DecodeCase cases[] = {
      {"\xC3\xA9", Common::kUpToZero, L"\u00e9", true},
      {std::string("\xC0\x80", 2), Common::kUpToZero, std::wstring(1, L'\0'), false},  // overlong, still appended
      {"\xE0\x80\xAF", Common::kUpToZero, L"/", false},
      {"\xED\xA0\x80", Common::kUpToZero, std::wstring(1, wchar_t(0xD800)), true},
      {"\xF0\x9F\x98\x80", Common::kUpToZero, L"\xD83D\xDE00", true},
      {"\xF0\x80\x81\x81", Common::kUpToZero, L"A", false},
      {"\xF4\x90\x80\x80", Common::kUpToZero, L"\uFFFD", false},
      {"\xE2\x82", 2, L"\uFFFD\uFFFD", false},
      {"\xE2\x82\xAC", 2, L"\uFFFD\uFFFD", false},  // the count cuts the sequence
      {"\xE2\x82\xAC", 3, L"\u20ac", true},
      {"\x80x", Common::kUpToZero, L"\uFFFDx", false},
      {"\xF8\x88\x80\x80\x80", Common::kUpToZero, L"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"\xC3(", Common::kUpToZero, L"\uFFFD(", false},
      {"\xE2\x82", Common::kUpToZero, L"\uFFFD\uFFFD", false},  // cut by the end of the text
      {std::string("ab\0cd", 5), 5, L"ab", true},                // stops at a zero byte
      {"abc", 2, L"ab", true},
      {"", Common::kUpToZero, L"", true},
  };
  for (const DecodeCase& c : cases) {
    std::wstring out = L"old";
    EXPECT_EQ(Common::DecodeUtf8(out, c.bytes.c_str(), c.max), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(out, c.wide) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, Encoding) {
  const struct {
    std::wstring wide;
    std::size_t max;
    std::string bytes;
  } cases[] = {
      {L"\xD83D\xDE00", Common::kUpToZero, "\xF0\x9F\x98\x80"},
      {std::wstring(1, wchar_t(0xD800)), Common::kUpToZero, "\xED\xA0\x80"},
      {L"\xD83D\xDE00", 1, "\xED\xA0\xBD"},
      {L"\xDE00\xD83D", Common::kUpToZero, "\xED\xB8\x80\xED\xA0\xBD"},
      {L"a\u00e9\u20ac", Common::kUpToZero, "a\xC3\xA9\xE2\x82\xAC"},
      {L"\u07ff\u0800\uffff", Common::kUpToZero, "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {L"abc", 2, "ab"},
      {L"", Common::kUpToZero, ""},
  };
  for (const auto& c : cases) {
    std::string out = "old";
    EXPECT_TRUE(Common::EncodeUtf8(out, c.wide.c_str(), c.max));
    EXPECT_EQ(out, c.bytes) << testing::PrintToString(c.wide);
  }
}

TEST(Utf8, LoneSurrogatesRoundTrip) {
  const std::wstring texts[] = {std::wstring(1, wchar_t(0xD800)), std::wstring(1, wchar_t(0xDFFF)),
                                std::wstring{L'a', wchar_t(0xDC00), wchar_t(0xD800), L'b'},
                                std::wstring{wchar_t(0xD83D), wchar_t(0xDE00), wchar_t(0xDBFF)}};
  for (const std::wstring& text : texts) {
    std::string utf8;
    Common::EncodeUtf8(utf8, text.c_str());
    std::wstring back;
    EXPECT_TRUE(Common::DecodeUtf8(back, utf8.c_str()));
    EXPECT_EQ(back, text);
  }
}

std::wstring RandomWellFormed(std::mt19937& random, std::size_t length) {
  std::wstring text;
  while (text.size() < length) {
    const unsigned pick = random() % 4;
    if (pick == 0) {
      text.push_back(static_cast<wchar_t>(1 + random() % 0x7F));
    } else if (pick == 1) {
      text.push_back(static_cast<wchar_t>(0x80 + random() % (0x800 - 0x80)));
    } else if (pick == 2) {
      wchar_t unit;
      do unit = static_cast<wchar_t>(0x800 + random() % (0x10000 - 0x800));
      while (unit >= 0xD800 && unit <= 0xDFFF);
      text.push_back(unit);
    } else {
      const unsigned value = random() % 0x100000;  // code point minus 0x10000
      text.push_back(static_cast<wchar_t>(0xD800 + (value >> 10)));
      text.push_back(static_cast<wchar_t>(0xDC00 + (value & 0x3FF)));
    }
  }
  return text;
}

// The system's own converter judges well-formed text independently.
TEST(Utf8, AgreesWithTheSystemOnWellFormedText) {
  std::mt19937 random(68);
  for (int round = 0; round < 200; ++round) {
    const std::wstring text = RandomWellFormed(random, 1 + random() % 300);
    std::string ours;
    Common::EncodeUtf8(ours, text.c_str());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string system(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), system.data(), size, nullptr,
                        nullptr);
    ASSERT_EQ(ours, system);

    std::wstring decoded;
    ASSERT_TRUE(Common::DecodeUtf8(decoded, system.c_str()));
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, system.data(),
                                          static_cast<int>(system.size()), nullptr, 0);
    std::wstring system_wide(units, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, system.data(), static_cast<int>(system.size()),
                        system_wide.data(), units);
    ASSERT_EQ(decoded, system_wide);
    ASSERT_EQ(decoded, text);
  }
}

TEST(Utf8, WideningHelpers) {
  EXPECT_EQ(Common::Utf8ToWide(nullptr), L"");
  EXPECT_EQ(Common::Utf8ToWide("a\xC3\xA9\xFF"), L"a\u00e9\uFFFD");

  wchar_t* out = reinterpret_cast<wchar_t*>(1);
  EXPECT_EQ(Common::AsciiToWide(out, nullptr, 3), nullptr);
  EXPECT_EQ(out, nullptr);
  const wchar_t* made = Common::AsciiToWide(out, "ab\xE9zz", 3);
  ASSERT_EQ(made, out);
  EXPECT_EQ(std::wstring(out), std::wstring(L"ab\u00e9"));
  delete[] out;
}

TEST(Latin1, EachUnitIsOneByteBothWays) {
  const struct {
    std::wstring wide;
    std::string narrow;
  } cases[] = {{L"", ""},
               {L"plain", "plain"},
               {L"caf\u00e9 \u00ff", "caf\xE9 \xFF"},
               {std::wstring(L"a\0b", 3), std::string("a\0b", 3)}};
  for (const auto& c : cases) {
    EXPECT_EQ(Common::WideToLatin1(c.wide), c.narrow);
    EXPECT_EQ(Common::Latin1ToWide(c.narrow), c.wide);
  }
  // Wider units keep their low byte only.
  EXPECT_EQ(Common::WideToLatin1(L"\u0141\u20AC"), "\x41\xAC");
}

}  // namespace
