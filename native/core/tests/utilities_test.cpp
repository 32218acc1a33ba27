// The small utilities: number and version parsing, trimming, paths, token replacement, MD5 and CPUID (against
// md5sum and /proc/cpuinfo of the build machine), and the console interrupt frame in a child with its own
// console.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/utilities.h"
#include "utilities_cases.inc"

namespace {

// With radix 10 the parser also takes a 0x prefix or an h suffix for hexadecimal, but not both,
// and skips blanks around the number. A rejected text still sets the value to what was read before
// the fault: "12a" gives 12, and 18446744073709551616 gives 1844674407370955161, the number before
// the digit that overflows 64 bits.
TEST(ParseUnsignedNumber, FreeFormDecimal) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t value;
  };
  const Case cases[] = {
      {" 42 ", true, 42},
      {"0x10", true, 16},
      {"10h", true, 16},
      {" 1Fh ", true, 31},
      {"0x1F", true, 31},
      {"0x", false, 0},
      {"1 2", false, 1},
      {"18446744073709551615", true, 18446744073709551615ull},
      {"18446744073709551616", false, 1844674407370955161ull},
      {"", false, 0},
      {"   ", false, 0},
      {"x1", false, 0},
      {"1x2", false, 1},
      {"0x0x1", false, 0},
      {"0x10h", false, 16},
      {"12a", false, 12},
  };
  for (const Case& c : cases) {
    // No case expects 99, so a call that left the output alone would fail the value check, even
    // where the text is rejected.
    std::uint64_t value = 99;
    EXPECT_EQ(ParseUnsignedNumber(value, c.text, 10), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
}

// A radix other than 10 turns the prefix and suffix off, so the x of "0x10" is a bad digit even
// for radix 16. "777" in octal is 7 * 64 + 7 * 8 + 7 = 511.
TEST(ParseUnsignedNumber, OtherRadixTakesDigitsOnly) {
  std::uint64_t value = 0;
  EXPECT_TRUE(ParseUnsignedNumber(value, "ff", 16));
  EXPECT_EQ(value, 255u);
  EXPECT_TRUE(ParseUnsignedNumber(value, "777", 8));
  EXPECT_EQ(value, 511u);
  EXPECT_FALSE(ParseUnsignedNumber(value, "8", 8));
  EXPECT_FALSE(ParseUnsignedNumber(value, "0x10", 16));
  EXPECT_FALSE(ParseUnsignedNumber(value, "10h", 16));
}

// Parts that are absent stay 0, and the first part that is no number ends the parsing: "1.x.3.4"
// gives 1, 0, 0, 0 although 3 and 4 follow. The text is kept whole in either case.
TEST(VersionNumber, ParsesWideAndNarrowTexts) {
  struct Case {
    const char* text;
    std::uint32_t parts[4];
  };
  const Case cases[] = {
      {"1.2", {1, 2, 0, 0}},
      {"10.0.19041.1", {10, 0, 19041, 1}},
      {"7.0.1", {7, 0, 1, 0}},
      {"1.x.3.4", {1, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    VersionNumber narrow;
    ParseVersionNumber(narrow, c.text);
    const std::wstring wide_text(c.text, c.text + std::char_traits<char>::length(c.text));
    VersionNumber wide;
    ParseVersionNumber(wide, wide_text.c_str());
    // Both overloads must give the same result, and the text is narrow even when the input was
    // wide.
    for (const VersionNumber* v : {&narrow, &wide}) {
      EXPECT_EQ(v->text, c.text);
      EXPECT_EQ(v->major, c.parts[0]) << c.text;
      EXPECT_EQ(v->minor, c.parts[1]) << c.text;
      EXPECT_EQ(v->build, c.parts[2]) << c.text;
      EXPECT_EQ(v->revision, c.parts[3]) << c.text;
    }
  }
  // Each wide unit keeps its low eight bits in the text.
  VersionNumber version;
  // 0x0131 cut to its low byte is 0x31, the digit 1, so the stored text reads "21.5".
  ParseVersionNumber(version, L"2\x0131.5");
  EXPECT_EQ(version.text, "2\x31.5");
}

TEST(VersionNumber, MakesAndCompares) {
  // The largest 32-bit value shows a signed slip in either place: it would print as -1, and in the
  // comparison at the end it would rank below 1.
  const VersionNumber big = MakeVersionNumber(4294967295u, 0, 0, 1);
  EXPECT_EQ(big.text, "4294967295.0.0.1");
  EXPECT_EQ(big.major, 4294967295u);
  EXPECT_EQ(big.revision, 1u);

  VersionNumber a, b;
  // Parts compare as numbers from the left: 10 beats 9 in the third part, where a text comparison
  // would say the opposite, and the 99 after it no longer counts.
  ParseVersionNumber(a, "1.2.10.0");
  ParseVersionNumber(b, "1.2.9.99");
  EXPECT_EQ(CompareVersionNumbers(a, b), 1);
  EXPECT_EQ(CompareVersionNumbers(b, a), -1);
  VersionNumber same = MakeVersionNumber(1, 2, 3, 4);
  // Compare must look at the parts and not at the text, so the text is spoiled on purpose.
  same.text = "anything";
  EXPECT_EQ(CompareVersionNumbers(same, MakeVersionNumber(1, 2, 3, 4)), 0);
  EXPECT_EQ(CompareVersionNumbers(big, MakeVersionNumber(1, 0, 0, 0)), 1);  // unsigned parts
}

// Compare and == follow different rules. Compare weighs the four parts, so "18.1.41198" and
// "18.1.41198.0" give 0, while == also wants equal texts and says no.
TEST(Version, PartsTextAndComparison) {
  const Common::Version made(18, 1, 41198, 0);
  EXPECT_EQ(made.GetText(), "18.1.41198.0");
  const Common::Version parsed(std::wstring(L"18.1.41198"));
  EXPECT_EQ(parsed.GetText(), "18.1.41198");
  EXPECT_EQ((std::vector<std::uint32_t>{parsed.Major(), parsed.Minor(), parsed.Build(), parsed.Revision()}),
            (std::vector<std::uint32_t>{18, 1, 41198, 0}));
  EXPECT_EQ(parsed.Compare(made), 0);
  EXPECT_FALSE(parsed == made);  // the texts differ
  EXPECT_EQ(Common::Version(std::wstring(L"18.2")).Compare(made), 1);
  EXPECT_EQ(made.Compare(Common::Version(std::wstring(L"18.2"))), -1);
  // An empty text gives the default version; "0.0.0.0" has the same parts but a text.
  EXPECT_TRUE(Common::Version(std::wstring()) == Common::Version());
  EXPECT_FALSE(Common::Version(std::wstring(L"0.0.0.0")) == Common::Version());
}

// U+00A0, the no-break space, lies above 127, so trimming stops at it from either side. TrimLeft
// and TrimRight change their argument, while Trim returns the result.
TEST(Trim, CLocaleWhiteSpaceBelow128) {
  std::wstring text = L"  \u00A0x";
  Common::TrimLeft(text);
  EXPECT_EQ(text, L"\u00A0x");
  text = L"x\u00A0 \t\r\n\v\f";
  Common::TrimRight(text);
  EXPECT_EQ(text, L"x\u00A0");
  EXPECT_EQ(Common::Trim(L" \t a b \n"), L"a b");
  EXPECT_EQ(Common::Trim(L" \t\n"), L"");
  EXPECT_EQ(Common::Trim(L""), L"");
}

// A backslash at the end of the folder is the one thing that keeps another from being added. A
// forward slash does not count, so "C:/dir/" ends up with both, and an empty folder still gets
// one.
TEST(CombinePath, AddsOneBackslash) {
  EXPECT_EQ(Common::CombinePath(L"", L"a.txt"), L"\\a.txt");
  EXPECT_EQ(Common::CombinePath(L"C:\\dir\\", L"a.txt"), L"C:\\dir\\a.txt");
  EXPECT_EQ(Common::CombinePath(L"C:\\dir", L"a.txt"), L"C:\\dir\\a.txt");
  EXPECT_EQ(Common::CombinePath(L"C:/dir/", L"a.txt"), L"C:/dir/\\a.txt");
}

TEST(GetExecutablePath, IsThisProgramAndStays) {
  const std::wstring& path = Common::GetExecutablePath();
  wchar_t buffer[MAX_PATH * 4];
  // On success the returned length leaves out the final zero, so the string built from it holds
  // exactly the path.
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  EXPECT_EQ(path, std::wstring(buffer, length));
  // A second call must give the same string object, not an equal copy, so the reference taken
  // above still refers to the current one.
  EXPECT_EQ(&Common::GetExecutablePath(), &path);
}

// Setting a token twice replaces its value. The brackets of [DIR] are ordinary characters of the
// token, and words that are not in the map pass through unchanged.
TEST(TokenReplacer, ReplacesTokensOfTheMap) {
  Core::TokenReplacer replacer;
  replacer.Set(L"NAME", L"old");
  replacer.Set(L"NAME", L"x");
  replacer.Set(L"[DIR]", L"C:\\d");
  EXPECT_EQ(replacer.Replace(L"NAME and NAME in [DIR] but not MISSING"), L"x and x in C:\\d but not MISSING");
  EXPECT_EQ(replacer.Replace(L"NAME"), L"x");
  EXPECT_EQ(replacer.Replace(L""), L"");
  EXPECT_EQ(replacer.Replace(L"name"), L"name");  // case-sensitive
  Core::TokenReplacer empty;
  EXPECT_EQ(empty.Replace(L"NAME stays"), L"NAME stays");
}

TEST(Md5, DigestsOfRfcTextsMatchMd5sum) {
  for (const Md5Case& c : kMd5Cases) {
    const std::string text = c.text;
    // The digest must not depend on where the text is cut between calls of Update. Splits at 0 and
    // at the full length also put an empty update before or after the whole text.
    for (std::size_t split : {std::size_t(0), text.size() / 2, text.size()}) {
      Md5Context context;
      context.Update(text.data(), static_cast<std::uint32_t>(split));
      context.Update(text.data() + split, static_cast<std::uint32_t>(text.size() - split));
      unsigned char digest[16];
      context.Final(digest);
      char hex[33];
      // Each call writes two digits and a zero, and the next call overwrites that zero. The last
      // one lands at index 32, hence the 33 bytes.
      for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
      EXPECT_STREQ(hex, c.digest) << '"' << c.text << "\" split at " << split;
    }
  }
}

TEST(Md5, FinalWipesTheContext) {
  Md5Context context;
  // Six bytes do not fill a 64-byte MD5 block, so they wait in the context until Final. The loop
  // below covers the whole object, padding included.
  context.Update("secret", 6);
  unsigned char digest[16];
  context.Final(digest);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&context);
  for (std::size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

// The expected values describe the processor of the build machine, so the test holds only where it
// runs on that same kind of processor.
TEST(CpuInfo, AgreesWithProcCpuinfo) {
  const Common::CpuInfo info;
  EXPECT_EQ(info.vendor, kCpuVendor);
  std::string brand = info.brand;
  // The length 2 puts the zero character into the set; without it the string would end before the
  // zero. If nothing but blanks and zeros is found, npos + 1 wraps to 0 and the whole text is
  // erased.
  brand.erase(brand.find_last_not_of(std::string(" \0", 2)) + 1);
  brand.erase(0, brand.find_first_not_of(' '));
  EXPECT_EQ(brand, kCpuModelName);
  EXPECT_EQ(info.family, kCpuFamily);
  EXPECT_EQ(info.model, kCpuModel);
  EXPECT_EQ(info.long_mode, 1);  // every machine that runs this build

  Common::CpuidResult registers;
  // The leaf number goes in through eax, and leaf 0 returns the highest basic leaf there, which
  // must be at least 1.
  registers.eax = 0;
  Common::Cpuid::Execute(registers);
  EXPECT_GE(registers.eax, 1u);
  registers.Clear();
  EXPECT_EQ(registers.eax | registers.ebx | registers.ecx | registers.edx, 0u);
}

TEST(PutEnvironmentVariable, SetsTheRuntimeEnvironment) {
  // The value has an equals sign of its own, so only the first one may separate name and value.
  // The check goes through getenv, which reads the C runtime's environment.
  PutEnvironmentVariable("DIRLINK_UTILITY_TEST", "a=b");
  const char* value = std::getenv("DIRLINK_UTILITY_TEST");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "a=b");
}

TEST(TraceMessage, NarrowTextReachesTheSinkWidened) {
  struct Sink : Common::TraceSink {
    void Message(void*, int level, std::uint32_t first, std::uint32_t second, const Common::WideChar* text) override {
      got = std::to_wstring(level) + L"/" + std::to_wstring(first) + L"/" + std::to_wstring(second) + L"/" + text;
    }
    void Failure(void*, int, const Common::Error&) override {}
    std::wstring got;
  } sink;
  // The sink is a local variable, so it has to be unset again before the test returns. The byte
  // 0xE9 must arrive as U+00E9; widening it as a signed char would give U+FFE9.
  Common::SetTraceSink(&sink);
  Common::TraceMessage(3, 7, 9, "caf\xe9");
  Common::SetTraceSink(nullptr);
  EXPECT_EQ(sink.got, L"3/7/9/caf\u00e9");
}

TEST(InterruptFrame, OneCallThenNothingEveryEventHandled) {
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line, so it gets a string of its own rather than a
  // literal. The quotes keep a path with blanks together.
  std::wstring command = L"\"" + std::wstring(DIRLINK_INTERRUPT_CHILD) + L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                             nullptr, &startup, &process))
      << GetLastError();
  // The wait has to come before the exit code is read, since a running process reports a
  // placeholder code. The limit is 30 seconds.
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // 0: the replaced function never ran, the first event called the later one once, the others called nothing,
  // and no event ended the child.
  EXPECT_EQ(code, 0u);
}

}  // namespace
