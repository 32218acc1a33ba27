/*
 * Drives RestoreFile with scripted lists of chunks and compares the file on disk with what
 * backup_fake::volume recorded: the opens, the backup-write calls, the streams and the times set.
 * Small helpers build the chunk bodies as raw bytes, and Restore hands them over through a
 * ChunkReader. The volume is shared by the tests, so a test creates its FakeScope first and only
 * then scripts failures or refusals in it. DoBackupWrite and FillFileFrom are also called
 * directly, to cover the answers to a failed write without the chunk layer. The last test feeds
 * the chunks of a backup into a restore.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backup_test_support.h"
#include "common/assert.h"
#include "common/error.h"
#include "common/messages.h"
#include "file/detail/winnt_backup_support.h"
#include "file/detail/winnt_file_backup.h"
#include "file/windows/win32_file.h"
#include "file/winnt_file_backup.h"
#include "file_backup_fake.h"
#include "testing/override.h"

namespace {

using backup_fake::Callback;
using backup_fake::Chunk;
using backup_fake::ChunkBody;
using backup_fake::ChunkReader;
using backup_fake::ChunkWriter;
using backup_fake::Exists;
using backup_fake::FakeScope;
using backup_fake::Key;
using backup_fake::ReadRealFile;
using backup_fake::volume;
using backup_test::Codes;
using backup_test::FunctionField;
using backup_test::StreamRecord;
using backup_test::TempFolder;
using Common::Error;
using Codes_t = std::vector<std::uint32_t>;

// The two times differ, so swapped fields would show. Both lie well in the past, so a file that
// keeps the time of its own writing can be told from one whose times were restored.
constexpr std::int64_t kLastWrite = 1600000000000;  // milliseconds since 1970
constexpr std::int64_t kCreation = 1500000000000;
// An error that gets no question and no retry in the decision table below: the write fails after
// the one call even when the callback would answer Retry.
constexpr DWORD kUnknownError = ERROR_IO_DEVICE;

// Body of an attributes chunk: the four bytes of the DWORD in memory order, so 0x20 becomes 20 00
// 00 00. The explicit length is needed because a C string would end at the first zero byte.
std::string Record(DWORD attributes) {
  return std::string(reinterpret_cast<const char*>(&attributes), 4);
}

// Body of a times chunk: last write in bytes 0 to 7, creation in bytes 8 to 15, both in
// milliseconds. SetFileTime takes them the other way round, creation first.
std::string Times(std::int64_t last_write, std::int64_t creation) {
  std::string record(16, '\0');
  std::memcpy(&record[0], &last_write, 8);
  std::memcpy(&record[8], &creation, 8);
  return record;
}

// A complete backup stream of three records in a row: security, the unnamed data and one named
// stream. Tests look for "restored security" and "named" in the fake volume and for the content in
// the real file.
std::string Stream(const std::string& content) {
  return StreamRecord(BACKUP_SECURITY_DATA, L"", "restored security") +
         StreamRecord(BACKUP_DATA, L"", content) + StreamRecord(BACKUP_ALTERNATE_DATA, L":s:$DATA", "named");
}

// The times of a file in milliseconds since 1970: last write, creation.
std::pair<std::int64_t, std::int64_t> TimesOf(const std::wstring& path) {
  // Zeroed because the query's result is not checked: for a path that is not there the conversion
  // then works on zeros and not on uninitialised memory.
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return {Common::FromFileTime(FileTimeValue(data.ftLastWriteTime)),
          Common::FromFileTime(FileTimeValue(data.ftCreationTime))};
}

// Every name in the folder.
std::vector<std::wstring> Names(const TempFolder& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(folder.Path(L"*").c_str(), &found);
  // No search handle was opened on this path, so there is nothing to close.
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    // Both dot entries are dropped so that an empty folder gives an empty list, which the tests on
    // failed restores rely on.
    if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..") {
      // Attributes are not looked at, so a hidden or read-only copy left behind by a restore is
      // listed too.
      names.push_back(found.cFileName);
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

// Runs one restore from a list of chunks. The request holds a plain pointer to the reader, which
// therefore lives on this stack frame until RestoreFile returns. With the default null callback
// the restore has nobody to ask, which several tests use as a case of its own.
Error Restore(const std::wstring& path, std::vector<Chunk> chunks, file_backup_callback* callback = nullptr,
              std::uint32_t flags = 0, bool end_error = false) {
  ChunkReader reader(std::move(chunks), end_error);
  const file_restore_request request{&reader, callback, flags};
  return RestoreFile(path.c_str(), request, {});
}

// 70,003 bytes, more than one 64 KiB piece (65,536), so writing it takes at least two steps and a
// failure can be placed between them. The different tail shows whether the last piece arrived in
// its place.
const std::string kContent = std::string(70000, 'r') + "end";

// The full path of a successful restore: skipped leading chunks, attributes, a backup stream in
// two pieces, then the times. The real file shows content, attributes and write time; the fake
// volume shows what was asked of the system on the way.
TEST(RestoreFile, AFileFromItsChunks) {
  TempFolder folder(L"file_restore_test_");
  const std::wstring path = folder.Path(L"restored.bin");
  FakeScope fake;
  Callback callback;
  // Chunks before the attributes are left out.
  const Error error = Restore(path,
                              {{kFileTimesChunk, Times(1, 1)},
                               {kPlainContentChunk, "not this"},
                               {kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN)},
                               {kBackupStreamChunk, Stream(kContent)},
                               {kFileTimesChunk, Times(kLastWrite, kCreation)}},
                              &callback);
  EXPECT_EQ(Codes(error), Codes_t{});
  EXPECT_EQ(ReadRealFile(path), kContent);
  EXPECT_EQ(GetFileAttributesW(path.c_str()), DWORD{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN});
  // (The file systems under Wine keep no creation time of their own.)
  EXPECT_EQ(TimesOf(path).first, kLastWrite);
  EXPECT_EQ(volume.times_set, (std::vector<std::pair<std::int64_t, std::int64_t>>{{kLastWrite, kCreation}}));
  const backup_fake::Streams& streams = volume.files[Key(path)];
  EXPECT_EQ(streams.security, "restored security");
  EXPECT_EQ(streams.named, (std::vector<std::pair<std::wstring, std::string>>{{L":s:$DATA", "named"}}));
  ASSERT_FALSE(volume.opens.empty());
  // The target does not exist yet, so the first recorded open is the one that creates it.
  EXPECT_EQ(volume.opens[0].disposition, DWORD{CREATE_ALWAYS});
  // 0xC00C0000 is GENERIC_READ (0x80000000), GENERIC_WRITE (0x40000000), WRITE_OWNER (0x00080000)
  // and WRITE_DAC (0x00040000) together. ACCESS_SYSTEM_SECURITY comes on top for the audit entries
  // of a local file.
  EXPECT_EQ(volume.opens[0].access, DWORD{0xC00C0000 | ACCESS_SYSTEM_SECURITY});
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not what it points to;
  // FILE_FLAG_BACKUP_SEMANTICS is also what lets CreateFileW open a folder.
  EXPECT_EQ(volume.opens[0].flags, DWORD{FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT});
  // One entry for each backup-write call. The stream is a little over 70,003 bytes, so it goes out
  // in two pieces, and both calls must ask for the security to be processed.
  EXPECT_EQ(volume.write_security, std::vector<bool>(2, true));
  // The last report counts the bodies that were used: 4 bytes of attributes, the stream and 16
  // bytes of times. The 16 + 8 bytes of the two chunks before the attributes are not in it.
  EXPECT_EQ(callback.reports.back(), 4 + Stream(kContent).size() + 16);
}

// With kRestoreNoSecurity the open asks for plain read and write access, without the rights to
// change owner or access list, and the write call is told to leave the security record alone.
TEST(RestoreFile, WithoutSecurity) {
  TempFolder folder(L"file_restore_test_");
  const std::wstring path = folder.Path(L"plain.bin");
  FakeScope fake;
  EXPECT_EQ(Codes(Restore(
                path, {{kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE)}, {kBackupStreamChunk, Stream("x")}},
                nullptr, kRestoreNoSecurity)),
            Codes_t{});
  ASSERT_FALSE(volume.opens.empty());
  EXPECT_EQ(volume.opens[0].access, DWORD{GENERIC_READ | GENERIC_WRITE});
  // A single entry, because this short stream fits into one piece.
  EXPECT_EQ(volume.write_security, std::vector<bool>{false});
  EXPECT_EQ(ReadRealFile(path), "x");
}

// CreateFileW cannot create a folder, so the restore has to make it before it opens it. That is
// why the first recorded open here uses OPEN_EXISTING where a file's uses CREATE_ALWAYS.
TEST(RestoreFile, AFolderIsCreatedThenOpened) {
  TempFolder folder(L"file_restore_test_");
  const std::wstring path = folder.Path(L"sub");
  FakeScope fake;
  const Error error =
      Restore(path, {{kAttributesChunk, Record(FILE_ATTRIBUTE_DIRECTORY)},
                     {kBackupStreamChunk, StreamRecord(BACKUP_SECURITY_DATA, L"", "dir security")},
                     {kFileTimesChunk, Times(kLastWrite, kCreation)}});
  EXPECT_EQ(Codes(error), Codes_t{});
  EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  ASSERT_FALSE(volume.opens.empty());
  EXPECT_EQ(volume.opens[0].disposition, DWORD{OPEN_EXISTING});
  EXPECT_EQ(volume.files[Key(path)].security, "dir security");
  EXPECT_EQ(TimesOf(path).first, kLastWrite);
  EXPECT_EQ(volume.times_set, (std::vector<std::pair<std::int64_t, std::int64_t>>{{kLastWrite, kCreation}}));
}

// Two ways to leave the times alone: a chunk whose times are both zero, and kRestoreKeepTimes,
// which ignores times that are perfectly valid. The file then shows the moment of the restore.
TEST(RestoreFile, TimesZeroOrKept) {
  TempFolder folder(L"file_restore_test_");
  struct Case {
    const char* name;
    std::string times;
    std::uint32_t flags;
  } const cases[] = {
      {"zero times", Times(0, 0), 0},
      {"kept", Times(kLastWrite, kCreation), kRestoreKeepTimes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope fake;
    // Both cases use the same path, so the second one also restores over the file the first one
    // left.
    const std::wstring path = folder.Path(L"times.bin");
    EXPECT_EQ(Codes(Restore(path,
                            {{kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE)},
                             {kPlainContentChunk, "abc"},
                             {kFileTimesChunk, c.times}},
                            nullptr, c.flags)),
              Codes_t{});
    EXPECT_EQ(ReadRealFile(path), "abc");
    const auto [last_write, creation] = TimesOf(path);
    EXPECT_GT(last_write, kLastWrite + 1000) << "the time the restore wrote it";
    EXPECT_GT(creation, kLastWrite + 1000);
    // The times must not be set at all; setting them to the current time would pass the two checks
    // above.
    EXPECT_TRUE(volume.times_set.empty());
  }
}

// A target that cannot be written is no error if it already holds what the chunks contain. The
// first half restores a file's own backup over it while it is locked; the second half offers other
// content, which has to fail.
TEST(RestoreFile, ALockedTargetHoldingTheStreamIsLeftAlone) {
  TempFolder folder(L"file_restore_test_");
  const std::wstring path = folder.File(L"locked.bin", kContent);
  FakeScope fake;
  // Its backup first, then the restore while another holder keeps it open for reading only.
  ChunkWriter writer;
  const file_backup_request backup{&writer, nullptr, 0};
  ASSERT_EQ(Codes(BackupFileStreams(path.c_str(), backup, {})), Codes_t{});
  // Sharing only reads makes any other open for writing or deleting fail with a sharing violation.
  // A rename needs delete access, so moving the file aside fails as well.
  HANDLE holder =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // The backup above has recorded its own opens. They are dropped so that the loop below judges
  // the restore alone.
  volume.opens.clear();
  Callback callback;
  EXPECT_EQ(Codes(Restore(path, writer.chunks, &callback)), Codes_t{});
  CloseHandle(holder);
  EXPECT_EQ(ReadRealFile(path), kContent);
  // Nothing was asked although a callback was there: a target with equal content is settled
  // without the user.
  EXPECT_TRUE(callback.asked.empty());
  EXPECT_EQ(volume.write_calls, 0);
  for (const backup_fake::Open& open : volume.opens) {
    EXPECT_EQ(open.access & GENERIC_WRITE, 0u) << "never opened for writing";
  }
  // The folder holds the one file again, so no copy set aside was left next to it.
  EXPECT_EQ(Names(folder), std::vector<std::wstring>{L"locked.bin"});

  // Another stream: the refusal to move it aside is the error, and the file stays.
  holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  const Error error = Restore(
      path, {{kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE)}, {kBackupStreamChunk, Stream("other")}});
  CloseHandle(holder);
  EXPECT_EQ(Error::GetCode(error), kRestoreErrorCode);
  // The outer error says that the restore failed; the inner one names the call that was refused,
  // here the rename that would have set the original aside.
  EXPECT_EQ(FunctionField(Error::GetInner(error)), "MoveFileExW");
  EXPECT_EQ(ReadRealFile(path), kContent);
}

// Breaks a restore off halfway, by a cancel or by a failed write, with and without an existing
// target. An existing file must come back with content and attributes, and a new one must leave
// nothing. The end of the test checks the opposite: after a success the original is gone, without
// a copy.
TEST(RestoreFile, AFailedRestoreLeavesTheTargetAsItWas) {
  TempFolder folder(L"file_restore_test_");
  const std::string original = "the original content";
  struct Case {
    const char* name;
    bool existing;
    bool stream;  // a type-2 chunk whose write fails; else a type-4 chunk cancelled
  } const cases[] = {
      {"cancelled in the plain content", true, false},
      {"cancelled in the plain content, no target", false, false},
      {"a failed stream write", true, true},
      {"a failed stream write, no target", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope fake;
    const std::wstring path = c.existing ? folder.File(L"target.txt", original) : folder.Path(L"target.txt");
    // Windows refuses to open a read-only file for writing or to delete it, so this original is
    // the hard case for setting aside and putting back. Its attributes must return too.
    if (c.existing) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    // The number counts write calls from zero, so 1 lets the first piece through and fails the
    // second. By then the new file already holds part of the content.
    volume.write_failures = {{1, kUnknownError}};
    Callback callback;
    // 1 << 30 is far beyond what these restores reach, so the stream cases end by the failed write
    // and not by a cancel.
    callback.cancel_from = c.stream ? 1 << 30 : 3;  // after the first piece of the content
    const Error error =
        Restore(path,
                {{kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE)},
                 c.stream ? Chunk{kBackupStreamChunk, Stream(kContent)} : Chunk{kPlainContentChunk, kContent},
                 {kFileTimesChunk, Times(kLastWrite, kCreation)}},
                &callback);
    EXPECT_EQ(Error::GetCode(error), c.stream ? kRestoreErrorCode : kCanceledErrorCode);
    if (c.existing) {
      EXPECT_EQ(ReadRealFile(path), original);
      EXPECT_EQ(GetFileAttributesW(path.c_str()), DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE});
      // One name only: the original is back under its own name, and neither the partial file nor a
      // second copy remains.
      EXPECT_EQ(Names(folder), std::vector<std::wstring>{L"target.txt"});
      // DeleteFileW refuses a read-only file, so the attribute goes first. The next case may
      // expect a folder without a target.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    } else {
      EXPECT_FALSE(Exists(path));
      EXPECT_TRUE(Names(folder).empty());
    }
  }

  // Success replaces the original and leaves no copy of it.
  FakeScope fake;
  const std::wstring path = folder.File(L"target.txt", original);
  // Success must also get rid of a read-only original, which has to be removed after the new file
  // is complete.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(
      Codes(Restore(path, {{kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE)}, {kPlainContentChunk, "new"}})),
      Codes_t{});
  EXPECT_EQ(ReadRealFile(path), "new");
  EXPECT_EQ(Names(folder), std::vector<std::wstring>{L"target.txt"});
}

// A file restored onto the path of an existing folder has to fail, and the folder must keep its
// attributes, its place and what is inside it.
TEST(RestoreFile, AFolderInAFilesPlaceStaysWhole) {
  TempFolder folder(L"file_restore_test_");
  const std::wstring path = folder.Path(L"target");
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  const std::wstring inner = folder.File(L"target\\inner.txt", "inside");
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  // Read back from the system and not taken from the constants above, so the later comparison
  // holds whatever the file system reports for this folder.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // Both content kinds run against the same folder, so the second one also depends on the first
  // having left it whole.
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "a backup stream" : "plain content");
    FakeScope fake;
    const Error error = Restore(path, {{kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE)},
                                       stream ? Chunk{kBackupStreamChunk, Stream("file")}
                                              : Chunk{kPlainContentChunk, "file"}});
    // Any error will do. What counts here is the state of the folder afterwards.
    EXPECT_TRUE(error);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), attributes);
    EXPECT_EQ(ReadRealFile(inner), "inside");
    EXPECT_EQ(Names(folder), std::vector<std::wstring>{L"target"});
  }
  // Windows does not remove a folder that is read-only or not empty, so the attribute and the
  // inner file go before the temporary folder is cleaned up.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_DIRECTORY);
  DeleteFileW(inner.c_str());
}

// Two failures in a row: the restore itself ends in a cancel, and then the original cannot be
// moved back. The second is the one returned, since its path field tells the caller where the
// original now lies; the first is only logged.
TEST(RestoreFile, AnOriginalThatCannotGoBackIsTheError) {
  TempFolder folder(L"file_restore_test_");
  const std::string original = "the original content";
  const std::wstring path = folder.File(L"target.txt", original);
  FakeScope fake;
  backup_fake::TraceCatcher traces;
  // A full disk is an error the restore asks about, which gives the hook below its chance to run
  // in the middle of the restore.
  volume.write_failures = {{1, ERROR_DISK_FULL}};
  Callback callback;
  callback.answers = {BackupDecision::Cancel};
  // While the restore writes, another holder opens the original's copy without sharing its deletion.
  std::wstring aside;
  HANDLE holder = INVALID_HANDLE_VALUE;
  // Runs when the callback is asked. At that moment the folder holds the partial target.txt and
  // the original under another name, so the name that differs is the copy set aside.
  callback.on_ask = [&] {
    for (const std::wstring& name : Names(folder)) {
      if (name != L"target.txt") aside = folder.Path(name.c_str());
    }
    // The handle stays open past the end of the restore. Without FILE_SHARE_DELETE in its sharing
    // mode, the rename back to target.txt meets a sharing violation.
    holder = CreateFileW(aside.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  const Error error =
      Restore(path, {{kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE)}, {kBackupStreamChunk, Stream(kContent)}},
              &callback);
  // Shows that the hook ran and found a copy; without a copy the path would be empty and the open
  // would have failed.
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  CloseHandle(holder);
  EXPECT_EQ(Error::GetCode(error), Common::kFileLockErrorCode);  // the sharing violation's own code
  EXPECT_EQ(FunctionField(error), "MoveFileExW");
  const Common::ErrorRecord* head = error.Record();
  // An error without a record has no fields to ask for. The null then turns into an empty string,
  // and the comparison fails in place of a crash.
  const wchar_t* named = head != nullptr ? head->kind->GetWideTextField(head, "path") : nullptr;
  EXPECT_EQ(std::wstring(named != nullptr ? named : L""), aside);
  EXPECT_EQ(ReadRealFile(aside), original);
  // The partial file was removed before the move back was tried, so the name is free while the
  // original waits under the other one.
  EXPECT_FALSE(Exists(path));
  // The restore's own failure went to the log.
  bool traced = false;
  // Looks for one matching entry among all that were caught, since other errors may be logged
  // beside it.
  for (const backup_fake::Traced& each : backup_fake::TraceCatcher::errors()) {
    traced = traced || (each.level == 2 && !each.codes.empty() && each.codes.front() == kCanceledErrorCode);
  }
  EXPECT_TRUE(traced);
}

// What happens when the open with the right to change security is refused. Without a callback, or
// with Cancel, the restore fails and leaves no file. Ignore writes the content without security
// and logs that. With Retry the restore goes on, and its two write calls still ask for security.
TEST(RestoreFile, SecurityThatCannotBeWritten) {
  TempFolder folder(L"file_restore_test_");
  const std::wstring path = folder.Path(L"secured.bin");
  struct Case {
    const char* name;
    bool callback;
    BackupDecision answer;
    Codes_t codes;
    std::vector<bool> write_security;
  } const cases[] = {
      {"no callback",
       false,
       BackupDecision::Ignore,
       {kRestoreErrorCode, kSecurityWriteErrorCode, 0x40014},
       {}},
      {"cancel", true, BackupDecision::Cancel, {kCanceledErrorCode, 0x40014}, {}},
      {"ignore", true, BackupDecision::Ignore, {}, {false, false}},
      {"retry", true, BackupDecision::Retry, {}, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope fake;
    backup_fake::TraceCatcher traces;
    // Static because the handler below is a lambda without captures, which can reach a static
    // variable but not a local one. It keeps its value between the cases, hence the reset on the
    // next line.
    static int assertions;
    assertions = 0;
    // Refuses an open by the access it asks for: one with WRITE_DAC fails, one for plain reading
    // and writing goes through.
    volume.refuse = [](const backup_fake::Open& open) { return (open.access & WRITE_DAC) != 0; };
    Callback callback;
    callback.answers = {c.answer};
    Error error;
    {
      // The counting handler is set only around Restore, so assertions raised elsewhere in the
      // test do not count.
      native_testing::SetOverride counted(Common::SetAssertEventHandler, [](int, std::uint32_t, std::uint32_t,
                                                                            const char*) { ++assertions; });
      error = Restore(
          path, {{kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE)}, {kBackupStreamChunk, Stream(kContent)}},
          c.callback ? &callback : nullptr);
    }
    Codes_t codes = Codes(error);
    // Only the leading codes are compared. A chain of four against an expected list of three is
    // cut to three, so codes further inside do not matter.
    if (codes.size() > c.codes.size()) codes.resize(c.codes.size());
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(volume.write_security, c.write_security);
    // The file is there exactly when no error is expected: a failure leaves no partial file, and
    // Ignore and Retry both produce one.
    EXPECT_EQ(Exists(path), c.codes.empty());
    if (c.callback) {
      // One question for the whole restore, also after Retry.
      ASSERT_EQ(callback.asked.size(), 1u);
      EXPECT_EQ(callback.asked[0].front(), kSecurityWriteErrorCode);
    }
    EXPECT_EQ(assertions > 0, c.answer == BackupDecision::Retry);
    const std::vector<backup_fake::Traced>& traced = backup_fake::TraceCatcher::errors();
    // The name is a const char*, so it is compared through std::string; == on two pointers would
    // compare addresses and not the text.
    EXPECT_EQ(traced.size(), c.name == std::string("ignore") ? 1u : 0u);
    if (!traced.empty()) {
      EXPECT_EQ(traced[0].level, 4);
      EXPECT_EQ(traced[0].path, path);
    }
    // Clears the path for the next case. In the failing cases there is no file, and the call does
    // nothing.
    DeleteFileW(path.c_str());
  }
}

// Every open is refused, so no server is needed and the list of attempts is the result. The first
// lacks ACCESS_SYSTEM_SECURITY, which a local path does ask for; the second falls back to plain
// reading and writing.
TEST(RestoreFile, NetworkPathsNeverAskForSystemSecurity) {
  FakeScope fake;
  volume.refuse = [](const backup_fake::Open&) { return true; };
  volume.refuse_error = ERROR_BAD_NETPATH;
  const std::wstring path = L"\\\\?\\UNC\\server\\share\\file.bin";
  const Error error =
      Restore(path, {{kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE)}, {kBackupStreamChunk, Stream("x")}});
  EXPECT_EQ(Error::GetCode(error), kRestoreErrorCode);
  ASSERT_GE(volume.opens.size(), 2u);
  EXPECT_EQ(volume.opens[0].access, DWORD{0xC00C0000});
  EXPECT_EQ(volume.opens[1].access, DWORD{GENERIC_READ | GENERIC_WRITE});
}

// ---- DoBackupWrite and FillFileFrom on a real file, the backup-write function scripted

struct WriteCase {
  // A row scripts one failing write call and lists the outcome: the leading error codes, the total
  // number of write calls, the security flag of each call and whether something is logged.
  const char* name;
  DWORD windows_error;
  bool network;
  bool written_before;  // the failing call is the second one
  int answer;           // 0, 1, 2 or -1 for no callback
  Codes_t codes;
  int calls;
  std::vector<bool> security;
  bool traced = false;  // the part done without reaches the host's log
};

// A full disk is asked about everywhere. A refused access or owner is asked about on network paths
// only and fails at once on local ones. A path that is not found is asked about only after an
// earlier write succeeded. Retry repeats the failed piece: for a full disk that makes the failed
// call, its repeat and the second piece, three in all. Ignoring the owner error repeats the piece
// without security and goes on, hence true, false, false.
TEST(DoBackupWrite, TheDecisionTable) {
  const Codes_t kCanceledOver = {kCanceledErrorCode, kRestoreErrorCode};
  const Codes_t kFailed = {kRestoreErrorCode};
  const WriteCase cases[] = {
      {"disk full, cancel", ERROR_DISK_FULL, false, false, 0, kCanceledOver, 1, {true}},
      {"disk full, retry", ERROR_DISK_FULL, false, false, 1, {}, 3, {true, true, true}},
      {"disk full, ignore", ERROR_DISK_FULL, false, false, 2, {}, 1, {true}, true},
      {"disk full, no callback", ERROR_DISK_FULL, false, false, -1, kCanceledOver, 1, {true}},
      {"network, denied, cancel", ERROR_ACCESS_DENIED, true, false, 0, kCanceledOver, 1, {true}},
      {"network, denied, retry", ERROR_ACCESS_DENIED, true, false, 1, {}, 3, {true, true, true}},
      {"network, owner, ignore", 1307, true, false, 2, {}, 3, {true, false, false}, true},
      {"network, denied, no callback",
       ERROR_ACCESS_DENIED,
       true,
       false,
       -1,
       {kRestoreErrorCode, kSecurityWriteErrorCode},
       1,
       {true}},
      {"local, denied", ERROR_ACCESS_DENIED, false, false, 1, kFailed, 1, {true}},
      {"local, owner", 1307, false, false, 1, kFailed, 1, {true}},
      {"stream refused, cancel", ERROR_PATH_NOT_FOUND, false, true, 0, kCanceledOver, 2, {true, true}},
      {"stream refused, retry", ERROR_PATH_NOT_FOUND, false, true, 1, {}, 3, {true, true, true}},
      {"stream refused, ignore", ERROR_PATH_NOT_FOUND, false, true, 2, {}, 2, {true, true}, true},
      {"stream refused, no callback", ERROR_PATH_NOT_FOUND, false, true, -1, {}, 2, {true, true}, true},
      {"path not found at once", ERROR_PATH_NOT_FOUND, false, false, 1, kFailed, 1, {true}},
      {"another error", kUnknownError, false, false, 1, kFailed, 1, {true}},
  };
  TempFolder folder(L"backup_write_test_");
  const std::wstring local = folder.File(L"target.bin", "");
  const std::string body(70000, 'w');  // two pieces
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope fake;
    backup_fake::TraceCatcher traces;
    // Fails call 0, the very first, or call 1, after one piece has been accepted.
    volume.write_failures = {{c.written_before ? 1 : 0, c.windows_error}};
    // Only the path text makes this a network case. The handle opened next belongs to the local
    // file, so no share has to exist.
    const std::wstring path = c.network ? L"\\\\?\\UNC\\server\\share\\target.bin" : local;
    FileHandle file(local.c_str(), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0, 0, {});
    ASSERT_TRUE(file.IsOpen());
    Callback callback;
    // The numbers in the rows are the enumerator values: 0 cancels, 1 retries, 2 ignores. A row
    // with -1 gives the context no callback at all.
    if (c.answer >= 0) callback.answers = {static_cast<BackupDecision>(c.answer)};
    BackupContext context(c.answer >= 0 ? &callback : nullptr, path.c_str(), false);
    ChunkBody chunk(body, true);
    const Error error = DoBackupWrite(path.c_str(), file, chunk, context, true, {});
    Codes_t codes = Codes(error);
    if (codes.size() > c.codes.size()) codes.resize(c.codes.size());
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(volume.write_calls, c.calls);
    EXPECT_EQ(volume.write_security, c.security);
    // BackupWrite keeps a context between calls that takes a last call with the abort flag to
    // free. Exactly one such call is expected in every row, whether the write succeeded or not.
    EXPECT_EQ(volume.write_aborts, 1) << "the write context is released";
    EXPECT_EQ(backup_fake::TraceCatcher::errors().size(), c.traced ? 1u : 0u);
    if (c.codes == kFailed) {
      EXPECT_EQ(FunctionField(Error::GetInner(error)), "BackupWrite");
    }
    // Leaves the rows answered with Retry that succeed. Their written bytes must be the body once,
    // with the repeated piece neither missing nor doubled.
    if (c.codes.empty() && c.answer != 2 && c.answer != -1) {
      EXPECT_EQ(volume.written, body);
    }
  }

  // A failing release turns success into an error.
  FakeScope fake;
  // The three bytes are written without trouble, and only the final release fails. That must still
  // surface as an error naming BackupWrite.
  volume.abort_fails = true;
  FileHandle file(local.c_str(), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0, 0, {});
  BackupContext context(nullptr, local.c_str(), false);
  ChunkBody chunk("abc", false);
  const Error error = DoBackupWrite(local.c_str(), file, chunk, context, true, {});
  EXPECT_EQ(Error::GetCode(error), kRestoreErrorCode);
  EXPECT_EQ(FunctionField(Error::GetInner(error)), "BackupWrite");
}

// 0x20000 bytes are two pieces of 64 KiB exactly, so the last piece is full and the end shows only
// at the next read. A plain end is success; an end delivered as an error is passed on.
TEST(FillFileFrom, WritesPiecesAndTakesTheEndAsAnError) {
  TempFolder folder(L"fill_test_");
  const std::wstring path = folder.File(L"plain.bin", "");
  for (const bool end_error : {false, true}) {
    SCOPED_TRACE(end_error);
    // CREATE_ALWAYS empties the file, so the second pass cannot pass on the bytes of the first.
    FileHandle file(path.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, 0, 0, {});
    BackupContext context(nullptr, path.c_str(), false);
    const std::string body(0x20000, 'f');  // exactly two pieces: the end comes with a read of nothing
    ChunkBody chunk(body, end_error);
    const Error error = FillFileFrom(file, chunk, context);
    // Closed before the content is read back through an open of its own.
    file.Close();
    // The end-of-file error comes back wrapped in the restore error, although all the bytes have
    // been written, as the last check shows.
    const Codes_t expected = end_error ? Codes_t{kRestoreErrorCode, Common::kEndOfFileErrorCode} : Codes_t{};
    EXPECT_EQ(Codes(error), expected);
    EXPECT_EQ(ReadRealFile(path), body);
  }
}

TEST(RestoreFile, RefusedAttributesAndTimes) {
  TempFolder folder(L"file_restore_test_");
  {
    // Nothing created the file, so its attributes cannot be set.
    FakeScope fake;
    const std::wstring path = folder.Path(L"never.bin");
    const Error error = Restore(path, {{kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE)}});
    EXPECT_EQ(Error::GetCode(error), kFileAccessDeniedErrorCode);
    EXPECT_EQ(Error::ToString(error), L"Access to the file is denied.");
  }
  {
    FakeScope fake;
    // The content is written normally and only setting the times is refused, so the finished file
    // has to be taken away again.
    volume.set_time_error = ERROR_ACCESS_DENIED;
    const std::wstring path = folder.Path(L"times.bin");
    const Error error = Restore(path,
                                {{kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE)},
                                 {kPlainContentChunk, "abc"},
                                 {kFileTimesChunk, Times(kLastWrite, kCreation)}},
                                nullptr, kRestoreNoAttributes);
    EXPECT_EQ(Error::GetCode(error), kRestoreErrorCode);
    EXPECT_EQ(FunctionField(Error::GetInner(error)), "SetFileTime");
    EXPECT_FALSE(Exists(path)) << "a failed restore keeps nothing";
  }
  {
    // A file that cannot be opened at all for its times: they are compared instead.
    FakeScope fake;
    const std::wstring path = folder.File(L"compared.bin", "abc");
    // Matches the exact access and not a single bit, so only an open for nothing but writing
    // attributes is refused.
    volume.refuse = [](const backup_fake::Open& open) { return open.access == FILE_WRITE_ATTRIBUTES; };
    // The first restore offers the times the file already has and succeeds although they cannot be
    // set. The second offers others, and the comparison fails with GetFileTime as the named call.
    const auto [last_write, creation] = TimesOf(path);
    EXPECT_EQ(Codes(Restore(path, {{kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE)},
                                   {kFileTimesChunk, Times(last_write, creation)}})),
              Codes_t{});
    const Error error = Restore(path, {{kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE)},
                                       {kFileTimesChunk, Times(kLastWrite, kCreation)}});
    EXPECT_EQ(Error::GetCode(error), kRestoreErrorCode);
    EXPECT_EQ(FunctionField(Error::GetInner(error)), "GetFileTime");
  }
}

// Raw encrypted content takes the import calls and not a backup or plain write. Below that, chunks
// shorter than their fixed size end in the plain end-of-file error.
TEST(RestoreFile, EncryptedContentAndShortChunks) {
  TempFolder folder(L"file_restore_test_");
  const std::wstring path = folder.Path(L"secret.bin");
  FakeScope fake;
  EXPECT_EQ(Codes(Restore(
                path, {{kAttributesChunk, Record(FILE_ATTRIBUTE_ARCHIVE)}, {kRawEncryptedChunk, "raw bytes"}},
                nullptr, kRestoreNoAttributes)),
            Codes_t{});
  EXPECT_EQ(volume.raw_imported, "raw bytes");
  ASSERT_FALSE(volume.raw_opens.empty());
  EXPECT_EQ(volume.raw_opens.back(), std::make_pair(path, kRawImportFile));

  // Two bytes where the attributes need four; the next check gives five bytes where the times need
  // sixteen.
  EXPECT_EQ(Codes(Restore(path, {{kAttributesChunk, "ab"}})), Codes_t{Common::kEndOfFileErrorCode});
  EXPECT_EQ(Codes(Restore(path, {{kAttributesChunk, Record(0x20)}, {kFileTimesChunk, "short"}})),
            Codes_t{Common::kEndOfFileErrorCode});
  // Without an attributes chunk the times are skipped like any chunk before it, so nothing is done
  // and nothing fails.
  EXPECT_EQ(Codes(Restore(path, {{kFileTimesChunk, Times(1, 1)}})), Codes_t{}) << "nothing to restore";
}

// Backs up a file and restores the chunks under another folder. Content, attributes, times,
// security and the named stream must all agree with the original.
TEST(BackupAndRestore, ARoundTripIntoAnEmptyFolder) {
  TempFolder source(L"round_trip_source_");
  TempFolder target(L"round_trip_target_");
  // 200,004 bytes, more than three pieces of 64 KiB, with a tail that differs from the rest.
  const std::string content = std::string(200000, 'q') + "last";
  const std::wstring original = source.File(L"item.bin", content);
  SetFileAttributesW(original.c_str(), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
  {
    // The times are set before the FakeScope exists, so the list checked at the end can hold just
    // the one setting made by the restore.
    HANDLE file = CreateFileW(original.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const auto value = static_cast<std::uint64_t>(Common::ToFileTime(kLastWrite));
    const auto made = static_cast<std::uint64_t>(Common::ToFileTime(kCreation));
    // A FILETIME is a 64-bit count split into two DWORDs, the low half first.
    const FILETIME w{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    const FILETIME c{static_cast<DWORD>(made), static_cast<DWORD>(made >> 32)};
    // The order is creation, last access, last write. The null leaves the last access as it is.
    SetFileTime(file, &c, nullptr, &w);
    CloseHandle(file);
  }
  FakeScope fake;
  // Security and the named stream exist only in the fake volume, entered under the original's key.
  // After the restore they must appear under the key of the new path.
  volume.files[Key(original)] = {"owner and access", {{L":notes:$DATA", "named stream"}}};
  ChunkWriter writer;
  const file_backup_request backup{&writer, nullptr, 0};
  ASSERT_EQ(Codes(BackupFileStreams(original.c_str(), backup, {})), Codes_t{});
  const std::wstring restored = target.Path(L"item.bin");
  ASSERT_EQ(Codes(Restore(restored, writer.chunks)), Codes_t{});
  EXPECT_EQ(ReadRealFile(restored), content);
  EXPECT_EQ(GetFileAttributesW(restored.c_str()), GetFileAttributesW(original.c_str()));
  EXPECT_EQ(TimesOf(restored), TimesOf(original));
  EXPECT_EQ(TimesOf(restored).first, kLastWrite);
  EXPECT_EQ(volume.times_set, (std::vector<std::pair<std::int64_t, std::int64_t>>{TimesOf(original)}));
  EXPECT_EQ(volume.files[Key(restored)].security, "owner and access");
  EXPECT_EQ(volume.files[Key(restored)].named, volume.files[Key(original)].named);
}

}  // namespace
