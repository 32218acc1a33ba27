// Error blocks, the catalogue's entries, error conversion, GUIDs and the byte-wise text converters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/assert.h"
#include "common/error_binary.h"
#include "common/messages.h"
#include "common/static_buffer.h"
#include "schedule/lib/convert_error.h"
#include "schedule/lib/error_info.h"
#include "schedule/lib/guid.h"
#include "schedule/lib/text_convert.h"
#include "schedule_test_support.h"

namespace {

using namespace schedule_testing;
using namespace SchedulerVer3;

Common::Error LongChain() {
  Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x90001, L"An outer error with a text.");
  Common::Error cause = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x90002, L"Its cause, with another text.");
  Common::Error::AddWindowsError(cause, 5);
  return Common::Error::SetCause(error, cause);
}

TEST(ScheduleErrorBlocks, CountedSinkKeepsWhatFitsAndTellsTheFullSize) {
  const Common::Error chain = LongChain();
  std::size_t full_size = 0;
  std::unique_ptr<unsigned char[]> full(Common::SerializeError(chain, full_size));
  ASSERT_GT(full_size, 100u);
  std::vector<unsigned char> buffer(16, 0xEE);
  EXPECT_EQ(Common::SerializeErrorToBuffer(chain, buffer.data(), 10), full_size);
  EXPECT_EQ(std::memcmp(buffer.data(), full.get(), 10), 0);
  EXPECT_EQ(std::count(buffer.begin() + 10, buffer.end(), 0xEE), 6);
  EXPECT_EQ(Common::SerializeErrorToBuffer(chain, nullptr, 0), full_size);

  unsigned char empty[2] = {0xEE, 0xEE};
  EXPECT_EQ(Common::SerializeErrorToBuffer(Common::Error(), empty, 2), 1u);
  EXPECT_EQ(empty[0], 1);
  EXPECT_EQ(empty[1], 0xEE);
}

TEST(ScheduleErrorBlocks, StoreAndReportReplaceTheCallersBlock) {
  EXPECT_TRUE(StoreError(nullptr, LongChain()));
  ScheduleErrorInfo info{};
  EXPECT_FALSE(StoreError(&info, Common::Error()));
  ASSERT_EQ(info.size, 1u);
  EXPECT_EQ(info.data[0], 1);
  ReportErrorWithText(&info, COMMON_ERROR_SITE, 0x901FC, L"text", 1722);
  const Common::Error reported = Common::DeserializeError(info.data, info.size);
  EXPECT_EQ(Common::Error::GetCode(reported), 0x901FCu);
  EXPECT_EQ(Common::Error::ToString(reported), L"text");
  EXPECT_EQ(WindowsErrorOf(reported), 0x800706BAu);
  EXPECT_STREQ(reported.Record()->kind->GetTextField(reported.Record(), "$module"), Common::GetModuleIdentifier());
  ReportError(&info, COMMON_ERROR_SITE, 0x901F6);
  EXPECT_EQ(Common::Error::GetCode(TakeError(info)), 0x901F6u);
  ReportError(nullptr, COMMON_ERROR_SITE, 0x901F6);
}

TEST(ScheduleCatalogue, EntriesLieAtTheirNumbers) {
  EXPECT_STREQ(CatalogueNarrowText(234), "Quenlor Telbrik2");
  EXPECT_STREQ(CatalogueNarrowText(264), "Quenlor Telbrik2 Indirect");
  EXPECT_STREQ(CatalogueText(192), L"Access is denied.");
  EXPECT_STREQ(CatalogueText(230), L"Failed to terminate the process.");
  EXPECT_STREQ(CatalogueText(269), L"RPC client error.");
  EXPECT_STREQ(CatalogueText(285), L"Telbrik2");
}

TEST(ScheduleConvertError, KnownCodesGetTheirTextOthersTheGenericOne) {
  EXPECT_FALSE(Schedule::ConvertError(0));
  const struct {
    std::uint32_t result;
    std::uint32_t code;
    const wchar_t* text;
    std::uint32_t windows_error;
  } cases[] = {{5, 0x90000 | 2005, L"Access is denied.", 0},
               {15000, 0x90000 | 17000, L"The task or wait item cannot be found.", 0},
               {15016, 0x90000 | 17016, L"The advance scheduling operation is not accessible via the legacy API.", 0},
               {1, 0x9FFFF, L"Scheduling error.", 0x80070001},
               {15017, 0x9FFFF, L"Scheduling error.", 0x80070000 | 15017}};
  for (const auto& c : cases) {
    const Common::Error error = Schedule::ConvertError(c.result);
    EXPECT_EQ(Common::Error::GetCode(error), c.code) << c.result;
    EXPECT_EQ(Common::Error::ToString(error), c.text) << c.result;
    EXPECT_EQ(WindowsErrorOf(error), c.windows_error) << c.result;
    EXPECT_STREQ(error.Record()->location.function, "SchedulerVer3::Schedule::ConvertError");
  }
}

TEST(ScheduleGuids, RandomVersionFourAndTheirText) {
  GUID first{}, second{};
  ScheduleCreateGuid(&first);
  ScheduleCreateGuid(&second);
  EXPECT_NE(std::memcmp(&first, &second, sizeof first), 0);
  for (const GUID& guid : {first, second}) {
    const std::wstring text = GuidText(guid);
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], L'4');
    EXPECT_NE(std::wstring(L"89AB").find(text[19]), std::wstring::npos) << text;
    char narrow[37];
    FormatGuid(guid, narrow);
    GUID back{};
    ASSERT_TRUE(ParseGuid(narrow, back));
    EXPECT_EQ(std::memcmp(&back, &guid, sizeof guid), 0);
  }
}

TEST(ScheduleGuids, ParsingNeedsAllElevenFields) {
  const GUID known = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  char text[37];
  FormatGuid(known, text);
  EXPECT_STREQ(text, "01234567-89AB-CDEF-0123-456789ABCDEF");
  GUID parsed{};
  const GUID zero{};
  for (const char* bad : {"01234567-89AB-CDEF", "01234567-89AB-CDEF-0123-456789ABCD", "", "x1234567-89AB-CDEF-0123-456789ABCDEF"}) {
    parsed = known;
    EXPECT_FALSE(ParseGuid(bad, parsed)) << bad;
    EXPECT_EQ(std::memcmp(&parsed, &zero, sizeof zero), 0) << bad;
  }
  parsed = known;
  EXPECT_FALSE(ParseGuid(nullptr, parsed));
  EXPECT_EQ(std::memcmp(&parsed, &zero, sizeof zero), 0);
  // Fewer digits than a field's width are taken.
  ASSERT_TRUE(ParseGuid("1-2-3-0405-060708090A0B", parsed));
  EXPECT_EQ(parsed.Data1, 1u);
  EXPECT_EQ(parsed.Data3, 3u);
  EXPECT_EQ(parsed.Data4[0], 4);
  EXPECT_EQ(parsed.Data4[1], 5);
  EXPECT_EQ(parsed.Data4[7], 0x0B);
  FormatGuid(known, nullptr);
}

TEST(ScheduleTextConverters, ByteWise) {
  char* narrow = NarrowText(L"A\u0141z", 3);
  ASSERT_NE(narrow, nullptr);
  EXPECT_STREQ(narrow, "A\x41z");
  ScheduleFreeMemory(narrow);
  wchar_t* wide = WidenText("a\xE9", 2);
  ASSERT_NE(wide, nullptr);
  EXPECT_STREQ(wide, L"a\u00E9");
  ScheduleFreeMemory(wide);
  EXPECT_EQ(NarrowText(nullptr, 0), nullptr);
  EXPECT_EQ(WidenText(nullptr, 0), nullptr);
}

TEST(ScheduleStartup, CoreAssertionsHaveNoEffect) {
  static bool reported = false;
  const Common::AssertEventHandler previous =
      Common::SetAssertEventHandler([](int, std::uint32_t, std::uint32_t, const char*) { reported = true; });
  COMMON_SAFE_ASSERT(1 == 2);
  EXPECT_EQ(Common::AssertionFailed("checked", __FILE__, __LINE__), 0);
  Common::SetAssertEventHandler(previous);
  EXPECT_FALSE(reported);
}

}  // namespace
