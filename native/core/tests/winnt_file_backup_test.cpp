#include "file/winnt_file_backup.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backup_test_support.h"
#include "common/error.h"
#include "common/messages.h"
#include "file/detail/winnt_backup_support.h"
#include "file/detail/winnt_file_backup.h"
#include "file/ntstream_chunker.h"
#include "file/windows/win32_file.h"
#include "file_backup_fake.h"

namespace {

using backup_fake::Callback;
using backup_fake::ChunkWriter;
using backup_fake::FakeScope;
using backup_fake::Key;
using backup_fake::volume;
using backup_test::Codes;
using backup_test::FunctionField;
using backup_test::StreamRecord;
using backup_test::TempFolder;
using Common::Error;
using Codes_t = std::vector<std::uint32_t>;
using Types = std::vector<std::uint8_t>;

constexpr std::uint32_t kReadFailed = 0x40001;
constexpr std::int64_t kLastWrite = 1600000000000;  // milliseconds since 1970
constexpr std::int64_t kCreation = 1500000000000;

void SetTimes(const std::wstring& path, std::int64_t last_write, std::int64_t creation) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const auto to = [](std::int64_t ms) {
    const auto value = static_cast<std::uint64_t>(Common::ToFileTime(ms));
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
  };
  const FILETIME c = to(creation), w = to(last_write);
  EXPECT_TRUE(SetFileTime(file, &c, nullptr, &w));
  CloseHandle(file);
}

std::string TimesRecord(std::int64_t last_write, std::int64_t creation) {
  std::string record(16, '\0');
  std::memcpy(&record[0], &last_write, 8);
  std::memcpy(&record[8], &creation, 8);
  return record;
}

std::string AttributesRecord(DWORD attributes) {
  return std::string(reinterpret_cast<const char*>(&attributes), 4);
}

// A file with content, a named stream and known times, and a folder.
struct Items {
  TempFolder folder{L"file_backup_test_"};
  std::string content = std::string(70000, 'x') + "tail";
  std::wstring file = folder.File(L"data.bin", content);
  std::wstring dir = folder.Path(L"sub");
  Items() {
    CreateDirectoryW(dir.c_str(), nullptr);
    SetTimes(file, kLastWrite, kCreation);
    SetTimes(dir, kLastWrite, kCreation);
  }
  void Seed() const { volume.files[Key(file)].named = {{L":s:$DATA", "named"}}; }
  std::string FileStream(bool security = true) const {
    return (security ? StreamRecord(BACKUP_SECURITY_DATA, L"", "default security") : std::string()) +
           StreamRecord(BACKUP_DATA, L"", content) +
           StreamRecord(BACKUP_ALTERNATE_DATA, L":s:$DATA", "named");
  }
};

bool OpenedWithBackupSemantics(const std::wstring& path) {
  for (const backup_fake::Open& open : volume.opens) {
    if (Key(open.path) == Key(path) && (open.flags & FILE_FLAG_BACKUP_SEMANTICS) != 0) return true;
  }
  return false;
}

TEST(BackupFileStreams, ChunkSequences) {
  Items items;
  const auto denied_backup_open = [](const backup_fake::Open& open) {
    return (open.flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;
  };
  struct Case {
    const char* name;
    bool folder;
    DWORD extra;
    std::uint32_t flags;
    bool refuse_backup_open;
    Types types;
  } const cases[] = {
      {"file", false, 0, 0, false, {1, 2, 5}},
      {"file without security", false, 0, kBackupNoSecurity, false, {1, 2, 5}},
      {"folder", true, 0, 0, false, {1, 2, 5}},
      {"encrypted", false, FILE_ATTRIBUTE_ENCRYPTED, 0, false, {1, 3, 5}},
      {"encrypted in plain", false, FILE_ATTRIBUTE_ENCRYPTED, kBackupPlainEncryptedContent, false, {1, 2, 5}},
      {"encrypted in plain, refused",
       false,
       FILE_ATTRIBUTE_ENCRYPTED,
       kBackupPlainEncryptedContent,
       true,
       {1, 4, 5}},
      {"data only, file", false, 0, kChunkerSkipOtherStreams, false, {1, 2}},
      {"data only, folder", true, 0, kChunkerSkipOtherStreams, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope fake;
    items.Seed();
    const std::wstring& path = c.folder ? items.dir : items.file;
    if (c.extra != 0) volume.extra_attributes[Key(path)] = c.extra;
    if (c.refuse_backup_open) volume.refuse = denied_backup_open;
    ChunkWriter writer;
    Callback callback;
    const file_backup_request request{&writer, &callback, c.flags};
    EXPECT_EQ(Codes(BackupFileStreams(path.c_str(), request, {})), Codes_t{});
    EXPECT_EQ(writer.Types(), c.types);
    EXPECT_TRUE(callback.asked.empty());
    for (const backup_fake::Chunk& chunk : writer.chunks) EXPECT_TRUE(chunk.ended);
    if (c.types.empty()) continue;
    const DWORD attributes = GetFileAttributesW(path.c_str()) | c.extra;
    EXPECT_EQ(writer.chunks[0].body, AttributesRecord(attributes));
    if (const backup_fake::Chunk* times = writer.Find(kFileTimesChunk)) {
      // What the file system reports: under Wine the creation time is not kept.
      WIN32_FILE_ATTRIBUTE_DATA data = {};
      GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
      EXPECT_EQ(Common::FromFileTime(FileTimeValue(data.ftLastWriteTime)), kLastWrite);
      EXPECT_EQ(times->body,
                TimesRecord(kLastWrite, Common::FromFileTime(FileTimeValue(data.ftCreationTime))));
    }
    if (const backup_fake::Chunk* stream = writer.Find(kBackupStreamChunk)) {
      const std::string expected = c.folder ? StreamRecord(BACKUP_SECURITY_DATA, L"", "default security")
                                   : (c.flags & kChunkerSkipOtherStreams) != 0
                                       ? StreamRecord(BACKUP_DATA, L"", items.content)
                                       : items.FileStream((c.flags & kBackupNoSecurity) == 0);
      EXPECT_EQ(stream->body, expected);
    }
    if (const backup_fake::Chunk* raw = writer.Find(kRawEncryptedChunk)) {
      EXPECT_EQ(raw->body, "raw export");
      EXPECT_FALSE(OpenedWithBackupSemantics(path)) << "an encrypted file is exported raw, never opened";
    }
    if (const backup_fake::Chunk* plain = writer.Find(kPlainContentChunk)) {
      EXPECT_EQ(plain->body, items.content);
    }
  }
}

TEST(BackupFileStreams, RootPathsGainABackslash) {
  struct Case {
    const wchar_t* path;
    const wchar_t* working;
  } const cases[] = {
      {L"C:", L"C:\\"},
      {L"C:\\", L"C:\\"},
      {L"C:\\data", L"C:\\data"},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3",
       L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\"},
      {L"\\\\?\\globalroot\\device\\Volume1", L"\\\\?\\globalroot\\device\\Volume1\\"},
      {L"\\\\?\\GLOBALROOT\\Device\\Volume1\\name", L"\\\\?\\GLOBALROOT\\Device\\Volume1\\name"},
      {L"\\\\?\\Volume{1}", L"\\\\?\\Volume{1}\\"},
      {L"\\\\?\\C:\\data", L"\\\\?\\C:\\data"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(BackupWorkingPath(c.path), c.working) << c.path;

  // The fixed-up path is the one opened and the one the callback hears.
  FakeScope fake;
  volume.attributes_error = ERROR_GEN_FAILURE;
  ChunkWriter writer;
  Callback callback;
  callback.answers = {BackupDecision::Ignore};
  const file_backup_request request{&writer, &callback, 0};
  const Error error = BackupFileStreams(L"C:", request, {});
  EXPECT_EQ(Codes(error), (Codes_t{kReadFailed, Common::kSystemErrorCode}));
  EXPECT_EQ(FunctionField(error), "GetFileAttributesExW");
  EXPECT_EQ(callback.asked_paths, std::vector<std::wstring>{L"C:\\"});
}

TEST(BackupFileStreams, ARepeatedPassContinuesTheStreamChunk) {
  Items items;
  struct Case {
    const char* name;
    int fail_read;          // a backup read that fails
    int fail_stream_write;  // or a write into the stream chunk that fails
  } const cases[] = {
      {"the first read", 0, 0},
      {"a read within the data", 4, 0},
      {"a read within the named stream", 6, 0},
      {"the caller's write", -1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope fake;
    items.Seed();
    volume.fail_read = c.fail_read;
    ChunkWriter writer;
    writer.fail_stream_write = c.fail_stream_write;
    Callback callback;
    callback.answers = {BackupDecision::Retry};
    const file_backup_request request{&writer, &callback, 0};
    EXPECT_EQ(Codes(BackupFileStreams(items.file.c_str(), request, {})), Codes_t{});
    ASSERT_EQ(callback.asked.size(), 1u);
    EXPECT_EQ(callback.asked[0].front(), kReadFailed);
    EXPECT_EQ(writer.Types(), (Types{1, 2, 5}));
    EXPECT_EQ(writer.Find(kBackupStreamChunk)->body, items.FileStream());
  }
}

TEST(BackupFileStreams, AFileChangedBetweenPassesIsNotRepeated) {
  Items items;
  FakeScope fake;
  volume.fail_read = 2;
  ChunkWriter writer;
  Callback callback;
  callback.answers = {BackupDecision::Retry};
  callback.on_ask = [&] { SetTimes(items.file, kLastWrite + 1000, kCreation); };
  const file_backup_request request{&writer, &callback, 0};
  const Error error = BackupFileStreams(items.file.c_str(), request, {});
  EXPECT_EQ(Codes(error), Codes_t{kFileChangedErrorCode});
  EXPECT_EQ(Error::ToString(error), L"The file has changed.");
  EXPECT_EQ(callback.asked.size(), 1u) << "no question about the change";
  EXPECT_EQ(writer.Types(), (Types{1, 2}));
  EXPECT_TRUE(writer.chunks[1].ended);
}

TEST(BackupFileStreams, FailuresWithoutCallbackAndCancelled) {
  Items items;
  {
    FakeScope fake;
    volume.fail_read = 1;
    ChunkWriter writer;
    const file_backup_request request{&writer, nullptr, 0};
    const Error error = BackupFileStreams(items.file.c_str(), request, {});
    EXPECT_EQ(Error::GetCode(error), kReadFailed);
    EXPECT_EQ(volume.read_calls, 2) << "one pass";
  }
  {
    FakeScope fake;
    volume.fail_read = 1;
    ChunkWriter writer;
    Callback callback;
    callback.answers = {BackupDecision::Cancel};
    const file_backup_request request{&writer, &callback, 0};
    const Error error = BackupFileStreams(items.file.c_str(), request, {});
    const Codes_t codes = Codes(error);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], kCanceledErrorCode);
    EXPECT_EQ(codes[1], kReadFailed);
    EXPECT_EQ(Error::ToString(error), L"Canceled.");
  }
  {
    // An open that fails (not an encrypted file's) is offered for a repeat too.
    FakeScope fake;
    volume.refuse = [](const backup_fake::Open&) { return true; };
    ChunkWriter writer;
    Callback callback;
    callback.answers = {BackupDecision::Retry, BackupDecision::Ignore};
    const file_backup_request request{&writer, &callback, 0};
    const Error error = BackupFileStreams(items.file.c_str(), request, {});
    EXPECT_EQ(Codes(error), (Codes_t{kFileAccessDeniedErrorCode, Common::kSystemErrorCode}));
    EXPECT_EQ(FunctionField(error), "CreateFileW");
    EXPECT_EQ(callback.asked.size(), 2u);
    EXPECT_TRUE(writer.chunks.empty());
  }
}

TEST(BackupFileStreams, ReparsePoints) {
  Items items;
  struct Case {
    const char* name;
    DWORD tag;
    DWORD control_error;
    std::uint32_t flags;
    std::vector<DWORD> open_flags;
    Codes_t codes;
  } const cases[] = {
      {"a link", 0xA000000C, 0, 0, {FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT}, {}},
      {"deduplicated",
       kDeduplicationReparseTag,
       0,
       0,
       {FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, FILE_FLAG_BACKUP_SEMANTICS},
       {}},
      {"the control fails",
       0,
       ERROR_GEN_FAILURE,
       0,
       {FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT},
       {kReadFailed, Common::kSystemErrorCode}},
      {"followed", 0, 0, kBackupFollowReparsePoints, {FILE_FLAG_BACKUP_SEMANTICS}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope fake;
    volume.extra_attributes[Key(items.file)] = FILE_ATTRIBUTE_REPARSE_POINT;
    volume.reparse_tag = c.tag;
    volume.reparse_error = c.control_error;
    volume.information_attributes =
        FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    ChunkWriter writer;
    const file_backup_request request{&writer, nullptr, c.flags};
    const Error error = BackupFileStreams(items.file.c_str(), request, {});
    EXPECT_EQ(Codes(error), c.codes);
    std::vector<DWORD> open_flags;
    for (const backup_fake::Open& open : volume.opens) open_flags.push_back(open.flags);
    EXPECT_EQ(open_flags, c.open_flags);
    EXPECT_EQ(volume.reparse_calls, (c.flags & kBackupFollowReparsePoints) != 0 ? 0 : 1);
    if (!c.codes.empty()) {
      EXPECT_EQ(FunctionField(error), "FSCTL_GET_REPARSE_POINT");
      continue;
    }
    DWORD recorded = 0;
    std::memcpy(&recorded, writer.chunks[0].body.data(), 4);
    const DWORD on_disk = GetFileAttributesW(items.file.c_str());
    // Followed: the attributes of what was opened, without hidden and system.
    EXPECT_EQ(recorded, on_disk | FILE_ATTRIBUTE_REPARSE_POINT);
  }
}

TEST(RepeatingBackuper, CheckFileChanges) {
  BackupContext context(nullptr, L"C:\\a", true);
  const file_backup_request request{};
  RepeatingBackuper backuper(context, L"C:\\a", request, {});
  EXPECT_EQ(Codes(backuper.CheckFileChanges(0x20, 0, 7)), Codes_t{});
  EXPECT_EQ(Codes(backuper.CheckFileChanges(0x20, 5, 7)), Codes_t{})
      << "a time recorded as 0 takes the new one";
  EXPECT_EQ(Codes(backuper.CheckFileChanges(0x20, 5, 7)), Codes_t{});
  EXPECT_EQ(Codes(backuper.CheckFileChanges(0x21, 5, 7)), Codes_t{kFileChangedErrorCode});
  EXPECT_EQ(Codes(backuper.CheckFileChanges(0x20, 6, 7)), Codes_t{kFileChangedErrorCode});
  EXPECT_EQ(Codes(backuper.CheckFileChanges(0x20, 5, 8)), Codes_t{kFileChangedErrorCode});
}

TEST(IsRepeatPossible, AnswersAndTheirErrors) {
  const Error failure = Common::MakeError(COMMON_ERROR_SITE, kReadFailed);
  Callback callback;
  Error none;
  EXPECT_FALSE(IsRepeatPossible(&callback, none, L"p"));
  Error alone = failure;
  EXPECT_FALSE(IsRepeatPossible(nullptr, alone, L"p"));
  EXPECT_EQ(Codes(alone), Codes_t{kReadFailed});
  EXPECT_TRUE(callback.asked.empty());
  struct Case {
    BackupDecision answer;
    bool repeat;
    Codes_t codes;
  } const cases[] = {
      {BackupDecision::Cancel, false, {kCanceledErrorCode, kReadFailed}},
      {BackupDecision::Retry, true, {kReadFailed}},
      {BackupDecision::Ignore, false, {kReadFailed}},
      {static_cast<BackupDecision>(7), false, {kReadFailed}},
  };
  for (const Case& c : cases) {
    callback.answers = {c.answer};
    Error error = failure;
    EXPECT_EQ(IsRepeatPossible(&callback, error, L"p"), c.repeat);
    EXPECT_EQ(Codes(error), c.codes);
  }
}

}  // namespace
