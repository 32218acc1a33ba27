#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "backup_test_support.h"
#include "common/assert.h"
#include "common/error.h"
#include "common/error_binary.h"
#include "common/messages.h"
#include "file/detail/file_api.h"
#include "file/detail/winnt_backup.h"
#include "identity_mark.h"

namespace {

using Common::Error;

// ---- Looking into errors

const Common::ErrorRecord* Head(const Error& error) { return error.Record(); }

std::wstring WideField(const Error& error, const char* name) {
  const Common::WideChar* text = Head(error)->kind->GetWideTextField(Head(error), name);
  return text != nullptr ? text : L"<none>";
}

std::string TextField(const Error& error, const char* name) {
  const char* text = Head(error)->kind->GetTextField(Head(error), name);
  return text != nullptr ? text : "<none>";
}

std::uint64_t NumberField(const Error& error, const char* name) {
  return Head(error)->kind->GetNumberField(Head(error), name);
}

// The stored value of a system-error record; ~0 for anything else.
std::uint64_t SystemValue(const Error& error) {
  return Error::GetCode(error) == Common::kSystemErrorCode ? NumberField(error, "code") : ~0ull;
}

// A Windows-call error: its code, function, and Windows error as the cause.
void ExpectWindowsCallError(const Error& error, std::uint32_t code, const char* function, DWORD windows_error) {
  EXPECT_EQ(Error::GetCode(error), code);
  EXPECT_EQ(TextField(error, "function"), function);
  EXPECT_EQ(SystemValue(Error::GetInner(error)), 0x80070000u | windows_error);
}

// The backup error around a step's failure; gives the cause.
Error ExpectBackupError(const Error& error, std::uint32_t code, const wchar_t* path, std::uint32_t hints) {
  EXPECT_EQ(Error::GetCode(error), code);
  if (!error) return {};
  EXPECT_EQ(WideField(error, "Path"), path);
  EXPECT_EQ(NumberField(error, "Hints"), hints);
  return Error::GetInner(error);
}

using Scope = backup_test::ApiScope;

// ---- The caller's side: an observer, chunks in memory

struct Callback final : file_backup_callback {
  void SetProgress(std::uint64_t total) override { reports.push_back(total); }
  bool IsCancelled() override { return ++polls >= cancel_from; }
  BackupDecision Ask(const Error& error, const wchar_t* path) override {
    asked.push_back(error);
    asked_paths.push_back(path);
    return answer;
  }
  std::vector<std::uint64_t> reports;
  int polls = 0;
  int cancel_from = 1 << 30;  // the poll from which on the work is cancelled
  BackupDecision answer = BackupDecision::Retry;
  std::vector<Error> asked;
  std::vector<std::wstring> asked_paths;
};

struct MemoryChunk final : file_backup_stream {
  void Write(std::unique_ptr<raw_data> block) override {
    if (HasError()) return;
    if (++blocks == fail_at_block) {
      AssignError(Common::MakeError(COMMON_ERROR_SITE, Common::kDiskFullErrorCode));
      return;
    }
    body.append(reinterpret_cast<const char*>(block->data + block->offset), block->size);
  }
  std::string body;
  int blocks = 0;
  int fail_at_block = 0;
};

struct MemoryChunks final : file_backup_reader {
  std::unique_ptr<i_file> NextChunk(std::uint8_t& type) override {
    if (next == bodies.size()) {
      if (end_code != 0) AssignError(Common::MakeError(COMMON_ERROR_SITE, end_code));
      return nullptr;
    }
    type = kAttributesChunk;
    std::shared_ptr<Common::MemoryFile> file = Common::CreateMemoryFile();
    file->Write(bodies[next].data(), static_cast<std::uint32_t>(bodies[next].size()));
    file->Rewind();
    ++next;
    struct Chunk final : i_file {
      std::shared_ptr<Common::MemoryFile> file;
      void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override { file->Read(buffer, count, read); }
    };
    auto chunk = std::make_unique<Chunk>();
    chunk->file = file;
    return chunk;
  }
  std::vector<std::string> bodies;
  std::size_t next = 0;
  std::uint32_t end_code = 0;
};

TEST(BackupChunks, DefaultBlocksAndTheEndOfASequence) {
  MemoryChunk chunk;
  std::unique_ptr<raw_data> block = chunk.Create(16);
  ASSERT_TRUE(block);
  EXPECT_NE(block->data, nullptr);
  EXPECT_EQ(block->size, 16u);
  EXPECT_EQ(block->capacity, 16u);
  EXPECT_EQ(block->offset, 0u);

  struct Case {
    std::uint32_t end_code;
    std::uint32_t failure;
  } const cases[] = {{0, 0}, {Common::kEndOfFileErrorCode, 0}, {0x40017, 0x40017}};
  for (const Case& c : cases) {
    MemoryChunks reader;
    reader.bodies = {"one", "two"};
    reader.end_code = c.end_code;
    std::uint8_t type = 0;
    int chunks = 0;
    while (reader.NextChunk(type)) ++chunks;
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(Error::GetCode(reader.TakeSequenceError()), c.failure);
    EXPECT_FALSE(reader.HasError());
  }
}

// ---- BackupContext

TEST(BackupContext, ProgressInHalvesAndCancellation) {
  Callback callback;
  BackupContext context(&callback, L"C:\\data\\a.txt", true);
  EXPECT_TRUE(context.AddProgress(10));
  EXPECT_TRUE(context.AddProgressInHalves(5));
  EXPECT_EQ(callback.reports, (std::vector<std::uint64_t>{10, 12}));
  EXPECT_EQ(context.Total(), 15u);

  callback.cancel_from = callback.polls + 1;
  EXPECT_FALSE(context.AddProgress(7));
  EXPECT_FALSE(context.AddProgressInHalves(7));
  EXPECT_EQ(context.Total(), 15u);
  EXPECT_EQ(callback.reports.size(), 2u);

  BackupContext alone(nullptr, L"C:\\data\\a.txt", false);
  EXPECT_TRUE(alone.AddProgress(10));
  EXPECT_TRUE(alone.AddProgressInHalves(5));
  EXPECT_EQ(alone.Total(), 3u);
}

TEST(BackupContext, WrapErrorRecordsPathHintsAndCause) {
  struct Case {
    bool is_backup;
    std::uint32_t hints;
    std::uint32_t code;
  } const cases[] = {{true, kStreamStepHints, kBackupErrorCode}, {false, kEncryptedStepHints, kRestoreErrorCode}};
  for (const Case& c : cases) {
    wchar_t path[] = L"C:\\data\\a.txt";
    BackupContext context(nullptr, path, c.is_backup);
    const Error cause = Common::MakeError(COMMON_ERROR_SITE, 0x40001);
    const Common::ErrorLocation site = COMMON_ERROR_SITE;
    const Error error = context.WrapError(site, cause, c.hints);
    path[0] = L'D';  // the record holds its own copy
    EXPECT_EQ(Error::GetInner(ExpectBackupError(error, c.code, L"C:\\data\\a.txt", c.hints)).Record(), nullptr);
    EXPECT_EQ(Error::GetInner(error).Record(), cause.Record());
    EXPECT_STREQ(Head(error)->kind->GetFieldNames(Head(error)), "Path,Hints,$module");
    EXPECT_TRUE(Error::ToString(error).empty());
    EXPECT_EQ(Head(error)->location.line, site.line);
    EXPECT_STREQ(Head(error)->location.file, "core/tests/winnt_backup_test");

    // The fields cross the binary form.
    std::size_t size = 0;
    std::unique_ptr<unsigned char[]> block(Common::SerializeError(error, size));
    const Error copy = Common::DeserializeError(block.get(), size);
    ExpectBackupError(copy, c.code, L"C:\\data\\a.txt", c.hints);
    EXPECT_EQ(Error::GetCode(Error::GetInner(copy)), 0x40001u);
  }
}

// ---- Privileges

// Enabled (1), disabled (0) or absent (-1) in the token.
int PrivilegeState(HANDLE token, const wchar_t* name) {
  LUID luid{};
  if (!LookupPrivilegeValueW(nullptr, name, &luid)) return -2;
  DWORD size = 0;
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::vector<unsigned char> block(size);
  if (!GetTokenInformation(token, TokenPrivileges, block.data(), size, &size)) return -3;
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(block.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
    if (entry.Luid.LowPart == luid.LowPart && entry.Luid.HighPart == luid.HighPart) {
      return (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0 ? 1 : 0;
    }
  }
  return -1;
}

int ProcessPrivilege(const wchar_t* name) {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  const int state = PrivilegeState(token, name);
  CloseHandle(token);
  return state;
}

void DisableProcessPrivilege(const wchar_t* name) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES privileges = {1, {{{0, 0}, 0}}};
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid));
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  CloseHandle(token);
}

// Impersonates a copy of the process token that lacks the privilege.
void ImpersonateWithout(const wchar_t* name) {
  HANDLE process = nullptr, restricted = nullptr, copy = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &process));
  LUID_AND_ATTRIBUTES removed = {{0, 0}, 0};
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, name, &removed.Luid));
  ASSERT_TRUE(CreateRestrictedToken(process, 0, 0, nullptr, 1, &removed, 0, nullptr, &restricted));
  ASSERT_TRUE(DuplicateTokenEx(restricted, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenImpersonation,
                               &copy));
  ASSERT_TRUE(SetThreadToken(nullptr, copy));
  CloseHandle(copy);
  CloseHandle(restricted);
  CloseHandle(process);
}

std::wstring PrivilegeName(LUID luid) {
  wchar_t name[64] = {};
  DWORD length = 64;
  EXPECT_TRUE(LookupPrivilegeNameW(nullptr, &luid, name, &length));
  return name;
}

TEST(Privileges, EnabledInTheThreadTokenElseInTheProcessToken) {
  const LUID mark = MarkPrivilege();
  const std::wstring name = PrivilegeName(mark);
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  EXPECT_EQ(Error::GetCode(EnablePrivilege(name.c_str())), 0u);
  EXPECT_EQ(Identity(mark), 1);
  EXPECT_EQ(ProcessPrivilege(name.c_str()), 0);
  RevertToSelf();

  EXPECT_EQ(Error::GetCode(EnablePrivilege(name.c_str())), 0u);
  EXPECT_EQ(ProcessPrivilege(name.c_str()), 1);
  DisableProcessPrivilege(name.c_str());
}

TEST(Privileges, FailuresAreNamedAfterTheWindowsCall) {
  ExpectWindowsCallError(EnablePrivilege(L"SeNoSuchPrivilege"), kFileAccessDeniedErrorCode, "LookupPrivilegeValue",
                         ERROR_NO_SUCH_PRIVILEGE);
  ImpersonateWithout(L"SeRestorePrivilege");
  ExpectWindowsCallError(EnableRestorePrivilege(), kFileAccessDeniedErrorCode, "AdjustTokenPrivileges",
                         ERROR_NOT_ALL_ASSIGNED);
  RevertToSelf();
}

TEST(Privileges, BackupPrivilegeIsEnabledOncePerProcess) {
  ASSERT_NE(ProcessPrivilege(L"SeBackupPrivilege"), -1);
  DisableProcessPrivilege(L"SeBackupPrivilege");
  EXPECT_EQ(Error::GetCode(EnableBackupPrivilege()), 0u);
  EXPECT_EQ(ProcessPrivilege(L"SeBackupPrivilege"), 1);
  DisableProcessPrivilege(L"SeBackupPrivilege");
  EXPECT_EQ(Error::GetCode(EnableBackupPrivilege()), 0u);
  EXPECT_EQ(ProcessPrivilege(L"SeBackupPrivilege"), 0) << "the second call does nothing";
}

TEST(BackupContext, QuestionsAboutSecurityAndAlternateStreams) {
  const wchar_t* path = L"C:\\data\\a.txt";
  ASSERT_NE(ProcessPrivilege(L"SeRestorePrivilege"), -1);
  DisableProcessPrivilege(L"SeRestorePrivilege");
  BackupContext alone(nullptr, path, false);
  EXPECT_EQ(alone.AskForSecurityWriting(Common::MakeError(COMMON_ERROR_SITE, 0x40014)), BackupDecision::Ignore);
  EXPECT_EQ(ProcessPrivilege(L"SeRestorePrivilege"), 0) << "no privilege touched";
  EXPECT_EQ(alone.ProcessAlternateStreamError(), BackupDecision::Ignore);

  Callback callback;
  BackupContext context(&callback, path, false);
  const Error open_error = Common::MakeError(COMMON_ERROR_SITE, 0x40014);
  EXPECT_EQ(context.AskForSecurityWriting(open_error), BackupDecision::Retry);
  ImpersonateWithout(L"SeRestorePrivilege");
  callback.answer = BackupDecision::Cancel;
  EXPECT_EQ(context.AskForSecurityWriting(open_error), BackupDecision::Cancel);
  RevertToSelf();
  callback.answer = BackupDecision::Ignore;
  EXPECT_EQ(context.ProcessAlternateStreamError(), BackupDecision::Ignore);

  ASSERT_EQ(callback.asked.size(), 3u);
  EXPECT_EQ(callback.asked_paths, std::vector<std::wstring>(3, path));
  EXPECT_EQ(Error::GetCode(callback.asked[0]), kSecurityWriteErrorCode);
  EXPECT_EQ(Error::ToString(callback.asked[0]), Common::GetMessageText(Common::Msg::SecurityWriteFailed));
  EXPECT_EQ(Error::GetInner(callback.asked[0]).Record(), open_error.Record());
  EXPECT_EQ(Error::GetCode(callback.asked[1]), kSecurityWriteErrorCode);
  ExpectWindowsCallError(Error::GetInner(callback.asked[1]), kFileAccessDeniedErrorCode, "AdjustTokenPrivileges",
                         ERROR_NOT_ALL_ASSIGNED);
  EXPECT_EQ(Error::GetCode(callback.asked[2]), kAlternateStreamErrorCode);
  EXPECT_EQ(Error::ToString(callback.asked[2]), Common::GetMessageText(Common::Msg::AlternateStreamNotSupported));
  EXPECT_EQ(Error::GetInner(callback.asked[2]).Record(), nullptr);
  DisableProcessPrivilege(L"SeRestorePrivilege");
  DisableProcessPrivilege(L"SeSecurityPrivilege");
}

// ---- FileHandle

class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"winnt_backup_test_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempFolder() {
    for (const wchar_t* name : {L"file.txt", L"kept.txt"}) DeleteFileW((path_ + L"\\" + name).c_str());
    RemoveDirectoryW((path_ + L"\\sub").c_str());
    RemoveDirectoryW(path_.c_str());
  }
  std::wstring Path(const wchar_t* name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(FileHandle, OpenFailuresNameCreateFileAndThePath) {
  TempFolder folder;
  const std::wstring missing = folder.Path(L"missing.txt"), existing = folder.Path(L"file.txt");
  CloseHandle(CreateFileW(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  // A pipe of one instance that is taken: busy.
  const std::wstring pipe = L"\\\\.\\pipe\\winnt_backup_test_" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 64, 64, 0, nullptr);
  HANDLE client = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  struct Case {
    const std::wstring& path;
    DWORD disposition;
    std::uint32_t code;
    DWORD windows_error;
  } const cases[] = {
      {missing, OPEN_EXISTING, kFileNotFoundErrorCode, ERROR_FILE_NOT_FOUND},  // a mapped error
      {pipe, OPEN_EXISTING, kFileOpenErrorCode, ERROR_PIPE_BUSY},
      {existing, CREATE_NEW, kFileCreateErrorCode, ERROR_FILE_EXISTS},
  };
  for (const Case& c : cases) {
    FileHandle file(c.path.c_str(), GENERIC_READ | GENERIC_WRITE, c.disposition, FILE_ATTRIBUTE_NORMAL, 0, {});
    EXPECT_FALSE(file.IsOpen());
    const Error error = file.TakeError();
    ExpectWindowsCallError(error, c.code, "CreateFileW", c.windows_error);
    EXPECT_EQ(WideField(error, "path"), c.path);
  }
  CloseHandle(client);
  CloseHandle(server);
}

TEST(FileHandle, DeleteOnCloseRemovesTheFileOrTheEmptyDirectory) {
  TempFolder folder;
  const std::wstring file_path = folder.Path(L"file.txt"), dir_path = folder.Path(L"sub");
  const LogonToken token(ProcessTokenCopy(), CloseHandle);
  {
    FileHandle file(file_path.c_str(), GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0, token);
    ASSERT_TRUE(file.IsOpen());
    file.DeleteOnClose = true;
    file.Close();
    EXPECT_FALSE(Exists(file_path));
    EXPECT_TRUE(file.DeleteOnClose);
    EXPECT_FALSE(file.HasError());
  }
  ASSERT_TRUE(CreateDirectoryW(dir_path.c_str(), nullptr));
  {
    FileHandle dir(dir_path.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, {});
    ASSERT_TRUE(dir.IsOpen());
    dir.DeleteOnClose = true;
  }
  EXPECT_FALSE(Exists(dir_path));
}

TEST(FileHandle, NoPathOrAFailedImpersonationDeletesNothing) {
  TempFolder folder;
  const std::wstring kept = folder.Path(L"kept.txt");
  {
    FileHandle file(kept.c_str(), GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0, {});
    ASSERT_TRUE(file.IsOpen());
    EXPECT_FALSE(file.init(nullptr, GENERIC_READ, OPEN_EXISTING, 0, 0));
    EXPECT_FALSE(file.IsOpen());
    file.DeleteOnClose = true;
  }
  EXPECT_TRUE(Exists(kept));

  const LUID mark = MarkPrivilege();
  ImpersonateMarked(mark);
  {
    const LogonToken not_a_token(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle);
    FileHandle file(not_a_token);
    EXPECT_FALSE(file.init(kept.c_str(), GENERIC_READ, OPEN_EXISTING, 0, FILE_SHARE_READ));
    EXPECT_EQ(Error::GetCode(file.TakeError()), kFileAccessDeniedErrorCode);
    EXPECT_EQ(Identity(mark), 1);
    file.DeleteOnClose = true;
    file.Close();
    EXPECT_EQ(Error::GetCode(file.TakeError()), kFileAccessDeniedErrorCode);
    EXPECT_EQ(Identity(mark), 1);
  }
  RevertToSelf();
  EXPECT_TRUE(Exists(kept));
}

// ---- NTBackupStream over a scripted backup-read function

using backup_test::StreamRecord;

struct BackupReadScript {
  std::string stream;
  std::vector<DWORD> blocks;  // the most each call delivers, in order; then what is asked
  std::size_t position = 0;
  std::size_t calls = 0;
  bool sets_context = true;
  std::size_t fail_call = ~std::size_t{0};  // this call delivers fail_delivered bytes and fails
  DWORD fail_error = 0;
  DWORD fail_delivered = 0;
  HANDLE file = nullptr;
  BOOL process_security = FALSE;
  bool impersonating = false;
  // The abort
  int aborts = 0;
  HANDLE abort_file = INVALID_HANDLE_VALUE;
  void* abort_context = nullptr;
  bool abort_fails = false;
  // The seek
  DWORD seek_low = 0, seek_high = 0, moved_low = 0, moved_high = 0, seek_error = 0;
  void* seek_context = nullptr;
} script;

BOOL WINAPI ScriptedBackupRead(HANDLE file, LPBYTE buffer, DWORD count, LPDWORD read, BOOL abort,
                               BOOL process_security, LPVOID* context) {
  if (abort) {
    ++script.aborts;
    script.abort_file = file;
    script.abort_context = *context;
    if (script.abort_fails) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    *context = nullptr;
    return TRUE;
  }
  script.file = file;
  script.process_security = process_security;
  HANDLE token = nullptr;
  script.impersonating = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
  if (token != nullptr) CloseHandle(token);
  const std::size_t call = script.calls++;
  DWORD n = std::min<DWORD>(count, static_cast<DWORD>(script.stream.size() - script.position));
  if (call < script.blocks.size()) n = std::min(n, script.blocks[call]);
  if (call == script.fail_call) n = std::min(n, script.fail_delivered);
  std::memcpy(buffer, script.stream.data() + script.position, n);
  script.position += n;
  *read = n;
  if (script.sets_context) *context = &script;
  if (call == script.fail_call) {
    SetLastError(script.fail_error);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI ScriptedBackupSeek(HANDLE, DWORD low, DWORD high, LPDWORD low_moved, LPDWORD high_moved,
                               LPVOID* context) {
  script.seek_low = low;
  script.seek_high = high;
  script.seek_context = *context;
  *low_moved = script.moved_low;
  *high_moved = script.moved_high;
  if (script.seek_error != 0) {
    SetLastError(script.seek_error);
    return FALSE;
  }
  return TRUE;
}

struct ScriptedBackup : Scope {
  ScriptedBackup() {
    script = BackupReadScript{};
    script.stream = StreamRecord(1, L"", "file contents") + StreamRecord(4, L":s:$DATA", "xyz");
    Common::detail::g_file_calls.backup_read = ScriptedBackupRead;
    Common::detail::g_file_calls.backup_seek = ScriptedBackupSeek;
  }
};

const HANDLE kFile = reinterpret_cast<HANDLE>(0x1234);
const wchar_t kPath[] = L"C:\\data\\a.txt";

TEST(NTBackupStream, DeliversTheBlocksUnderTheToken) {
  ScriptedBackup fake;
  script.blocks = {20, 5, 1, 30};
  BackupContext context(nullptr, kPath, true);
  {
    NTBackupStream stream(kFile, true, context, LogonToken(ProcessTokenCopy(), CloseHandle));
    std::string read_back;
    std::vector<std::uint32_t> counts;
    for (;;) {
      char buffer[64];
      std::uint32_t read = 0;
      stream.Read(buffer, sizeof buffer, read);
      ASSERT_FALSE(stream.HasError());
      if (read == 0) break;
      counts.push_back(read);
      read_back.append(buffer, read);
    }
    EXPECT_EQ(read_back, script.stream);
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{20, 5, 1, 30, static_cast<std::uint32_t>(script.stream.size() - 56)}));
    EXPECT_EQ(stream.BytesRead(), script.stream.size());
    EXPECT_EQ(script.file, kFile);
    EXPECT_EQ(script.process_security, TRUE);
    EXPECT_TRUE(script.impersonating);
  }
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) << "restored after each read";
}

TEST(NTBackupStream, FailuresOfTheBackupRead) {
  struct Case {
    DWORD windows_error;
    DWORD delivered;
    bool started;              // an earlier read set the read context
    std::uint32_t cause_code;  // 0: no failure
  } const cases[] = {
      {ERROR_NOT_SUPPORTED, 7, false, 0},  // the end, after some bytes
      {ERROR_NOT_SUPPORTED, 0, true, 0},   // the end of a started read
      {ERROR_NOT_SUPPORTED, 0, false, Common::kNotSupportedErrorCode},
      {ERROR_ACCESS_DENIED, 3, true, kFileAccessDeniedErrorCode},
      {ERROR_IO_DEVICE, 0, true, Common::kSystemErrorCode},
  };
  for (const Case& c : cases) {
    ScriptedBackup fake;
    script.blocks = {10};
    script.sets_context = c.started;
    script.fail_call = c.started ? 1 : 0;
    script.fail_error = c.windows_error;
    script.fail_delivered = c.delivered;
    BackupContext context(nullptr, kPath, true);
    NTBackupStream stream(kFile, false, context, {});
    char buffer[64];
    std::uint32_t read = 0;
    if (c.started) stream.Read(buffer, sizeof buffer, read);
    std::uint32_t more = 99;
    stream.Read(buffer, sizeof buffer, more);
    EXPECT_EQ(more, c.delivered);
    EXPECT_EQ(stream.BytesRead(), read + c.delivered);
    const Error error = stream.TakeError();
    if (c.cause_code == 0) {
      EXPECT_EQ(Error::GetCode(error), 0u) << c.windows_error;
      continue;
    }
    const Error cause = ExpectBackupError(error, kBackupErrorCode, kPath, kStreamStepHints);
    EXPECT_EQ(Error::GetCode(cause), c.cause_code);
    if (c.cause_code == Common::kSystemErrorCode) {
      EXPECT_EQ(SystemValue(cause), 0x80070000u | c.windows_error);
    } else {
      ExpectWindowsCallError(cause, c.cause_code, "BackupRead", c.windows_error);
    }
    // Nothing more is read while the failure is held.
    stream.AssignError(error);
    const std::size_t calls = script.calls;
    stream.Read(buffer, sizeof buffer, more);
    EXPECT_EQ(more, 0u);
    EXPECT_EQ(script.calls, calls);
  }
}

TEST(NTBackupStream, ExactReadAndUnsupportedOperations) {
  ScriptedBackup fake;
  script.blocks = {7};
  BackupContext context(nullptr, kPath, true);
  NTBackupStream stream(kFile, false, context, {});
  char buffer[64];
  stream.i_file::Read(buffer, 20);
  EXPECT_EQ(Error::GetCode(stream.TakeError()), Common::kEndOfFileErrorCode);

  stream.Rewind();
  EXPECT_EQ(Error::GetCode(stream.TakeError()), Common::kNotSupportedErrorCode);
  EXPECT_EQ(stream.Size(), 0u);
  EXPECT_EQ(Error::GetCode(stream.TakeError()), Common::kNotSupportedErrorCode);
  EXPECT_EQ(stream.Seek(3), 7);
  EXPECT_EQ(Error::GetCode(stream.TakeError()), Common::kNotSupportedErrorCode);
  EXPECT_EQ(stream.SeekEnd(0), 7);
  EXPECT_EQ(Error::GetCode(stream.TakeError()), Common::kNotSupportedErrorCode);
  EXPECT_EQ(stream.SeekRel(-1), 7);
  EXPECT_EQ(Error::GetCode(stream.TakeError()), Common::kNotSupportedErrorCode);
}

TEST(NTBackupStream, SeekRelMovesThroughTheBackupSeek) {
  ScriptedBackup fake;
  script.blocks = {7};
  BackupContext context(nullptr, kPath, false);
  NTBackupStream stream(kFile, false, context, {});
  char buffer[64];
  std::uint32_t read = 0;
  stream.Read(buffer, sizeof buffer, read);
  EXPECT_EQ(stream.SeekRel(0), 7);
  EXPECT_EQ(script.seek_context, nullptr) << "no call for 0";

  script.moved_low = 5;
  script.moved_high = 1;
  EXPECT_EQ(stream.SeekRel(0x100000005), 0x10000000C);
  EXPECT_EQ(script.seek_low, 5u);
  EXPECT_EQ(script.seek_high, 1u);
  EXPECT_EQ(script.seek_context, &script);
  EXPECT_FALSE(stream.HasError());

  script.moved_low = 2;
  script.moved_high = 0;
  script.seek_error = ERROR_ACCESS_DENIED;
  EXPECT_EQ(stream.SeekRel(10), 0x10000000E);
  const Error cause = ExpectBackupError(stream.TakeError(), kRestoreErrorCode, kPath, kStreamStepHints);
  ExpectWindowsCallError(cause, kFileAccessDeniedErrorCode, "BackupSeek", ERROR_ACCESS_DENIED);
}

std::vector<std::string> assertions;
void CaptureAssertion(int, std::uint32_t, std::uint32_t, const char* text) {
  if (std::string(text).rfind("Assertion failed", 0) == 0) assertions.push_back(text);
}

TEST(NTBackupStream, DestructionAbortsAStartedRead) {
  ScriptedBackup fake;
  const Common::AssertEventHandler before = Common::SetAssertEventHandler(CaptureAssertion);
  assertions.clear();
  BackupContext context(nullptr, kPath, true);
  { NTBackupStream never_read(kFile, true, context, {}); }
  EXPECT_EQ(script.aborts, 0);

  for (const bool fails : {false, true}) {
    script.abort_fails = fails;
    {
      NTBackupStream stream(kFile, true, context, {});
      char buffer[8];
      std::uint32_t read = 0;
      stream.Read(buffer, sizeof buffer, read);
    }
    EXPECT_EQ(script.abort_file, nullptr);
    EXPECT_EQ(script.abort_context, &script);
  }
  Common::SetAssertEventHandler(before);
  EXPECT_EQ(script.aborts, 2);
  ASSERT_EQ(assertions.size(), 1u);
  EXPECT_EQ(assertions[0].rfind("Assertion failed: ok,", 0), 0u) << assertions[0];
}

// ---- Raw encrypted files over scripted raw functions

struct RawScript {
  DWORD open_result = ERROR_SUCCESS;
  std::wstring open_path;
  ULONG open_flags = 99;
  int opens = 0, preparing_opens = 0, closes = 0;
  void* closed = nullptr;
  bool impersonating = false;
  std::vector<std::string> blocks;
  DWORD result = ERROR_SUCCESS;  // after the blocks
  std::vector<DWORD> answers;
} raw;

DWORD WINAPI ScriptedOpen(LPCWSTR path, ULONG flags, PVOID* context) {
  ++raw.opens;
  if (path[0] == 0 && flags == 0) ++raw.preparing_opens;
  raw.open_path = path;
  raw.open_flags = flags;
  HANDLE token = nullptr;
  raw.impersonating = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
  if (token != nullptr) CloseHandle(token);
  if (raw.open_result != ERROR_SUCCESS) return raw.open_result;
  *context = &raw;
  return ERROR_SUCCESS;
}

DWORD WINAPI ScriptedRead(PFE_EXPORT_FUNC callback, PVOID callback_context, PVOID context) {
  if (context != &raw) return ERROR_INVALID_PARAMETER;
  for (std::string& block : raw.blocks) {
    const DWORD answer = callback(reinterpret_cast<PBYTE>(block.data()), callback_context,
                                  static_cast<ULONG>(block.size()));
    raw.answers.push_back(answer);
    if (answer != ERROR_SUCCESS) return answer;
  }
  return raw.result;
}

VOID WINAPI ScriptedClose(PVOID context) {
  ++raw.closes;
  raw.closed = context;
}

struct ScriptedRaw : Scope {
  ScriptedRaw() {
    raw = RawScript{};
    Common::detail::g_file_calls.open_encrypted_file_raw = ScriptedOpen;
    Common::detail::g_file_calls.read_encrypted_file_raw = ScriptedRead;
    Common::detail::g_file_calls.close_encrypted_file_raw = ScriptedClose;
  }
};

TEST(RawEncryptedFile, MissingFileIsNamedAfterTheRawOpen) {
  ScriptedRaw fake;
  raw.open_result = ERROR_FILE_NOT_FOUND;
  {
    NTFSEncryptedFile file(kPath, kRawExportFile, {});
    EXPECT_EQ(file.Context(), nullptr);
    const Error error = file.TakeError();
    ExpectWindowsCallError(error, kFileNotFoundErrorCode, "OpenEncryptedFileRawW", ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(WideField(error, "path"), kPath);
  }
  BackupContext context(nullptr, kPath, true);
  MemoryChunk chunk;
  EncryptedFileReader reader{&chunk, &context, false, {}};
  const Error cause = ExpectBackupError(reader.ReadFrom(kPath, false), kBackupErrorCode, kPath, kEncryptedStepHints);
  EXPECT_EQ(Error::GetCode(cause), kFileNotFoundErrorCode);
  EXPECT_EQ(raw.closes, 0);
}

TEST(RawEncryptedFile, ExportFillsTheChunkInOrderWithProgress) {
  for (const bool is_directory : {false, true}) {
    ScriptedRaw fake;
    raw.blocks = {"abc", "", "defgh"};
    Callback callback;
    BackupContext context(&callback, kPath, true);
    MemoryChunk chunk;
    EncryptedFileReader reader{&chunk, &context, false, LogonToken(ProcessTokenCopy(), CloseHandle)};
    EXPECT_EQ(Error::GetCode(reader.ReadFrom(kPath, is_directory)), 0u);
    EXPECT_EQ(raw.open_flags, is_directory ? kRawExportDirectory : kRawExportFile);
    EXPECT_EQ(raw.open_path, kPath);
    EXPECT_TRUE(raw.impersonating);
    EXPECT_EQ(chunk.body, "abcdefgh");
    EXPECT_EQ(chunk.blocks, 3);
    EXPECT_EQ(callback.reports, (std::vector<std::uint64_t>{3, 3, 8}));
    EXPECT_EQ(raw.closes, 1);
    EXPECT_EQ(raw.closed, &raw);
  }
}

TEST(RawEncryptedFile, ExportFailuresInTheirOrder) {
  struct Case {
    int cancel_from;
    int fail_at_block;
    DWORD result;
    std::uint32_t code;  // of the result, or of the wrapped cause
    bool wrapped;
  } const cases[] = {
      {2, 0, ERROR_SUCCESS, kCanceledErrorCode, false},
      {2, 2, ERROR_SUCCESS, Common::kDiskFullErrorCode, true},
      {1 << 30, 0, ERROR_ACCESS_DENIED, kFileAccessDeniedErrorCode, true},
  };
  for (const Case& c : cases) {
    ScriptedRaw fake;
    raw.blocks = {"abc", "def", "ghi"};
    raw.result = c.result;
    Callback callback;
    callback.cancel_from = c.cancel_from;
    BackupContext context(&callback, kPath, true);
    MemoryChunk chunk;
    chunk.fail_at_block = c.fail_at_block;
    EncryptedFileReader reader{&chunk, &context, false, {}};
    const Error error = reader.ReadFrom(kPath, false);
    EXPECT_EQ(raw.closes, 1);
    if (!c.wrapped) {
      EXPECT_EQ(Error::GetCode(error), c.code);
      EXPECT_EQ(Error::ToString(error), Common::GetMessageText(Common::Msg::Canceled));
      EXPECT_TRUE(reader.cancelled);
      EXPECT_EQ(raw.answers, (std::vector<DWORD>{0, kRawCallbackFailed}));
      continue;
    }
    const Error cause = ExpectBackupError(error, kBackupErrorCode, kPath, kEncryptedStepHints);
    EXPECT_EQ(Error::GetCode(cause), c.code);
    if (c.result != ERROR_SUCCESS) {
      ExpectWindowsCallError(cause, c.code, "ReadEncryptedFileRaw", c.result);
      EXPECT_EQ(WideField(cause, "path"), kPath);
    } else {
      EXPECT_TRUE(chunk.HasError()) << "the chunk keeps its failure";
    }
  }
}

struct FailingChunk final : i_file {
  void Read(void*, std::uint32_t, std::uint32_t& read) override {
    read = 0;
    AssignError(Common::MakeError(COMMON_ERROR_SITE, 0x40001));
  }
};

TEST(RawEncryptedFile, ImportCallbackSuppliesTheChunkInHalves) {
  std::shared_ptr<Common::MemoryFile> empty = Common::CreateMemoryFile();
  BackupContext alone(nullptr, kPath, false);
  EncryptedFileWriter from_empty{empty.get(), &alone, false, {}};
  BYTE buffer[4];
  ULONG length = sizeof buffer;
  EXPECT_EQ(ImportEncryptedData(buffer, &from_empty, &length), 0u);
  EXPECT_EQ(length, 0u);

  std::shared_ptr<Common::MemoryFile> body = Common::CreateMemoryFile();
  body->Write("abcdefg", 7);
  body->Rewind();
  Callback callback;
  BackupContext context(&callback, kPath, false);
  EncryptedFileWriter writer{body.get(), &context, false, {}};
  std::string supplied;
  std::vector<ULONG> lengths;
  do {
    length = sizeof buffer;
    ASSERT_EQ(ImportEncryptedData(buffer, &writer, &length), 0u);
    lengths.push_back(length);
    supplied.append(reinterpret_cast<const char*>(buffer), length);
  } while (length != 0);
  EXPECT_EQ(supplied, "abcdefg");
  EXPECT_EQ(lengths, (std::vector<ULONG>{4, 3, 0}));
  EXPECT_EQ(callback.reports, (std::vector<std::uint64_t>{2, 5, 7}));
  EXPECT_EQ(context.Total(), 7u);

  callback.cancel_from = 0;
  body->Rewind();
  length = sizeof buffer;
  EXPECT_EQ(ImportEncryptedData(buffer, &writer, &length), kRawCallbackFailed);
  EXPECT_TRUE(writer.cancelled);

  FailingChunk failing;
  EncryptedFileWriter broken{&failing, &alone, false, {}};
  length = sizeof buffer;
  EXPECT_EQ(ImportEncryptedData(buffer, &broken, &length), kRawCallbackFailed);
}

DWORD WINAPI Prepare(void*) {
  PrepareRawEncryption();
  return 0;
}

TEST(RawEncryptedFile, PreparationRunsOnceAndToleratesTwoFirstCallers) {
  ScriptedRaw fake;
  HANDLE threads[2];
  for (HANDLE& thread : threads) thread = CreateThread(nullptr, 0, Prepare, nullptr, 0, nullptr);
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  for (HANDLE thread : threads) CloseHandle(thread);
  EXPECT_GE(raw.preparing_opens, 1);
  EXPECT_LE(raw.preparing_opens, 2);
  const int opens = raw.opens;
  PrepareRawEncryption();
  EXPECT_EQ(raw.opens, opens);
  EXPECT_EQ(raw.closes, raw.preparing_opens) << "a context it opened is closed";
}

}  // namespace
