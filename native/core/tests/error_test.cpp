/*
 * Checks the reference-counted error chains behind Common::Error, the error sites and the message
 * catalogue. An Error handle owns one reference to a head record, and each record owns one to the
 * next, its cause; tests watch the counts directly or use a kind that counts destroyed records.
 * The system error tests add Windows, HRESULT and NTSTATUS values as causes and read back the
 * stored value and text. The remaining tests cover compile-time site names and texts recognised by
 * address.
 */
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/detail/system_text.h"
#include "common/error.h"
#include "common/messages.h"

namespace {

using Common::Error;
using Common::ErrorRecord;

// Fixed values in place of a real position, so tests can compare site, file, function and line
// exactly.
const Common::ErrorLocation kSite{0x10, "a", "f", 7};

// A kind whose records count their destruction, so a test sees which records a release frees.
int destroyed = 0;
void CountingDestroy(ErrorRecord* record) {
  ++destroyed;
  Common::DestroyErrorRecord(record);
}
// The entries are positional and have to follow the member order of Common::ErrorKind. Just the
// destroy step differs in effect from a plain record: it counts, then hands over to
// DestroyErrorRecord.
const Common::ErrorKind kCountingKind = {
    CountingDestroy,         Common::CloneSizedErrorRecord,   [](const ErrorRecord*) { return Common::WideString(); },
    Common::NoNumberField,   ErrorRecord::GetModuleField,      Common::NoWideTextField,
    [](const ErrorRecord*) { return "$module"; }};

// The record comes with a count of 0 and belongs to nobody until an Error is built from it, which
// raises the count to 1.
ErrorRecord* CountingRecord(std::uint32_t code) {
  return Common::MakeTextsErrorRecord(kSite, code, &kCountingKind, {});
}

// The cast holds only for records laid out as SizedErrorRecord, such as those the text and message
// builders return.
std::uint32_t SizeOf(const Error& error) {
  return reinterpret_cast<const Common::SizedErrorRecord*>(error.Record())->size;
}

std::uint64_t SystemValue(const Error& error) {
  const Error system = Error::Find(error, Common::kSystemErrorCode);
  // All ones in 64 bits means no system record in the chain. It cannot be mixed up with a stored
  // 32-bit value, not even 0xFFFFFFFF.
  return system ? system.Record()->kind->GetNumberField(system.Record(), "code") : ~0ull;
}

TEST(ErrorRecords, CodeZeroIsSuccessAndNoRecord) {
  EXPECT_EQ(Common::MakeErrorRecord(kSite, 0), nullptr);
  EXPECT_EQ(Common::MakeError(kSite, 0).Record(), nullptr);
  EXPECT_EQ(Common::MakeErrorWithText(kSite, 0, "x").Record(), nullptr);
  EXPECT_EQ(Common::MakeErrorWithMessage(kSite, 0, L"x").Record(), nullptr);
  EXPECT_FALSE(Error());
  EXPECT_EQ(Error::GetCode(Error()), 0u);
  EXPECT_EQ(Error::ToString(Error()), L"");
}

TEST(ErrorRecords, BuildersFillTheCommonFields) {
  const Error error = Common::MakeErrorWithMessage(kSite, 0x25D0001, L"text");
  ASSERT_TRUE(error);
  const ErrorRecord* record = error.Record();
  EXPECT_EQ(record->count, 1);
  EXPECT_EQ(record->code, 0x25D0001u);
  EXPECT_EQ(record->next, nullptr);
  EXPECT_EQ(record->location.site, 0x10u);
  EXPECT_STREQ(record->location.file, "a");
  EXPECT_STREQ(record->location.function, "f");
  EXPECT_EQ(record->location.line, 7u);
  EXPECT_EQ(Error::ToString(error), L"text");
  EXPECT_STREQ(record->kind->GetFieldNames(record), "$module");
  EXPECT_STREQ(record->kind->GetTextField(record, "$module"), Common::GetModuleIdentifier());
  EXPECT_EQ(record->kind->GetTextField(record, "path"), nullptr);
}

TEST(ErrorRecords, CatalogueTextIsReferencedAndACopiedTextSurvivesClone) {
  const wchar_t* catalogued = Common::GetMessageText(Common::Msg::NotSupported);
  ASSERT_TRUE(Common::IsCatalogueText(catalogued));
  const Error referenced = Common::MakeErrorWithMessage(kSite, 0x4000E, catalogued);
  // A catalogue text is kept as a pointer, so the record has no room for characters after it; the
  // next line compares addresses, not contents. A copied text makes the record larger.
  EXPECT_EQ(SizeOf(referenced), sizeof(Common::SizedErrorRecord));
  EXPECT_EQ(Common::GetErrorRecordText(referenced.Record(), 0), catalogued);

  std::wstring on_heap = L"copied text \u00e9";
  EXPECT_FALSE(Common::IsCatalogueText(on_heap.c_str()));
  Error clone;
  {
    const Error copied = Common::MakeErrorWithMessage(kSite, 5, on_heap.c_str());
    EXPECT_GT(SizeOf(copied), sizeof(Common::SizedErrorRecord));
    // Overwrites the same buffer in place, as the length does not change. A record that had kept
    // the pointer would now read as a row of x.
    on_heap.assign(on_heap.size(), L'x');
    ErrorRecord* copy = copied.Record()->kind->Clone(copied.Record());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->count, 1);
    // The Error constructor adds a reference of its own. With the count left at 1 it would become
    // 2, and the clone would never be freed.
    copy->count = 0;  // the handle below takes the clone's one reference
    clone = Error(copy);
  }
  // The original is gone; the clone's text lives in the clone.
  EXPECT_EQ(Error::ToString(clone), L"copied text \u00e9");
  EXPECT_EQ(clone.Record()->next, nullptr);

  const Error narrow = Common::MakeErrorWithText(kSite, 5, "caf\xc3\xa9");
  EXPECT_EQ(Error::ToString(narrow), std::wstring(L"caf\u00c3\u00a9"));  // widened byte by byte
}

TEST(ErrorRecords, ReleaseWalksTheChainUntilASharedRecord) {
  destroyed = 0;
  {
    Error head(CountingRecord(1));
    Error middle(CountingRecord(2));
    Error::SetCause(middle, Error(CountingRecord(3)));
    Error::SetCause(head, middle);
    // Record 2 is now held by record 1 alone, so dropping the head at the end of the block has to
    // free 1, 2 and 3 in turn.
    middle = Error();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 3);

  destroyed = 0;
  Error first(CountingRecord(1));
  Error::SetCause(first, Error(CountingRecord(2)));
  {
    const Error second = first;
    EXPECT_EQ(first.Record()->count, 2);
  }
  EXPECT_EQ(destroyed, 0);
  // Raises the count of record 2 to 2. Dropping the head frees record 1, lowers record 2 to 1 and
  // stops there.
  Error cause = Error::GetInner(first);
  first = Error();
  EXPECT_EQ(destroyed, 1);  // the head; its cause is still held
  cause = Error();
  EXPECT_EQ(destroyed, 2);
}

TEST(ErrorRecords, HandlesOnOneChainAreCopiedAndDroppedOnManyThreads) {
  destroyed = 0;
  Error chain(CountingRecord(1));
  Error::SetCause(chain, Error(CountingRecord(2)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each round takes and drops references to both records, 80000 rounds in all, so a lost update
    // would show as a count other than 1. No worker frees anything, because chain holds the
    // records until after the join; the plain int destroyed is thus not written by two threads.
    threads.emplace_back([&chain] {
      for (int i = 0; i < 20000; ++i) {
        const Error copy = chain;
        const Error inner = Error::GetInner(copy);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(chain.Record()->count, 1);
  EXPECT_EQ(chain.Record()->next->count, 1);
  chain = Error();
  EXPECT_EQ(destroyed, 2);
}

TEST(ErrorRecords, SetCauseOnASharedHeadLeavesTheOtherChainAlone) {
  Error error = Common::MakeErrorWithMessage(kSite, 0x100, L"head");
  Error::SetCause(error, Common::MakeError(kSite, 0x200));
  const Error other = error;
  // The head has two owners here, so error gets a clone of it with the new cause, and other keeps
  // the old head, now with a single owner.
  Error::SetCause(error, Common::MakeError(kSite, 0x300));
  EXPECT_NE(error.Record(), other.Record());
  EXPECT_EQ(Error::ToString(error), L"head");
  EXPECT_EQ(Error::GetCode(Error::GetInner(error)), 0x300u);
  EXPECT_EQ(Error::GetCode(Error::GetInner(other)), 0x200u);
  EXPECT_EQ(Error::GetInner(Error::GetInner(error)).Record(), nullptr);  // replaced, not appended
  EXPECT_EQ(other.Record()->count, 1);

  // Not shared: the head itself takes the new cause.
  ErrorRecord* head = error.Record();
  Error::SetCause(error, Common::MakeError(kSite, 0x400));
  EXPECT_EQ(error.Record(), head);
  EXPECT_EQ(Error::GetCode(Error::GetInner(error)), 0x400u);

  Error null_error;
  // With no head to attach to, the handle takes the cause itself as its head.
  Error::SetCause(null_error, other);
  EXPECT_EQ(null_error.Record(), other.Record());
}

TEST(ErrorRecords, FindAndGetInnerTakeReferences) {
  Error error = Common::MakeError(kSite, 1);
  Error::SetCause(error, Common::MakeError(kSite, 2));
  Error::AddWindowsError(error, 5);  // replaces the cause 2
  const Error found = Error::Find(error, Common::kSystemErrorCode);
  ASSERT_TRUE(found);
  // One reference from the head's link and one from found. The cause with code 2 was dropped when
  // the system record replaced it.
  EXPECT_EQ(found.Record()->count, 2);
  EXPECT_FALSE(Error::Find(error, 2));
  EXPECT_EQ(Error::Find(error, 1).Record(), error.Record());
}

struct AddCase {
  const char* name;
  Error& (*add)(Error&, std::uint32_t);
  std::uint32_t given;
  std::uint64_t stored;
};

// Gives AddWindowsError the unsigned signature that the table's function pointer needs; 0xFFFFFFFF
// arrives as -1.
Error& AddWindows(Error& error, std::uint32_t value) {
  return Error::AddWindowsError(error, static_cast<std::int32_t>(value));
}

TEST(ErrorRecords, AddedSystemValues) {
  // A positive Windows code keeps its low 16 bits under 0x80070000: 0x12345 gives 0x2345 and so
  // 0x80072345. Zero and negative values are stored as they are. An NTSTATUS gets the bit
  // 0x10000000, turning 0xC0000022 into 0xD0000022, and an HRESULT is unchanged.
  const AddCase cases[] = {
      {"windows 5", AddWindows, 5, 0x80070005},
      {"windows 0", AddWindows, 0, 0},
      {"windows -1", AddWindows, 0xFFFFFFFF, 0xFFFFFFFF},
      {"windows 0x12345", AddWindows, 0x12345, 0x80072345},
      {"hresult", Error::AddHResult, 0x80070005, 0x80070005},
      {"ntstatus", Error::AddNTStatus, 0xC0000022, 0xD0000022},
  };
  for (const AddCase& c : cases) {
    Error error = Common::MakeError(kSite, 0x40007);
    c.add(error, c.given);
    EXPECT_EQ(Error::GetCode(error), 0x40007u) << c.name;
    const Error inner = Error::GetInner(error);
    ASSERT_EQ(Error::GetCode(inner), Common::kSystemErrorCode) << c.name;
    EXPECT_EQ(SystemValue(error), c.stored) << c.name;
    EXPECT_STREQ(inner.Record()->kind->GetFieldNames(inner.Record()), "code,$module");
    EXPECT_NE(inner.Record()->location.function, nullptr);
  }

  Error null_error;
  Error::AddHResult(null_error, 0x80004005);
  // Added to a null error, the system record becomes the head. Without a site argument its
  // location names the adding function itself; the overload below takes the caller's site instead.
  EXPECT_EQ(Error::GetCode(null_error), Common::kSystemErrorCode);
  EXPECT_EQ(null_error.Record()->next, nullptr);
  EXPECT_STREQ(null_error.Record()->location.function, "Common::Error::AddHResult");
  EXPECT_STREQ(null_error.Record()->location.file, "core/common/error");

  Error placed = Common::MakeError(kSite, 1);
  Error::AddWindowsError(placed, kSite, 2);
  EXPECT_STREQ(Error::GetInner(placed).Record()->location.function, "f");
}

TEST(ErrorRecords, SystemTextsFromTheSystemTables) {
  Error access = Common::MakeError(kSite, 1);
  Error::AddWindowsError(access, ERROR_ACCESS_DENIED);
  EXPECT_EQ(Error::ToString(Error::GetInner(access)), L"Access denied");

  // An NTSTATUS is looked up without its mark in ntdll's table (which Wine does not have), then the system's.
  Error status = Common::MakeError(kSite, 1);
  Error::AddNTStatus(status, 0xC0000022);
  wchar_t* system_text = nullptr;
  // ALLOCATE_BUFFER makes the system allocate the text and write its address through the cast
  // pointer, so LocalFree must release it. IGNORE_INSERTS leaves placeholders alone, since no
  // arguments are passed. If nothing is found the pointer stays null and the expected text is
  // empty.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_FROM_HMODULE,
                 GetModuleHandleW(L"ntdll.dll"), 0xC0000022, 0x800, reinterpret_cast<wchar_t*>(&system_text), 0,
                 nullptr);
  std::wstring expected = system_text != nullptr ? system_text : L"";
  LocalFree(system_text);
  Common::detail::CleanSystemText(expected);
  EXPECT_EQ(Error::ToString(Error::GetInner(status)), expected);

  Error unknown = Common::MakeError(kSite, 1);
  Error::AddHResult(unknown, 0x8FFF1234);
  // A value without a system text gives an empty string, not a failure, and the number can still
  // be read from the record.
  EXPECT_EQ(Error::ToString(Error::GetInner(unknown)), L"");
  EXPECT_EQ(SystemValue(unknown), 0x8FFF1234u);
}

TEST(ErrorRecords, SystemTextCleanUp) {
  const struct {
    const wchar_t* given;
    const wchar_t* cleaned;
  } cases[] = {
      {L"Access is denied.\r\n", L"Access is denied"},
      {L"First line.\r\nSecond line.\r\n", L"First line.\nSecond line."},
      {L"No stop\r\n", L"No stop"},
      {L"Two\n\n", L"Two\n"},
      {L"", L""},
      {L".", L""},
  };
  for (const auto& c : cases) {
    std::wstring text = c.given;
    Common::detail::CleanSystemText(text);
    EXPECT_EQ(text, c.cleaned) << testing::PrintToString(std::wstring(c.given));
  }
}

TEST(ErrorRecords, NoMemoryRecordIsStaticAndNeverFreed) {
  const ErrorRecord* record = &Common::NoMemoryErrorRecord.base;
  EXPECT_EQ(record->code, Common::kNoMemoryErrorCode);
  const std::int32_t before = record->count;
  // The static record starts with a reference that no handle owns, so handles coming and going
  // cannot bring it to 0. For the same reason a handle on it always finds it shared, and SetCause
  // works on a clone.
  EXPECT_GE(before, 1);
  {
    Error error(&Common::NoMemoryErrorRecord.base);
    Error copy = error;
    EXPECT_EQ(record->count, before + 2);
    Error::SetCause(copy, Common::MakeError(kSite, 7));  // shared: cloned, never changed
    EXPECT_NE(copy.Record(), record);
    EXPECT_EQ(Error::GetCode(copy), Common::kNoMemoryErrorCode);
  }
  EXPECT_EQ(record->count, before);
  EXPECT_EQ(record->next, nullptr);
}

TEST(ErrorSite, NamesTheUnitTheFunctionAndTheLine) {
  // These two declarations must stay on adjacent lines, as the checks expect the line and the site
  // to differ by exactly 1. A site is the hash of the unit name plus the line number.
  const Common::ErrorLocation first = COMMON_ERROR_SITE;
  const Common::ErrorLocation second = COMMON_ERROR_SITE;
  EXPECT_STREQ(first.file, "core/tests/error_test");
  // Only the ending is compared, because compilers spell the anonymous namespace in front of it
  // differently.
  EXPECT_THAT(first.function, testing::EndsWith("NamesTheUnitTheFunctionAndTheLine_Test::TestBody"));
  EXPECT_EQ(second.line, first.line + 1);
  EXPECT_EQ(second.site - first.site, 1u);
  EXPECT_EQ(first.site - first.line, Common::detail::UnitHash("core/tests/error_test"));

  // The name is cut from the compiler's function signature while compiling. The return type and
  // parameters go, but a bracketed namespace is not taken for the parameter list, and spaces
  // inside template arguments do not split the name.
  static_assert(std::string_view(Common::detail::QualifiedName("static Common::Error& Common::Error::AddHResult("
                                                               "Common::Error&, uint32_t)").text) ==
                "Common::Error::AddHResult");
  static_assert(std::string_view(Common::detail::QualifiedName("void {anonymous}::Run(int)").text) ==
                "{anonymous}::Run");
  static_assert(std::string_view(Common::detail::QualifiedName("int (anonymous namespace)::Run()").text) ==
                "(anonymous namespace)::Run");
  static_assert(std::string_view(Common::detail::QualifiedName("std::map<int, int> N::F<std::map<int, int> >("
                                                               "int)").text) == "N::F<std::map<int, int> >");
  // A unit name starts after native/ and loses its extension, so relative and absolute build paths
  // give the same name.
  static_assert(std::string_view(Common::detail::UnitName("../../native/core/file/dir.cpp").text) ==
                "core/file/dir");
  static_assert(std::string_view(Common::detail::UnitName("/w/native/core/common/error.cpp").text) ==
                "core/common/error");
}

TEST(Messages, CatalogueTextsAndTheLastError) {
  // Looking up a text must leave the thread's last error alone, so that code can fetch a message
  // before reading it.
  SetLastError(1234);
  EXPECT_STREQ(Common::GetMessageText(Common::Msg::Success), L"Success");
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_STREQ(Common::GetMessageText(Common::Msg::NotSupported), L"The operation is not supported.");
  EXPECT_STREQ(Common::GetMessageText(Common::Msg::PipeClosed), L"The reading end of a pipe is closed.");
  // An unknown number gives an empty string, never null.
  EXPECT_STREQ(Common::GetMessageText(0xFFFF0), L"");
  EXPECT_STREQ(Common::GetMessageText(9), L"");
  // Membership goes by address: an equal text in a literal or on the heap is not a catalogue text,
  // and a record has to copy it.
  EXPECT_FALSE(Common::IsCatalogueText(L"Success"));
  std::wstring heap = L"Success";
  EXPECT_FALSE(Common::IsCatalogueText(heap.c_str()));
}

TEST(Messages, ModuleIdentifierNamesThisProgram) {
  EXPECT_STREQ(Common::GetModuleIdentifier(), DIRLINK_TEST_MODULE_IDENTIFIER);
}

}  // namespace
