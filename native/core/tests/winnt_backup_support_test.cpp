/*
 * Tests the code that turns a file's backup data, times, encrypted content and compression state
 * into chunks and back, mostly against scripted Windows calls. A test creates a scope object that
 * clears one global script and installs functions in Common::detail::g_file_calls; it then fills
 * the script, runs the function under test, and reads back what the script and the in-memory sinks
 * recorded. Because the scripts are globals, their fields must be set after the scope object
 * exists. Errors are compared as lists of codes, the outer error first and its cause last.
 */
#include "file/detail/winnt_backup_support.h"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "backup_test_support.h"
#include "common/error.h"
#include "common/messages.h"
#include "file/detail/file_api.h"
#include "file/windows/win32_file.h"

namespace {

using backup_test::ApiScope;
using backup_test::Codes;
using backup_test::FunctionField;
using backup_test::RecordingConsumer;
using backup_test::StreamRecord;
using backup_test::TempFolder;
using backup_test::WindowsCause;
using Common::Error;

// Typed as std::uint32_t because the loop over {kNone, kBackupPlainEncryptedContent} needs both
// elements to have one type, which a plain 0 would not give.
constexpr std::uint32_t kNone = 0;

// Records every reported total and cancels by counting polls, so a test can stop the work at an
// exact point without threads or timing.
struct Callback final : file_backup_callback {
  void SetProgress(std::uint64_t total) override { reports.push_back(total); }
  // The count goes up before the comparison, so polls are numbered from 1: with cancel_from = 1
  // the first poll already cancels, and with 2 the first passes and the second cancels. Once
  // reached, later polls cancel too.
  bool IsCancelled() override { return ++polls >= cancel_from; }
  BackupDecision Ask(const Error&, const wchar_t*) override { return BackupDecision::Cancel; }
  std::vector<std::uint64_t> reports;
  int polls = 0;
  int cancel_from = 1 << 30;  // the poll from which on the work is cancelled
};

// The caller's chunk sink: every chunk's type and body, and whether it was ended.
struct ChunkWriter final : file_backup_writer {
  struct Chunk {
    std::uint8_t type;
    std::string body;
    bool ended = false;
  };
  // Refers to its chunk by index and not by reference, since a later push_back may move the
  // elements of the vector. The writer must outlive its streams, because the destructor still
  // writes to it.
  struct Stream final : file_backup_stream {
    Stream(ChunkWriter& writer, std::size_t index) : writer(writer), index(index) {}
    ~Stream() override { writer.chunks[index].ended = true; }
    // Takes ownership of the block and copies its bytes, so the block is freed on return. Only the
    // size bytes from offset on belong to the body.
    void Write(std::unique_ptr<raw_data> block) override {
      if (writer.fail_writes) {
        // Write returns nothing, so the failure is left on the stream as its error, and the body
        // stays as it was.
        AssignError(Common::MakeError(COMMON_ERROR_SITE, Common::kDiskFullErrorCode));
        return;
      }
      writer.chunks[index].body.append(reinterpret_cast<const char*>(block->data + block->offset),
                                       block->size);
    }
    ChunkWriter& writer;
    std::size_t index;
  };
  // A refusal returns null with the error set on the writer and records no chunk, so chunks holds
  // just those that were really started.
  std::unique_ptr<file_backup_stream> CreateChunk(std::uint8_t type) override {
    if (refuses) {
      AssignError(Common::MakeError(COMMON_ERROR_SITE, 0x40017));
      return nullptr;
    }
    chunks.push_back({type, {}});
    return std::make_unique<Stream>(*this, chunks.size() - 1);
  }
  std::vector<Chunk> chunks;
  bool refuses = false;
  bool fail_writes = false;
};

// Builds test data in which neighbouring bytes differ: seed 'a' gives 97, 110, 123 and so on,
// wrapping at 256. Two seeds less than 256 apart give strings of one length that differ at every
// position.
std::string Bytes(std::size_t count, char seed) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(seed + i * 13);
  return bytes;
}

// ---- A scripted backup-read function: one stream with security, one without

struct ReadScript {
  std::string with_security, without_security;
  std::size_t position = 0;
  std::vector<DWORD> caps;  // the most each call delivers, in order
  // Counts reads over the whole script and is not reset when a new read starts, so fail_call can
  // aim at a read of a second pass. Release calls are not counted.
  std::size_t calls = 0;
  // Numbered from 0; the default is a number no test reaches, so nothing fails.
  std::size_t fail_call = ~std::size_t{0};  // delivers at most fail_delivered bytes, then fails
  DWORD fail_error = 0;
  DWORD fail_delivered = 0;
  bool abort_fails = false;
  int aborts = 0;
  std::vector<bool> reads_started;  // the process-security flag of each
} reads;

// Stands in for BackupRead and keeps its protocol: a null context starts a read, further calls
// continue it, and a call with abort set releases it. The data is chosen by the security flag.
BOOL WINAPI ScriptedBackupRead(HANDLE, LPBYTE buffer, DWORD count, LPDWORD read, BOOL abort, BOOL security,
                               LPVOID* context) {
  // Handled first, so a release neither delivers data nor uses up a call number. The context is
  // cleared even when the release is scripted to fail.
  if (abort) {
    ++reads.aborts;
    *context = nullptr;
    SetLastError(reads.abort_fails ? ERROR_INVALID_HANDLE : ERROR_SUCCESS);
    return !reads.abort_fails;
  }
  // The address stored in the context is only a non-null mark that the read has started. A second
  // pass comes with a null context again and so starts from the first byte.
  if (*context == nullptr) {
    *context = &reads;
    reads.position = 0;
    reads.reads_started.push_back(security != FALSE);
  }
  const std::string& data = security ? reads.with_security : reads.without_security;
  const std::size_t call = reads.calls++;
  // The smallest limit wins: the buffer, the data left, and then the scripted ones. At the end of
  // the data this gives 0 bytes with success, which is how BackupRead reports the end.
  DWORD n = static_cast<DWORD>(std::min<std::size_t>(count, data.size() - reads.position));
  if (call < reads.caps.size()) n = std::min(n, reads.caps[call]);
  if (call == reads.fail_call) n = std::min(n, reads.fail_delivered);
  std::memcpy(buffer, data.data() + reads.position, n);
  reads.position += n;
  *read = n;
  // Set on both paths, so that a failing call can also leave ERROR_SUCCESS behind, as the case "no
  // error and nothing read" needs.
  SetLastError(call == reads.fail_call ? reads.fail_error : ERROR_SUCCESS);
  return call != reads.fail_call;
}

// The constructor empties the script, so create this first and fill in reads afterwards; the other
// order would lose the settings.
struct ScriptedReads : ApiScope {
  ScriptedReads() {
    reads = ReadScript{};
    Common::detail::g_file_calls.backup_read = ScriptedBackupRead;
  }
};

// A made-up handle; the scripted read ignores it, so it must not reach a real Windows call.
const HANDLE kFile = reinterpret_cast<HANDLE>(0x1234);
const wchar_t kPath[] = L"C:\\data\\a.txt";

// Data goes to the writer in pieces of up to 65536 bytes, and a piece shorter than that ends the
// read: 65636 bytes give 65536 and 100, while exactly 65536 give a further piece of 0.
// ERROR_NOT_SUPPORTED counts as the end once something was read, and the 10 bytes delivered with
// it are kept. With access denied, the 5 bytes delivered by the failing call are dropped.
TEST(DoBackupRead, PiecesEndsAndFailures) {
  struct Case {
    const char* name;
    std::size_t size;
    // ~0u is far above the number of calls a case makes, so it means that no read fails.
    std::size_t fail_call;
    DWORD fail_error;
    DWORD fail_delivered;
    bool abort_fails;
    bool writer_fails;
    std::vector<std::uint64_t> pieces;
    std::vector<std::uint32_t> codes;
  } const cases[] = {
      {"a piece and a rest", 65636, ~0u, 0, 0, false, false, {65536, 100}, {}},
      {"one full piece", 65536, ~0u, 0, 0, false, false, {65536, 0}, {}},
      {"nothing", 0, ~0u, 0, 0, false, false, {0}, {}},
      {"no error and nothing read", 10, 0, ERROR_SUCCESS, 0, false, false, {}, {}},
      {"not supported after a full piece", 65536, 1, ERROR_NOT_SUPPORTED, 0, false, false, {65536}, {}},
      {"not supported with bytes", 65636, 1, ERROR_NOT_SUPPORTED, 10, false, false, {65536, 10}, {}},
      {"not supported at once",
       10,
       0,
       ERROR_NOT_SUPPORTED,
       0,
       false,
       false,
       {},
       {kBackupErrorCode, Common::kNotSupportedErrorCode, Common::kSystemErrorCode}},
      {"access denied",
       65636,
       1,
       ERROR_ACCESS_DENIED,
       5,
       false,
       false,
       {65536},
       {kBackupErrorCode, kFileAccessDeniedErrorCode, Common::kSystemErrorCode}},
      {"the release fails", 10, ~0u, 0, 0, true, false, {10}, {kBackupErrorCode, Common::kSystemErrorCode}},
      {"the writer fails", 10, ~0u, 0, 0, false, true, {}, {kBackupErrorCode, Common::kDiskFullErrorCode}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReads fake;
    reads.with_security = Bytes(c.size, 'a');
    reads.fail_call = c.fail_call;
    reads.fail_error = c.fail_error;
    reads.fail_delivered = c.fail_delivered;
    reads.abort_fails = c.abort_fails;
    Callback callback;
    BackupContext context(&callback, kPath, true);
    RecordingConsumer writer;
    // Writes are numbered from 1 here, and 0 means that none fails.
    writer.fail_at_write = c.writer_fails ? 1 : 0;
    const Error error = DoBackupRead(kFile, writer, context, true);
    EXPECT_EQ(Codes(error), c.codes);
    EXPECT_EQ(writer.sizes, c.pieces);
    EXPECT_EQ(reads.aborts, 1) << "the started read is released";
    if (!c.codes.empty() && c.codes.back() == Common::kSystemErrorCode) {
      // When the release fails, any function name is accepted, so the name is pinned down only for
      // failures of the read itself.
      EXPECT_EQ(FunctionField(Error::GetInner(error)) == "BackupRead" || c.abort_fails, true);
    }
    if (c.codes.empty()) {
      // Only a prefix is compared, because a read may end early without an error: "not supported
      // with bytes" delivers 65546 of 65636 bytes.
      EXPECT_EQ(writer.body, reads.with_security.substr(0, writer.body.size()));
      EXPECT_EQ(context.Total(), writer.body.size());
    }
  }
}

// The second poll cancels after one piece of 65536 of the 200000 bytes has been written. The error
// is the bare cancellation, not wrapped in kBackupErrorCode, and the read is still released. The
// data with security is left empty, so passing the wrong flag would show up in the sizes.
TEST(DoBackupRead, CancellationAndTheSecurityFlag) {
  ScriptedReads fake;
  reads.without_security = Bytes(200000, 'b');
  Callback callback;
  callback.cancel_from = 2;
  BackupContext context(&callback, kPath, true);
  RecordingConsumer writer;
  const Error error = DoBackupRead(kFile, writer, context, false);
  EXPECT_EQ(Codes(error), std::vector<std::uint32_t>{kCanceledErrorCode});
  EXPECT_EQ(Error::ToString(error), Common::GetMessageText(Common::Msg::Canceled));
  EXPECT_EQ(writer.sizes, std::vector<std::uint64_t>{65536});
  EXPECT_EQ(reads.reads_started, std::vector<bool>{false});
  EXPECT_EQ(reads.aborts, 1);
}

// ---- The comparison with a file on disk (the file is real, its backup-read data scripted)

const std::string kSecurity = StreamRecord(BACKUP_SECURITY_DATA, L"", Bytes(60, 's'));
// As long as kSecurity but different in every body byte, so a mismatch comes from the content and
// not from the length.
const std::string kOtherSecurity = StreamRecord(BACKUP_SECURITY_DATA, L"", Bytes(60, 't'));
const std::string kSmallData = StreamRecord(BACKUP_DATA, L"", "file contents");
// Spans three blocks of 65536 bytes, whereas kSmallData fits in the first; the comparison treats a
// difference in the first block unlike a later one.
const std::string kBigData = StreamRecord(BACKUP_DATA, L"", Bytes(150000, 'd'));
const std::string kAlternate = StreamRecord(BACKUP_ALTERNATE_DATA, L":s:$DATA", "xyz");

// Works on its own copy and flips the lowest bit of one byte, so the length stays the same. The
// position must lie inside the string.
std::string ChangedAt(std::string bytes, std::size_t at) {
  bytes[at] ^= 1;
  return bytes;
}

// The first pass reads the file with security. If the first block differs, a second pass without
// security starts, since the stream may have been made without it; a difference after that block
// is final. So the change at 70000, in the second block, is settled in one pass, while other
// security takes two and still fails.
TEST(CompareWithBackupStreams, AnswersWhetherTheFileHoldsTheStream) {
  struct Case {
    const char* name;
    std::string file;  // its backup-read data without security; with it, the security record comes first
    std::string stream;
    bool equal;
    // Number of backup reads started, which tells an answer found in the first pass from one that
    // needed the second.
    std::size_t passes;
  } const cases[] = {
      {"identical", kBigData, kSecurity + kBigData, true, 1},
      {"identical, small", kSmallData, kSecurity + kSmallData, true, 1},
      {"a stream without security", kBigData, kBigData, true, 2},
      {"a small stream without security", kSmallData, kSmallData, true, 2},
      {"other security", kBigData, kOtherSecurity + kBigData, false, 2},
      {"a first-block difference in the data", kBigData, ChangedAt(kBigData, 100), false, 2},
      {"a difference after the first block", kBigData, ChangedAt(kSecurity + kBigData, 70000), false, 1},
      {"a stream with more", kBigData, kSecurity + kBigData + kAlternate, false, 1},
      {"a stream without security, with more", kSmallData, kSmallData + kAlternate, false, 2},
      {"a shorter stream", kBigData, (kSecurity + kBigData).substr(0, 100000), false, 1},
  };
  TempFolder folder(L"compare_test_");
  // The file has to exist so that it can be opened, but its text is not what gets compared: the
  // compared bytes come from the script.
  const std::wstring path = folder.File(L"file.txt", "on disk");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReads fake;
    reads.with_security = kSecurity + c.file;
    reads.without_security = c.file;
    std::shared_ptr<Common::MemoryFile> stream = Common::CreateMemoryFile();
    stream->Write(c.stream.data(), static_cast<std::uint32_t>(c.stream.size()));
    stream->Rewind();
    EXPECT_EQ(CompareWithBackupStreams(*stream, path.c_str(), {}), c.equal);
    EXPECT_EQ(reads.reads_started.size(), c.passes);
    if (c.passes == 2) {
      EXPECT_EQ(reads.reads_started, (std::vector<bool>{true, false}));
    }
    EXPECT_EQ(reads.aborts, static_cast<int>(c.passes));
  }
}

TEST(CompareWithBackupStreams, FailuresAnswerFalse) {
  TempFolder folder(L"compare_test_");
  const std::wstring path = folder.File(L"file.txt", "on disk");
  // Call numbers run on across passes, so 0 fails the first pass and 1 the first read of the
  // second. The stream equals the data without security, so without the failure the second pass
  // would answer true. A failed first read starts no second pass, hence fail_call + 1 reads.
  for (const std::size_t fail_call : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(fail_call);
    ScriptedReads fake;
    // The first read fails, or the first pass differs in its first block and the second pass's read fails.
    reads.with_security = kSecurity + kSmallData;
    reads.without_security = kSmallData;
    reads.fail_call = fail_call;
    reads.fail_error = ERROR_ACCESS_DENIED;
    std::shared_ptr<Common::MemoryFile> stream = Common::CreateMemoryFile();
    stream->Write(kSmallData.data(), static_cast<std::uint32_t>(kSmallData.size()));
    stream->Rewind();
    EXPECT_FALSE(CompareWithBackupStreams(*stream, path.c_str(), {}));
    EXPECT_EQ(reads.reads_started.size(), fail_call + 1);
  }
  ScriptedReads fake;
  std::shared_ptr<Common::MemoryFile> stream = Common::CreateMemoryFile();
  EXPECT_FALSE(CompareWithBackupStreams(*stream, folder.Path(L"missing.txt").c_str(), {}));
  // A file that cannot be opened is answered before any backup read is tried.
  EXPECT_EQ(reads.calls, 0u);
}

// ---- Items

// FILETIME units of a time in milliseconds since 1970.
constexpr std::int64_t kMillisecondsAt = 1700000000123;

// The chunk is two 64-bit numbers, last write and then creation, in milliseconds since 1970. A
// creation time of 0 stays 0 and is not converted. In the cancelled case the chunk is already
// complete and ended, but no progress is reported.
TEST(WriteFileTimesChunk, TheRecordProgressAndCancellation) {
  const std::int64_t last_write = Common::ToFileTime(kMillisecondsAt);
  struct Case {
    std::int64_t creation;
    int cancel_from;
    std::vector<std::uint32_t> codes;
    std::vector<std::uint64_t> reports;
  } const cases[] = {
      {0, 1 << 30, {}, {16}},
      {Common::ToFileTime(kMillisecondsAt - 5000), 1 << 30, {}, {16}},
      {0, 1, {kCanceledErrorCode}, {}},
  };
  for (const Case& c : cases) {
    ChunkWriter writer;
    Callback callback;
    callback.cancel_from = c.cancel_from;
    BackupContext context(&callback, kPath, true);
    EXPECT_EQ(Codes(WriteFileTimesChunk(writer, last_write, c.creation, context)), c.codes);
    EXPECT_EQ(callback.reports, c.reports);
    ASSERT_EQ(writer.chunks.size(), 1u);
    EXPECT_EQ(writer.chunks[0].type, kFileTimesChunk);
    EXPECT_TRUE(writer.chunks[0].ended);
    const std::int64_t expected[2] = {kMillisecondsAt, c.creation == 0 ? 0 : kMillisecondsAt - 5000};
    // The length is given because the numbers contain zero bytes, at which a string built from the
    // pointer alone would end.
    EXPECT_EQ(writer.chunks[0].body, std::string(reinterpret_cast<const char*>(expected), 16));
  }

  // Without a callback the work runs unreported and cannot be cancelled through it. Errors of the
  // writer come back unwrapped.
  BackupContext alone(nullptr, kPath, true);
  ChunkWriter refusing;
  refusing.refuses = true;
  EXPECT_EQ(Codes(WriteFileTimesChunk(refusing, last_write, 0, alone)), std::vector<std::uint32_t>{0x40017});
  ChunkWriter failing;
  failing.fail_writes = true;
  EXPECT_EQ(Codes(WriteFileTimesChunk(failing, last_write, 0, alone)),
            std::vector<std::uint32_t>{Common::kDiskFullErrorCode});
  EXPECT_TRUE(failing.chunks[0].ended);
}

// Scripted raw export and import of encrypted files.
struct RawScript {
  std::wstring open_path;
  // 99 is kept when no raw open takes place, and the test tables use it to say so.
  ULONG open_flags = 99;
  DWORD open_result = ERROR_SUCCESS;
  DWORD write_result = ERROR_SUCCESS;
  std::vector<std::string> exported;
  std::string imported;
  // The room offered to the import callback each time; it must not exceed the 16 bytes of
  // ScriptedWrite's buffer.
  ULONG import_buffer = 5;
  int closes = 0;
} raw;

// Path and flags are recorded before the scripted failure, so a test can check them for a failed
// open too.
DWORD WINAPI ScriptedOpen(LPCWSTR path, ULONG flags, PVOID* context) {
  raw.open_path = path;
  raw.open_flags = flags;
  if (raw.open_result != ERROR_SUCCESS) return raw.open_result;
  *context = &raw;
  return ERROR_SUCCESS;
}

// Hands out the blocks in order and stops at the first answer other than ERROR_SUCCESS, which
// becomes its own result. This is how the callback ends an export early.
DWORD WINAPI ScriptedRead(PFE_EXPORT_FUNC callback, PVOID callback_context, PVOID) {
  for (std::string& block : raw.exported) {
    const DWORD answer =
        callback(reinterpret_cast<PBYTE>(block.data()), callback_context, static_cast<ULONG>(block.size()));
    if (answer != ERROR_SUCCESS) return answer;
  }
  return ERROR_SUCCESS;
}

// Asks the callback for data until it delivers nothing. The length goes in as the room available
// and comes out as the bytes filled in: 16 bytes with room for 5 arrive as 5, 5, 5 and 1, and a
// fifth call returns 0. A scripted failure comes before the first callback.
DWORD WINAPI ScriptedWrite(PFE_IMPORT_FUNC callback, PVOID callback_context, PVOID) {
  if (raw.write_result != ERROR_SUCCESS) return raw.write_result;
  for (;;) {
    BYTE buffer[16];
    ULONG length = raw.import_buffer;
    const DWORD answer = callback(buffer, callback_context, &length);
    if (answer != ERROR_SUCCESS) return answer;
    if (length == 0) return ERROR_SUCCESS;
    raw.imported.append(reinterpret_cast<const char*>(buffer), length);
  }
}

VOID WINAPI ScriptedClose(PVOID) {
  ++raw.closes;
}

struct ScriptedRaw : ApiScope {
  ScriptedRaw() {
    raw = RawScript{};
    Common::detail::g_file_calls.open_encrypted_file_raw = ScriptedOpen;
    Common::detail::g_file_calls.read_encrypted_file_raw = ScriptedRead;
    Common::detail::g_file_calls.write_encrypted_file_raw = ScriptedWrite;
    Common::detail::g_file_calls.close_encrypted_file_raw = ScriptedClose;
  }
};

// The attributes are an argument, so an ordinary file can play an encrypted file or directory.
// Without the plain flag the raw export goes into one chunk; with it a file's content is read
// normally, and a directory gives no chunk and no error. A missing file leaves no chunk behind, so
// it has to be opened before the chunk is created.
TEST(WriteEncryptedFileData, RawOrPlainOrNothing) {
  TempFolder folder(L"encrypted_test_");
  const std::string content = Bytes(70000, 'c');
  const std::wstring file = folder.File(L"secret.txt", content);
  const std::wstring missing = folder.Path(L"missing.txt");
  constexpr DWORD kEncrypted = FILE_ATTRIBUTE_ENCRYPTED;
  constexpr DWORD kEncryptedDir = FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_DIRECTORY;
  struct Case {
    const char* name;
    const std::wstring& path;
    DWORD attributes;
    std::uint32_t flags;
    std::vector<std::uint8_t> chunks;
    ULONG open_flags;  // 99: no raw open
    std::vector<std::uint32_t> codes;
  } const cases[] = {
      {"not encrypted", file, FILE_ATTRIBUTE_NORMAL, kNone, {}, 99, {}},
      {"not encrypted, plain", file, FILE_ATTRIBUTE_ARCHIVE, kBackupPlainEncryptedContent, {}, 99, {}},
      {"raw file", file, kEncrypted, kNone, {kRawEncryptedChunk}, kRawExportFile, {}},
      {"raw directory", file, kEncryptedDir, kNone, {kRawEncryptedChunk}, kRawExportDirectory, {}},
      {"plain file", file, kEncrypted, kBackupPlainEncryptedContent, {kPlainContentChunk}, 99, {}},
      {"plain directory", file, kEncryptedDir, kBackupPlainEncryptedContent, {}, 99, {}},
      {"plain, missing",
       missing,
       kEncrypted,
       kBackupPlainEncryptedContent,
       {},
       99,
       {kFileNotFoundErrorCode, Common::kSystemErrorCode}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRaw fake;
    // Two blocks, to show that both land in the same chunk in order.
    raw.exported = {"abc", "defg"};
    ChunkWriter writer;
    Callback callback;
    BackupContext context(&callback, c.path.c_str(), true);
    const file_backup_request request{&writer, &callback, c.flags};
    EXPECT_EQ(Codes(WriteEncryptedFileData(c.path.c_str(), request, c.attributes, context, {})), c.codes);
    std::vector<std::uint8_t> types;
    for (const ChunkWriter::Chunk& chunk : writer.chunks) {
      types.push_back(chunk.type);
      EXPECT_TRUE(chunk.ended);
    }
    EXPECT_EQ(types, c.chunks);
    EXPECT_EQ(raw.open_flags, c.open_flags);
    if (types == std::vector<std::uint8_t>{kRawEncryptedChunk}) {
      EXPECT_EQ(writer.chunks[0].body, "abcdefg");
      EXPECT_EQ(raw.open_path, c.path);
    }
    if (types == std::vector<std::uint8_t>{kPlainContentChunk}) {
      EXPECT_EQ(writer.chunks[0].body, content);
      // Before each read and at the end, and half of each piece at once, the rest with the next report.
      EXPECT_EQ(callback.reports, (std::vector<std::uint64_t>{0, 32768, 65536, 67768, 70000, 70000}));
    }
  }
}

// A refused chunk gives the writer's own error on both the raw and the plain path. Cancelling a
// plain copy keeps what was written before: 65536 of 100000 bytes.
TEST(WriteEncryptedFileData, FailuresOfTheWriterAndCancellation) {
  TempFolder folder(L"encrypted_test_");
  const std::wstring file = folder.File(L"secret.txt", Bytes(100000, 'c'));
  for (const std::uint32_t flags : {kNone, kBackupPlainEncryptedContent}) {
    ScriptedRaw fake;
    ChunkWriter writer;
    writer.refuses = true;
    BackupContext context(nullptr, file.c_str(), true);
    const file_backup_request request{&writer, nullptr, flags};
    EXPECT_EQ(Codes(WriteEncryptedFileData(file.c_str(), request, FILE_ATTRIBUTE_ENCRYPTED, context, {})),
              std::vector<std::uint32_t>{0x40017});
  }
  ChunkWriter writer;
  Callback callback;
  callback.cancel_from = 3;  // after the first piece
  BackupContext context(&callback, file.c_str(), true);
  const file_backup_request request{&writer, &callback, kBackupPlainEncryptedContent};
  EXPECT_EQ(Codes(WriteEncryptedFileData(file.c_str(), request, FILE_ATTRIBUTE_ENCRYPTED, context, {})),
            std::vector<std::uint32_t>{kCanceledErrorCode});
  ASSERT_EQ(writer.chunks.size(), 1u);
  EXPECT_EQ(writer.chunks[0].body.size(), 65536u);
}

// Errors of the chunk and of Windows are wrapped in kRestoreErrorCode, but a cancellation is not.
// Each import callback polls once, so with five callbacks the sixth poll falls after the import,
// where cancelling still counts.
TEST(EncryptedFileWriter, ImportsTheChunkRaw) {
  TempFolder folder(L"encrypted_test_");
  const std::wstring target = folder.Path(L"restored.txt");
  struct Case {
    const char* name;
    bool is_directory;
    DWORD open_result;
    DWORD write_result;
    bool chunk_fails;
    int cancel_from;
    std::vector<std::uint32_t> codes;
  } const cases[] = {
      {"file", false, 0, 0, false, 1 << 30, {}},
      {"directory", true, 0, 0, false, 1 << 30, {}},
      {"cancelled while importing", false, 0, 0, false, 2, {kCanceledErrorCode}},
      {"cancelled at the end", false, 0, 0, false, 6, {kCanceledErrorCode}},  // after five imports
      {"the chunk fails", false, 0, 0, true, 1 << 30, {kRestoreErrorCode, 0x40001}},
      {"the raw write fails",
       false,
       0,
       ERROR_ACCESS_DENIED,
       false,
       1 << 30,
       {kRestoreErrorCode, kFileAccessDeniedErrorCode, Common::kSystemErrorCode}},
      {"the raw open fails",
       false,
       ERROR_FILE_NOT_FOUND,
       0,
       false,
       1 << 30,
       {kRestoreErrorCode, kFileNotFoundErrorCode, Common::kSystemErrorCode}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRaw fake;
    raw.open_result = c.open_result;
    raw.write_result = c.write_result;
    struct FailingChunk final : i_file {
      void Read(void*, std::uint32_t, std::uint32_t& read) override {
        // Nothing read would look like the end of the chunk; only the error set here tells the two
        // apart.
        read = 0;
        AssignError(Common::MakeError(COMMON_ERROR_SITE, 0x40001));
      }
    } failing;
    std::shared_ptr<Common::MemoryFile> body = Common::CreateMemoryFile();
    body->Write("raw export bytes", 16);
    body->Rewind();
    Callback callback;
    callback.cancel_from = c.cancel_from;
    BackupContext context(&callback, target.c_str(), false);
    // The cast gives both branches one pointer type. The writer gets plain pointers, so the chunk
    // and the context must live until WriteTo returns.
    EncryptedFileWriter writer{
        c.chunk_fails ? static_cast<i_file*>(&failing) : body.get(), &context, false, {}};
    const Error error = writer.WriteTo(target.c_str(), c.is_directory);
    EXPECT_EQ(Codes(error), c.codes);
    EXPECT_EQ(raw.open_path, target);
    EXPECT_EQ(raw.open_flags, c.is_directory ? kRawImportDirectory : kRawImportFile);
    // An opened file is closed once, even when the import fails or is cancelled; after a failed
    // open there is no context to close.
    EXPECT_EQ(raw.closes, c.open_result == 0 ? 1 : 0);
    if (c.codes.empty()) {
      EXPECT_EQ(raw.imported, "raw export bytes");
      EXPECT_EQ(callback.reports.back(), 16u);
    }
    if (c.codes.size() > 1) {
      // A failing chunk is no Windows failure, so its error names no function.
      EXPECT_EQ(backup_test::FunctionField(Error::GetInner(error)),
                c.write_result != 0  ? "WriteEncryptedFileRaw"
                : c.open_result != 0 ? "OpenEncryptedFileRawW"
                                     : "<none>");
    }
  }
}

// ---- Compression

struct CompressionScript {
  // 99 is neither of the two states expected below, so a request that carried no state is noticed.
  USHORT state = 99;
  DWORD control = 0;
  DWORD windows_error = 0;
} compression;

BOOL WINAPI ScriptedControl(HANDLE, DWORD code, LPVOID input, DWORD input_size, LPVOID, DWORD, LPDWORD,
                            LPOVERLAPPED) {
  compression.control = code;
  // Copied only when the input has the size of a USHORT, the type FSCTL_SET_COMPRESSION takes; any
  // other size leaves 99 in place.
  if (input_size == sizeof(USHORT)) std::memcpy(&compression.state, input, sizeof(USHORT));
  SetLastError(compression.windows_error);
  return compression.windows_error == 0;
}

// Calls the real volume first and then the scripted control. A file system that lacks compression
// is no error, and switching compression off succeeds even when the call fails with 1717.
// Switching it on reports other failures: access denied under its own code, the device error under
// kRestoreErrorCode.
TEST(StartCompression, FileSystemsWithoutCompressionCountAsSuccess) {
  TempFolder folder(L"compression_test_");
  const std::wstring path = folder.File(L"file.txt", "abc");
  FileHandle file(path.c_str(), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0, {});
  ASSERT_TRUE(file.IsOpen());
  // The real volume first: one without compression answers ERROR_INVALID_FUNCTION or ERROR_NOT_SUPPORTED.
  USHORT state = COMPRESSION_FORMAT_DEFAULT;
  DWORD returned = 0;
  const BOOL compressed = DeviceIoControl(file.Handle(), FSCTL_SET_COMPRESSION, &state, sizeof state, nullptr,
                                          0, &returned, nullptr);
  // Read straight after the call, before another Windows call can replace the error.
  const DWORD answer = compressed ? ERROR_SUCCESS : GetLastError();
  EXPECT_TRUE(answer == ERROR_SUCCESS || answer == ERROR_INVALID_FUNCTION || answer == ERROR_NOT_SUPPORTED)
      << answer;
  EXPECT_EQ(Codes(StartCompression(file, true)), std::vector<std::uint32_t>{});
  EXPECT_EQ(Codes(StartCompression(file, false)), std::vector<std::uint32_t>{});

  struct Case {
    bool on;
    DWORD windows_error;
    std::vector<std::uint32_t> codes;
  } const cases[] = {
      {true, 0, {}},
      {false, 0, {}},
      {true, ERROR_INVALID_FUNCTION, {}},
      {true, ERROR_NOT_SUPPORTED, {}},
      {false, 1717, {}},
      {true, ERROR_IO_DEVICE, {kRestoreErrorCode, Common::kSystemErrorCode}},
      {true, ERROR_ACCESS_DENIED, {kFileAccessDeniedErrorCode, Common::kSystemErrorCode}},
  };
  // Created only here, because the two calls above have to reach the real volume.
  ApiScope scope;
  Common::detail::g_file_calls.device_io_control = ScriptedControl;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows_error);
    // Reset for each case, so a state or control code left by the previous one cannot satisfy the
    // checks.
    compression = CompressionScript{};
    compression.windows_error = c.windows_error;
    const Error error = StartCompression(file, c.on);
    EXPECT_EQ(Codes(error), c.codes);
    EXPECT_EQ(compression.control, static_cast<DWORD>(FSCTL_SET_COMPRESSION));
    // COMPRESSION_FORMAT_DEFAULT is 1 and COMPRESSION_FORMAT_NONE is 0.
    EXPECT_EQ(compression.state, c.on ? 1 : 0);
    if (!c.codes.empty()) {
      EXPECT_EQ(FunctionField(error), "FSCTL_SET_COMPRESSION");
      // The HRESULT form of a Windows error: ERROR_ACCESS_DENIED, which is 5, becomes 0x80070005.
      EXPECT_EQ(WindowsCause(error), 0x80070000u | c.windows_error);
    }
    if (c.windows_error == ERROR_IO_DEVICE) {
      EXPECT_EQ(Error::ToString(error), L"Error occurred while recovering.");
    }
  }
}

}  // namespace
