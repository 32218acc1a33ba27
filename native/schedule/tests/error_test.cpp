// Error blocks, the catalogue's entries, error conversion, GUIDs and the byte-wise text converters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/assert.h"
#include "common/catalogue.h"
#include "common/error_binary.h"
#include "common/messages.h"
#include "common/static_buffer.h"
#include "schedule/lib/convert_error.h"
#include "schedule/lib/error_info.h"
#include "schedule/lib/guid.h"
#include "schedule/lib/text_convert.h"
#include "schedule_test_support.h"
#include "testing/override.h"

namespace {

using namespace schedule_testing;
using namespace SchedulerVer3;

// Builds an outer error 0x90001 whose cause is 0x90002, with Windows error 5 attached to the
// cause. The Windows error goes on before the two are linked, so the chain is complete when it is
// returned. Its texts make the serialised form long enough to be cut short in the tests.
Common::Error LongChain() {
  Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x90001, L"An outer error with a text.");
  Common::Error cause = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x90002, L"Its cause, with another text.");
  Common::Error::AddWindowsError(cause, 5);
  return Common::Error::SetCause(error, cause);
}

// The return value is the size the whole chain needs, not the number of bytes written, so a caller
// can compare it with its capacity to detect a cut block, or ask for the size first and allocate
// afterwards.
TEST(ScheduleErrorBlocks, CountedSinkKeepsWhatFitsAndTellsTheFullSize) {
  const Common::Error chain = LongChain();
  std::size_t full_size = 0;
  // The uncut form serves as the reference for the cut one. The array belongs to the caller, and
  // the smart pointer releases it even when an assertion leaves the test early.
  std::unique_ptr<unsigned char[]> full(Common::SerializeError(chain, full_size));
  // Makes sure that the ten bytes offered below really are too few.
  ASSERT_GT(full_size, 100u);
  // The buffer is larger than the capacity told to the function: 10 of 16 bytes are offered, so
  // the last 6 must keep their 0xEE filling.
  std::vector<unsigned char> buffer(16, 0xEE);
  EXPECT_EQ(Common::SerializeErrorToBuffer(chain, buffer.data(), 10), full_size);
  EXPECT_EQ(std::memcmp(buffer.data(), full.get(), 10), 0);
  EXPECT_EQ(std::count(buffer.begin() + 10, buffer.end(), 0xEE), 6);
  // No buffer with capacity 0 is a plain size query, and it gives the same total as the cut write.
  EXPECT_EQ(Common::SerializeErrorToBuffer(chain, nullptr, 0), full_size);

  // An empty error still takes one byte, with the value 1. The second byte shows that nothing is
  // written past that, even though there is room.
  unsigned char empty[2] = {0xEE, 0xEE};
  EXPECT_EQ(Common::SerializeErrorToBuffer(Common::Error(), empty, 2), 1u);
  EXPECT_EQ(empty[0], 1);
  EXPECT_EQ(empty[1], 0xEE);
}

// The calls run on one block in turn, so each check also shows that the result of the call before
// it is gone.
TEST(ScheduleErrorBlocks, StoreAndReportReplaceTheCallersBlock) {
  // The result tells whether the error is a real one, not whether it was stored: it is true here
  // without a block to fill, and false below for an empty error although a block is written.
  EXPECT_TRUE(StoreError(nullptr, LongChain()));
  ScheduleErrorInfo info{};
  EXPECT_FALSE(StoreError(&info, Common::Error()));
  ASSERT_EQ(info.size, 1u);
  EXPECT_EQ(info.data[0], 1);
  // The last argument is a Windows error number. It comes back below in HRESULT form: 1722 is
  // 0x6BA, and 0x80070000 with 0x6BA gives 0x800706BA.
  ReportErrorWithText(&info, COMMON_ERROR_SITE, 0x901FC, L"text", 1722);
  const Common::Error reported = Common::DeserializeError(info.data, info.size);
  EXPECT_EQ(Common::Error::GetCode(reported), 0x901FCu);
  EXPECT_EQ(Common::Error::ToString(reported), L"text");
  EXPECT_EQ(WindowsErrorOf(reported), 0x800706BAu);
  // The module name travels inside the block as a text field of the record, so it is still there
  // after the round trip through bytes.
  EXPECT_STREQ(reported.Record()->kind->GetTextField(reported.Record(), "$module"), Common::GetModuleIdentifier());
  ReportError(&info, COMMON_ERROR_SITE, 0x901F6);
  EXPECT_EQ(Common::Error::GetCode(TakeError(info)), 0x901F6u);
  // Without a block the report is dropped; the test passes by getting past this call.
  ReportError(nullptr, COMMON_ERROR_SITE, 0x901F6);
}

// The entries at their fixed numbers, as a replacement catalogue has them: every management message, a sample
// of the others.
TEST(ScheduleCatalogue, EntriesLieAtTheirNumbers) {
  // Numbers that are not in the table are simply not checked here. Entries 106 and 269 are also
  // the two whose texts the library test expects from a loaded copy, so a change to either has to
  // be made in both places.
  const struct {
    std::uint32_t entry;
    const wchar_t* text;
  } wide[] = {
      {2, L"Quenlor"},
      {9, L"Access denied."},
      {10, L"The named resource already exists."},
      {15, L"Cannot load the dynamic library."},
      {16, L"function"},
      {17, L"Error"},
      {20, L"error"},
      {21, L"Success"},
      {22, L"Not enough memory."},
      {26, L"Cannot find the symbol in the dynamic library."},
      {27, L"Cannot access the security token of the current thread."},
      {33, L"error"},
      {36, L"Event"},
      {53, L"ConfirmOrderedRun failed: No task found."},
      {54, L"ConfirmOrderedRun failed: An error occurred while requesting the scheduler."},
      {55, L"Failed to convert: The alarm type is not supported."},
      {56, L"Failed to convert: An error occurred while converting alarm settings to task parameters."},
      {57, L"Failed to convert: The calendar type is not supported."},
      {58, L"Failed to convert: An error occurred while converting calendar settings to task parameters."},
      {59, L"Failed to convert: The condition type is not supported."},
      {60, L"Failed to convert: An error occurred while converting conditions to task parameters."},
      {61, L"Failed to convert: The SID is empty."},
      {62, L"Failed to convert: The task ID is invalid."},
      {63, L"Failed to convert: An error occurred while requesting the scheduler."},
      {64, L"Failed to convert: An error occurred while converting the schedule to task parameters."},
      {65, L"Failed to convert: Cannot schedule the task to run on free space change."},
      {66, L"Failed to convert: Cannot read the value of the free space change event from the scheduler."},
      {67, L"Failed to convert: The task state is not supported."},
      {68, L"Failed to convert: An error occurred while converting task parameters to a schedule."},
      {69, L"Failed to convert: An error occurred while converting alarm settings to task parameters."},
      {70, L"Failed to convert: An error occurred while converting task parameters to calendar settings."},
      {71, L"Failed to convert: An error occurred while converting conditions to task parameters."},
      {72, L"Failed to convert: An error occurred while converting task parameters to statistics."},
      {73, L"Failed to convert: The task type is not supported."},
      {74, L"Failed to create task: An error occurred in the scheduler API."},
      {75, L"Failed to create task: Null task ID obtained."},
      {76, L"Failed to delete the task: An error occurred in the scheduler API."},
      {77, L"Deployment has failed: An error occurred while setting the centralized backup plan."},
      {78, L"Deployment has failed: Cannot convert the task to a task parameters list."},
      {79, L"Deployment has failed: The task ID is empty."},
      {80, L"Deployment has failed: The task already exists."},
      {81, L"Deployment has failed: An error occurred while creating the task."},
      {82, L"Deployment has failed: An error occurred while updating the task."},
      {83, L"Deployment has failed: An error occurred while sending the task."},
      {84, L"Cannot disable or enable the task: The task ID is empty."},
      {85, L"Cannot disable or enable the task: No task found."},
      {86, L"Cannot disable or enable the task: An error occurred while reading the task contents."},
      {87, L"Cannot retrieve the user's SID: The task ID is empty."},
      {88, L"Cannot retrieve the user's SID: No such task in the scheduler."},
      {89, L"Cannot retrieve the user's SID: An error occurred while requesting the scheduler."},
      {90, L"Failed to get a policy GUID: An error occurred in the scheduler API."},
      {91, L"Cannot get IDs: An error occurred while processing the task."},
      {92, L"Internal error: ExecApp value is too large."},
      {93, L"Internal error: ExecCmd value is too large."},
      {94, L"Internal error: The alarm pointer is null."},
      {95, L"Internal error: The condition pointer is null."},
      {96, L"Internal error: The scheduler was not created."},
      {97, L"Internal error: The task parameters pointer is null."},
      {98, L"Modification has failed: An error occurred while converting alarm settings to task parameters."},
      {99, L"Modification has failed: An error occurred while converting conditions to task parameters."},
      {100, L"Modification has failed: Cannot create the task."},
      {101, L"Modification has failed: An error occurred while deleting the task."},
      {102, L"Modification has failed: No task to modify."},
      {103, L"Modification has failed: An error occurred while converting the schedule to task parameters."},
      {104, L"Modification has failed: An error occurred while enumerating the task."},
      {105, L"Failed to read the next task: An error occurred in the scheduler API."},
      {106, L"Failed to remove: The task ID is empty."},
      {107, L"Failed to remove: An error occurred while updating the task."},
      {108, L"Failed to run the task: Cannot cancel a waiting task."},
      {109, L"Failed to run the task: An error occurred while scheduling the task read request."},
      {110, L"Failed to run the task: An error occurred while scheduling the task run request."},
      {111, L"Failed to run the task: The task is already running."},
      {112, L"Failed to run the task: An error occurred while enumerating the task."},
      {113, L"Failed to run the task: The task has not been executed."},
      {114, L"Failed to run the task: The task timeout is over."},
      {115, L"Failed to run the scheduled task: The task is already waiting."},
      {116, L"Failed to run the scheduled task: Another task is already running."},
      {117, L"Failed to run the scheduled task: Conditions are not met."},
      {118, L"Failed to run the scheduled task: An error occurred while trying to run the task."},
      {119, L"Failed to run the scheduled task: Unexpected conditions."},
      {120, L"Failed to set a policy GUID: An error occurred in the scheduler API."},
      {121, L"Failed to stop the task: An error occurred while requesting the scheduler."},
      {122, L"Failed to stop the task: No task found."},
      {123, L"Failed to stop the task: An unsupported mode."},
      {124, L"Task account check has failed: The task ID is empty."},
      {125, L"Task account check has failed: The credentials are incorrect."},
      {126, L"Task account check has failed: No task found."},
      {127, L"Failed to retrieve the task list: An error occurred while processing the task."},
      {128, L"Access to the file is denied."},
      {131, L"Error occurred while backing up."},
      {144, L"The end of the file has been reached."},
      {155, L"The specified file does not exist."},
      {160, L"Not enough memory to complete the operation."},
      {173, L"USN journal does not have requested data."},
      {174, L"Requested USN entry is not found."},
      {175, L"Unsupported USN journal version."},
      {176, L"Error occurred while writing the file."},
      {192, L"Access is denied."},
      {206, L"Logging on with the specified credentials is impossible, probably because the account does not exist or the password is invalid."},
      {230, L"Failed to terminate the process."},
      {266, L"Software\\Quenlor\\Scheduler"},
      {269, L"RPC client error."},
      {274, L"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Quenlor Scheduler"},
      {279, L"Provides scheduling for tasks of Quenlor components."},
      {285, L"Telbrik2"},
  };
  // The texts are compared by content, and the entry number is added to the message because a text
  // alone would not show which row failed.
  for (const auto& row : wide) EXPECT_STREQ(CatalogueText(row.entry), row.text) << row.entry;
  // These entries hold char texts and are read through a function of their own. An entry has to be
  // listed in the table that matches its character type.
  const struct {
    std::uint32_t entry;
    const char* text;
  } narrow[] = {
      {231, "BareMetal"},
      {234, "Quenlor Telbrik2"},
      {264, "Quenlor Telbrik2 Indirect"},
      {283, "Software\\Quenlor\\Telbrik2\\Substitute"},
  };
  for (const auto& row : narrow) EXPECT_STREQ(CatalogueNarrowText(row.entry), row.text) << row.entry;
  // Entries 2 to 304, the texts from byte 1,220 on.
  EXPECT_EQ(Common::CatalogueEntryCount(Common::detail::BuiltInCatalogue()), 303u);
}

// The core's own lookups find the entries the catalogue gives its messages, with the texts given there; the
// core messages without a fixed number sit in entries left free.
TEST(ScheduleCatalogue, CoreKeysReadTheirPlacedEntries) {
  // Pairs a message key of the core with the entry number it must lead to. The numbers repeat
  // those in the table of the test above, so moving an entry means changing both.
  const struct {
    std::uint32_t key;
    std::uint32_t entry;
  } placed[] = {{Common::Msg::ProductDisplayName, 2}, {Common::Msg::FunctionLabel, 16},
                {Common::Msg::ErrorLabel, 17},        {Common::Msg::NestedErrorLabel, 20},
                {Common::Msg::Success, 21},           {Common::Msg::ThreadTokenDenied, 27},
                {Common::Msg::LevelError, 33},        {Common::Msg::FileAccessDenied, 128},
                {Common::Msg::UsnEntryNotFound, 174}, {Common::Msg::FileWriteFailed, 176}};
  for (const auto& row : placed) {
    // The key within the catalogue is four times the entry number: entry 2 has key 8 and entry 174
    // has key 696.
    EXPECT_EQ(Common::detail::EntryKey(row.key), 4 * row.entry) << row.entry;
    // Both sides are pointers, so this compares addresses: the two lookups must reach the same
    // stored text, and an equal copy elsewhere would fail.
    EXPECT_EQ(Common::GetMessageText(row.key), CatalogueText(row.entry)) << row.entry;
  }
  EXPECT_STREQ(Common::GetMessageText(Common::Msg::ThreadTokenDenied),
               L"Cannot access the security token of the current thread.");
  // Goes the other way from the check above and divides the key by four to get the entry number.
  const std::uint32_t free_entry = Common::detail::EntryKey(Common::Msg::Utf8ConversionFailed) / 4;
  // Any free range will do, because this message has no promised number. None of the ranges
  // contains an entry listed in the tables of the test above, and the last one ends at 304, the
  // final entry. Giving a free entry a fixed text means narrowing its range here.
  EXPECT_TRUE((free_entry >= 3 && free_entry <= 8) || (free_entry >= 37 && free_entry <= 52) ||
              (free_entry >= 177 && free_entry <= 191) || (free_entry >= 235 && free_entry <= 263) ||
              (free_entry >= 286 && free_entry <= 304))
      << free_entry;
  EXPECT_STREQ(Common::GetMessageText(Common::Msg::Utf8ConversionFailed),
               L"Failed to convert text from UTF-16 to UTF-8.");
}

TEST(ScheduleConvertError, KnownCodesGetTheirTextOthersTheGenericOne) {
  // Result 0 means success and becomes an empty error, which tests as false.
  EXPECT_FALSE(Schedule::ConvertError(0));
  // A known result is turned into a code by adding 2000 to it within 0x90000: 5 gives 2005 and
  // 15016 gives 17016. It carries no Windows error. Others share code 0x9FFFF and one text, so the
  // original number survives only in the attached Windows error, as with 1 in 0x80070001. 15016
  // and 15017 are neighbours on either side of that divide.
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
    // The recorded location must name the converter itself with its full scope, for known and
    // generic results alike. Renaming or moving the function changes this text.
    EXPECT_STREQ(error.Record()->location.function, "SchedulerVer3::Schedule::ConvertError");
  }
}

// Checks the text form and the bytes together: a GUID is created, written as text, and read back
// to the same 16 bytes.
TEST(ScheduleGuids, RandomVersionFourAndTheirText) {
  GUID first{}, second{};
  ScheduleCreateGuid(&first);
  ScheduleCreateGuid(&second);
  EXPECT_NE(std::memcmp(&first, &second, sizeof first), 0);
  for (const GUID& guid : {first, second}) {
    const std::wstring text = GuidText(guid);
    ASSERT_EQ(text.size(), 36u);
    // In the 8-4-4-4-12 layout the third group starts at index 8 + 1 + 4 + 1 = 14, and its first
    // digit is the version.
    EXPECT_EQ(text[14], L'4');
    // The fourth group starts at index 19. Its first digit has the top two bits 10, which leaves
    // 8, 9, A or B.
    EXPECT_NE(std::wstring(L"89AB").find(text[19]), std::wstring::npos) << text;
    // 36 characters and the terminating zero. The formatter is given no size, so the buffer must
    // be at least this long.
    char narrow[37];
    FormatGuid(guid, narrow);
    GUID back{};
    ASSERT_TRUE(ParseGuid(narrow, back));
    EXPECT_EQ(std::memcmp(&back, &guid, sizeof guid), 0);
  }
}

TEST(ScheduleGuids, ParsingNeedsAllElevenFields) {
  // Every byte of the first three fields differs from its neighbours, so a swapped byte order
  // would show in the text. The fourth group comes from the first two bytes of Data4 and the last
  // from the other six.
  const GUID known = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  char text[37];
  FormatGuid(known, text);
  EXPECT_STREQ(text, "01234567-89AB-CDEF-0123-456789ABCDEF");
  GUID parsed{};
  const GUID zero{};
  // The eleven fields are Data1, Data2, Data3 and the eight bytes of Data4. The first text stops
  // after three, the second has ten because its last group is one byte short, the third has none,
  // and the fourth fails at its first character.
  for (const char* bad : {"01234567-89AB-CDEF", "01234567-89AB-CDEF-0123-456789ABCD", "", "x1234567-89AB-CDEF-0123-456789ABCDEF"}) {
    // Refilled for each text, so the zeros expected afterwards must come from the failed parse and
    // not from the round before.
    parsed = known;
    EXPECT_FALSE(ParseGuid(bad, parsed)) << bad;
    EXPECT_EQ(std::memcmp(&parsed, &zero, sizeof zero), 0) << bad;
  }
  parsed = known;
  // A null text counts as a failed parse too, and it clears the result in the same way.
  EXPECT_FALSE(ParseGuid(nullptr, parsed));
  EXPECT_EQ(std::memcmp(&parsed, &zero, sizeof zero), 0);
  // Fewer digits than a field's width are taken.
  ASSERT_TRUE(ParseGuid("1-2-3-0405-060708090A0B", parsed));
  EXPECT_EQ(parsed.Data1, 1u);
  EXPECT_EQ(parsed.Data3, 3u);
  // The last two groups are still cut into two digits a byte: 0405 gives 4 and 5, and the closing
  // 0B lands in Data4[7].
  EXPECT_EQ(parsed.Data4[0], 4);
  EXPECT_EQ(parsed.Data4[1], 5);
  EXPECT_EQ(parsed.Data4[7], 0x0B);
  // A null target is accepted and nothing is written, so there is no result to compare.
  FormatGuid(known, nullptr);
}

TEST(ScheduleTextConverters, ByteWise) {
  // Only the low byte of each character is kept: U+0141 becomes 0x41, the letter A, so the result
  // reads AAz. The length counts characters without a terminator, yet the result ends with one.
  char* narrow = NarrowText(L"A\u0141z", 3);
  ASSERT_NE(narrow, nullptr);
  EXPECT_STREQ(narrow, "A\x41z");
  // The converters hand over memory that belongs to the caller and goes back through this
  // function, not through delete or free.
  ScheduleFreeMemory(narrow);
  // The byte is widened as an unsigned value. With sign extension 0xE9 would turn into U+FFE9
  // instead of U+00E9.
  wchar_t* wide = WidenText("a\xE9", 2);
  ASSERT_NE(wide, nullptr);
  EXPECT_STREQ(wide, L"a\u00E9");
  ScheduleFreeMemory(wide);
  // Null in gives null out, so a caller sees no text rather than an empty one.
  EXPECT_EQ(NarrowText(nullptr, 0), nullptr);
  EXPECT_EQ(WidenText(nullptr, 0), nullptr);
}

TEST(ScheduleStartup, CoreAssertionsHaveNoEffect) {
  // Static so that the handler can set it without a capture; a lambda with captures would not
  // convert to a plain function pointer.
  static bool reported = false;
  {
    native_testing::SetOverride seen(Common::SetAssertEventHandler,
                                     [](int, std::uint32_t, std::uint32_t, const char*) { reported = true; });
    // The condition is always false, so a working assertion would have to call the handler set
    // above.
    COMMON_SAFE_ASSERT(1 == 2);
    // Calls the function behind assertions directly as well, so the test covers more than the
    // macro. The result is 0 and the flag must still be unset afterwards.
    EXPECT_EQ(Common::AssertionFailed("checked", __FILE__, __LINE__), 0);
  }
  EXPECT_FALSE(reported);
}

}  // namespace
