/*
 * Checks win32_file and win32_nocache_file in two ways: on real temporary files, and with entries
 * of the table g_file_calls replaced by functions that follow a script. ApiScope replaces the
 * read, write and working set calls, and NtScope the NT and control calls; each points a global at
 * its own script, where the replaced functions look up their answers and note what was asked. A
 * scope must therefore exist before the file is used. The chunk tests compare the noted counts,
 * since these show how a transfer was split and retried.
 */
#include <windows.h>

#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/error.h"
#include "file/detail/file_api.h"
#include "file/windows/win32_file.h"
#include "testing/override.h"
#include "winex_test_support.h"

namespace {

using Common::Error;
using Common::kWriteFileErrorCode;
using Common::detail::FileCalls;
using Common::detail::g_file_calls;

std::string FunctionOf(const Error& error) {
  const char* text = error.Record()->kind->GetTextField(error.Record(), "function");
  return text != nullptr ? text : "<none>";
}

// A file in the temporary folder, removed at the end of the test.
struct TempFile {
  TempFile() {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    wchar_t name[MAX_PATH];
    // With 0 as its number the call picks a free name and also creates the file, so each test
    // starts with an existing empty one.
    GetTempFileNameW(folder, L"w32", 0, name);
    path = name;
  }
  // Tests declare the TempFile before the win32_file, so the file object is destroyed first and no
  // longer holds the file when it is deleted.
  ~TempFile() { DeleteFileW(path.c_str()); }
  HANDLE Open(DWORD access = GENERIC_READ | GENERIC_WRITE, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) const {
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  std::wstring path;
};

// The replaced calls: each call takes the next scripted Windows error (0: success), and the counts asked.
struct Script {
  std::deque<DWORD> errors;
  std::vector<DWORD> asked;
  int working_set_raises = 0;
  bool working_set_fails = false;
};
Script* g_script = nullptr;

constexpr DWORD kShort = 0xFFFFFFFF;  // success with half the count

// Notes the count and takes the next scripted error; an empty queue means success. With {1450} and
// a count of 10000 the first call fails with 0 bytes done, and all later ones succeed in full.
BOOL Scripted(DWORD count, LPDWORD done) {
  g_script->asked.push_back(count);
  DWORD error = 0;
  if (!g_script->errors.empty()) {
    error = g_script->errors.front();
    g_script->errors.pop_front();
  }
  *done = error == 0 ? count : error == kShort ? count / 2 : 0;
  if (error == 0 || error == kShort) return TRUE;
  // The code under test learns the reason from GetLastError, as it would after the real call.
  SetLastError(error);
  return FALSE;
}

BOOL WINAPI ScriptedRead(HANDLE, LPVOID, DWORD count, LPDWORD done, LPOVERLAPPED) { return Scripted(count, done); }
BOOL WINAPI ScriptedWrite(HANDLE, LPCVOID, DWORD count, LPDWORD done, LPOVERLAPPED) {
  return Scripted(count, done);
}
BOOL WINAPI GetWorkingSet(HANDLE, PSIZE_T minimum, PSIZE_T maximum) {
  *minimum = 1 << 20;
  *maximum = 4 << 20;
  return TRUE;
}
BOOL WINAPI SetWorkingSet(HANDLE, SIZE_T, SIZE_T) {
  // Attempts are counted even when the script makes them fail.
  ++g_script->working_set_raises;
  return !g_script->working_set_fails;
}

struct ApiScope {
  // The members are built before this body runs, so api has taken hold of the table before its
  // entries change, and g_script already points to the script. Destruction goes in reverse order,
  // so the script outlives the pointer to it.
  ApiScope() {
    g_file_calls.read_file = ScriptedRead;
    g_file_calls.write_file = ScriptedWrite;
    g_file_calls.get_process_working_set_size = GetWorkingSet;
    g_file_calls.set_process_working_set_size = SetWorkingSet;
  }
  Script script;
  native_testing::Override<Script*> scripted{g_script, &script};
  native_testing::Override<FileCalls> api{g_file_calls};
};

// Chunk rules: the errors injected, the counts asked in order, the outcome.
struct ChunkCase {
  const char* name;
  std::uint32_t count;
  std::vector<DWORD> errors;
  std::vector<DWORD> asked;
  std::uint32_t done;
  std::uint32_t code;
};

// Takes the error out of the file, so it can run once per transfer. A code of 0 means that no
// error is expected.
void ExpectCase(const ChunkCase& c, const Script& script, std::uint32_t done, win32_file& file) {
  EXPECT_EQ(script.asked, c.asked) << c.name;
  EXPECT_EQ(done, c.done) << c.name;
  EXPECT_EQ(Error::GetCode(file.TakeError()), c.code) << c.name;
}

// A lock violation is retried once at the same size. Lack of resources halves the chunk, but not
// below 4096: 9000 fails, 4500 fails, 2250 would be too small, so the calls ask for 4096, 4096 and
// the last 808. At 4096 the same failure is final. A short read counts as the end of the file and
// not as an error.
TEST(Win32FileChunks, ReadRetriesAndHalves) {
  const ChunkCase cases[] = {
      {"empty", 0, {}, {}, 0, 0},
      {"lock violation retried once", 10000, {33}, {10000, 10000}, 10000, 0},
      {"lock violation twice", 10000, {33, 33}, {10000, 10000}, 0, 0x40017},
      {"no resources halves", 10000, {1450}, {10000, 5000, 5000}, 10000, 0},
      {"halving stops at 4096", 9000, {1450, 1450}, {9000, 4500, 4096, 4096, 808}, 9000, 0},
      {"no resources at 4096", 4096, {1450}, {4096}, 0, 0x40001},
      {"end of file", 10000, {kShort}, {10000}, 5000, 0},
      {"other failure", 10000, {6}, {10000}, 0, 0x40001},
      {"over 2 GiB in 0x80000000-byte calls", 0xFFFFFFFF, {}, {0x80000000, 0x7FFFFFFF}, 0xFFFFFFFF, 0},
  };
  for (const ChunkCase& c : cases) {
    ApiScope scope;
    scope.script.errors.assign(c.errors.begin(), c.errors.end());
    // The replaced calls ignore the handle, so an invalid one will do.
    win32_file file(INVALID_HANDLE_VALUE);
    // One case asks for almost 4 GiB with this buffer. That works because the replaced read never
    // touches memory; it only reports a count.
    static std::uint8_t buffer[10000];
    // Starts at 1 so that a call that never sets the count fails the cases that expect 0.
    std::uint32_t read = 1;
    file.Read(buffer, c.count, read);
    ExpectCase(c, scope.script, read, file);
  }
}

// Some errors are tolerated: the write goes on with smaller pieces, and a failure at one byte ends
// it without an error. With {112} the call for 8 fails, then each asks for half of what is left,
// 4, 2 and 1, and the last byte follows alone. After three failures all eight bytes go singly. A
// short write also stops quietly, so a caller has to look at the written count.
TEST(Win32FileChunks, WriteToleratesAndHalves) {
  const ChunkCase cases[] = {
      {"empty", 0, {}, {}, 0, 0},
      {"read-only shrinks to one byte", 8, {5, 5, 5, 5}, {8, 4, 2, 1}, 0, 0},
      {"disk full halves", 8, {112}, {8, 4, 2, 1, 1}, 8, 0},
      {"write protect, handle disk full, bad parameter", 8, {19, 39, 87}, {8, 4, 2, 1, 1, 1, 1, 1, 1, 1, 1}, 8, 0},
      {"short write stops", 8, {kShort}, {8}, 4, 0},
      {"other failure", 8, {6}, {8}, 0, 0x40003},
      {"over 2 GiB", 0xFFFFFFFF, {}, {0x80000000, 0x7FFFFFFF}, 0xFFFFFFFF, 0},
  };
  for (const ChunkCase& c : cases) {
    ApiScope scope;
    scope.script.errors.assign(c.errors.begin(), c.errors.end());
    win32_file file(INVALID_HANDLE_VALUE);
    static const std::uint8_t buffer[8] = {};
    std::uint32_t written = 1;
    file.Write(buffer, c.count, written);
    ExpectCase(c, scope.script, written, file);
  }
}

// Unbuffered writes go out in whole sectors: of 768 bytes 512 are written, and 300 bytes cause no
// call. A quota failure raises the working set once and repeats the same size; if that does not
// help, the chunk shrinks. Quota and device errors also lower the limit kept in the file, here to
// (1024 + 512) / 2 = 768, while a tolerated error such as 5 shrinks the current write alone. In
// the last column 0xFFFFFFFF means that the limit was never lowered.
TEST(Win32FileChunks, UnbufferedWriteWholeSectors) {
  struct Case {
    ChunkCase chunk;
    int raises;
    bool raise_fails;
    std::uint32_t limit;
  };
  const Case cases[] = {
      {{"1.5 sectors writes one", 768, {}, {512}, 512, 0}, 0, false, 0xFFFFFFFF},
      {{"below a sector writes nothing", 300, {}, {}, 0, 0}, 0, false, 0xFFFFFFFF},
      {{"working set raised once", 2048, {1453}, {2048, 2048}, 2048, 0}, 1, false, 0xFFFFFFFF},
      {{"second quota failure shrinks", 1024, {1453, 1453}, {1024, 1024, 512, 512}, 1024, 0}, 1, false, 768},
      {{"failed raise shrinks", 1024, {1453}, {1024, 512, 512}, 1024, 0}, 1, true, 768},
      {{"device error shrinks and keeps", 1024, {1117}, {1024, 512, 512}, 1024, 0}, 0, false, 768},
      {{"no resources at one sector", 512, {1450}, {512}, 0, 0x40003}, 0, false, 0xFFFFFFFF},
      {{"tolerated error shrinks only", 1024, {5}, {1024, 512, 512}, 1024, 0}, 0, false, 0xFFFFFFFF},
      {{"tolerated at one sector stops", 512, {112}, {512}, 0, 0}, 0, false, 0xFFFFFFFF},
      {{"other failure", 1024, {6}, {1024}, 0, 0x40003}, 0, false, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    ApiScope scope;
    scope.script.errors.assign(c.chunk.errors.begin(), c.chunk.errors.end());
    scope.script.working_set_fails = c.raise_fails;
    win32_nocache_file file(INVALID_HANDLE_VALUE, 512);
    static const std::uint8_t buffer[4096] = {};
    std::uint32_t written = 1;
    file.Write(buffer, c.chunk.count, written);
    // ExpectCase takes the error itself, and an error can be taken only once, so failing rows
    // check the function name here and go no further.
    if (c.chunk.code != 0) {
      EXPECT_EQ(FunctionOf(file.TakeError()), "WriteFileNoCache");
      continue;
    }
    ExpectCase(c.chunk, scope.script, written, file);
    EXPECT_EQ(scope.script.working_set_raises, c.raises) << c.chunk.name;
    EXPECT_EQ(file.ChunkLimit(), c.limit) << c.chunk.name;
  }
}

TEST(Win32FileChunks, UnbufferedChunkLimitIsKept) {
  ApiScope scope;
  scope.script.errors = {1117};
  win32_nocache_file file(INVALID_HANDLE_VALUE, 512);
  static const std::uint8_t buffer[2048] = {};
  file.Write(buffer, 2048);
  // The limit lies halfway between the size that failed and one sector: (2048 + 512) / 2 = 1280.
  EXPECT_EQ(file.ChunkLimit(), 1280u);
  scope.script.asked.clear();
  // The script has no errors left, so the smaller pieces come from the kept limit alone: 1280 cut
  // to whole sectors gives the first 1024.
  file.Write(buffer, 2048);
  EXPECT_EQ(scope.script.asked, (std::vector<DWORD>{1024, 512, 512}));
  EXPECT_FALSE(file.HasError());
}

TEST(Win32File, WritesReadsAndKeepsErrors) {
  TempFile temp;
  win32_file file(temp.Open());
  file.Write("hello world", 11);
  // The write left the position at 11, so without this the read would find the end of the file.
  file.Rewind();
  char text[16] = {};
  std::uint32_t read = 0;
  file.Read(text, sizeof text, read);
  EXPECT_EQ(read, 11u);
  EXPECT_STREQ(text, "hello world");
  EXPECT_EQ(file.Size(), 11u);

  // A failed seek gives 0 and holds its error; reads do nothing until it is taken.
  EXPECT_EQ(file.Seek(-1), 0);
  // Neither this rewind nor the read after it has any effect while the error is held. Callers can
  // thus make several calls in a row and look at the error once.
  file.Rewind();
  file.Read(text, 4, read);
  EXPECT_EQ(read, 0u);
  const Error error = file.TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40005u);
  EXPECT_EQ(FunctionOf(error), "SetFilePointer");
  // The cause is kept as an HRESULT: 0x80070000 marks a Win32 error, whose number fills the low
  // half.
  EXPECT_EQ(winex_test::WindowsCause(error), 0x80070000u | ERROR_NEGATIVE_SEEK);
}

// Truncate sets the size in both directions, first down to 6 and then up to 20, and must leave the
// position at 3 each time. SeekRel(0) moves nothing and returns the position.
TEST(Win32File, TruncateKeepsPosition) {
  TempFile temp;
  win32_file file(temp.Open());
  file.Write("0123456789", 10);
  file.Seek(3);
  file.Truncate(6);
  EXPECT_EQ(file.SeekRel(0), 3);
  EXPECT_EQ(file.Size(), 6u);
  file.Truncate(20);
  EXPECT_EQ(file.SeekRel(0), 3);
  EXPECT_EQ(file.Size(), 20u);
  EXPECT_FALSE(file.HasError());
}

// The same tolerance as in the scripted read-only case, here with a real handle. The count of 0 is
// the only sign that nothing was written.
TEST(Win32File, ReadOnlyHandleWritesNothingWithoutError) {
  TempFile temp;
  win32_file file(temp.Open(GENERIC_READ));
  std::uint32_t written = 1;
  file.Write("abc", 3, written);
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(file.HasError());
}

// Locks belong to a handle, so two opens of one file are needed. The first lock covers bytes 0 to
// 4, so a lock on 2 and 3 fails at once instead of waiting, while one on 5 to 9 only adjoins it
// and succeeds.
TEST(Win32File, LocksAcrossHandles) {
  TempFile temp;
  win32_file first(temp.Open());
  win32_file second(temp.Open());
  first.Write("0123456789", 10);
  first.LockExclusive(0, 5, false);
  ASSERT_FALSE(first.HasError());
  second.LockShared(2, 2, false);
  const Error error = second.TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40017u);
  EXPECT_EQ(FunctionOf(error), "LockFileEx");
  second.LockShared(5, 5, false);
  EXPECT_FALSE(second.HasError());
  first.Unlock(0, 5);
  second.LockExclusive(0, 2, false);
  EXPECT_FALSE(second.HasError());
  // The range was unlocked already, so the second unlock has to fail and report it.
  first.Unlock(0, 5);
  EXPECT_EQ(FunctionOf(first.TakeError()), "UnlockFileEx");
}

TEST(Win32File, SetsFileTimes) {
  TempFile temp;
  win32_file file(temp.Open());
  Common::FileTimesRequest times;
  times.last_write = 1'600'000'000'000;
  times.last_access = 1'500'000'000'000;
  file.IOCTL(&times);
  ASSERT_FALSE(file.HasError());
  FILETIME creation, access, write;
  ASSERT_TRUE(GetFileTime(file.Handle(), &creation, &access, &write));
  // The high half is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
  // undefined.
  const auto value = [](FILETIME t) { return (std::int64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  EXPECT_EQ(Common::FromFileTime(value(write)), 1'600'000'000'000);
  EXPECT_EQ(Common::FromFileTime(value(access)), 1'500'000'000'000);
}

// File times count 100 ns steps from 1601, and the other side counts milliseconds from 1970. 1000
// ms are 10,000,000 steps on top of the offset 116,444,736,000,000,000. On the way back 9,999
// extra steps are less than a millisecond and are dropped. Zero is kept as zero both ways instead
// of being shifted by the offset, and times before 1970 survive the round trip.
TEST(Win32File, TimeConversions) {
  EXPECT_EQ(Common::ToFileTime(0), 0);
  EXPECT_EQ(Common::FromFileTime(0), 0);
  EXPECT_EQ(Common::ToFileTime(1000), 116'444'736'010'000'000);
  EXPECT_EQ(Common::FromFileTime(116'444'736'010'009'999), 1000);
  EXPECT_EQ(Common::FromFileTime(Common::ToFileTime(-86'400'000)), -86'400'000);
}

TEST(Win32File, UnknownRequestIsNotSupported) {
  win32_file file(INVALID_HANDLE_VALUE);
  // The code at the start of a request decides what happens, so a bare number is enough for an
  // unknown one.
  std::uint32_t request = 0x58585858;
  file.IOCTL(&request);
  EXPECT_EQ(Error::GetCode(file.TakeError()), Common::kNotSupportedErrorCode);
}

// ---- The NT and control calls, answered with the records the system gives

struct NtScript {
  // Tests fill the first five fields by position, as in {attributes, status, starting_vcn,
  // next_vcn, lcn}, so their order matters.
  ULONG attributes = 0;
  LONG basic_status = 0;
  std::int64_t starting_vcn = 0, next_vcn = 0, lcn = 0;
  DWORD extents = 1;
  DWORD ranges = 0;             // allocated ranges the file has
  DWORD returned_extra = 0;     // added to the byte count of the range answer
  std::vector<DWORD> codes, output_sizes;
  DWORD fail_code = 0, fail_error = 0;
};
NtScript* g_nt = nullptr;

LONG NTAPI QueryBasic(HANDLE, Common::detail::NtIoStatus*, PVOID buffer, ULONG size, ULONG info_class) {
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(info_class, 4u);
  std::memset(buffer, 0, size);
  // The basic information starts with four 64-bit times, which puts the attributes at offset 32.
  std::memcpy(static_cast<char*>(buffer) + 32, &g_nt->attributes, 4);
  return g_nt->basic_status;
}

LONG NTAPI QueryVolume(HANDLE, Common::detail::NtIoStatus*, PVOID buffer, ULONG size, ULONG info_class) {
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(info_class, 3u);
  const ULONG values[2] = {8, 512};  // sectors per cluster, bytes per sector
  std::memset(buffer, 0, size);
  // Two 64-bit cluster counts come first, so the sector values start at offset 16. They make a
  // cluster of 8 * 512 = 4096 bytes.
  std::memcpy(static_cast<char*>(buffer) + 16, values, 8);
  return 0;
}

BOOL WINAPI Control(HANDLE, DWORD code, LPVOID input, DWORD, LPVOID output, DWORD output_size, LPDWORD returned,
                    LPOVERLAPPED) {
  // Noted before the scripted failure is looked up, so a refused call appears in the lists as
  // well.
  g_nt->codes.push_back(code);
  g_nt->output_sizes.push_back(output_size);
  *returned = 0;
  if (code == g_nt->fail_code) {
    SetLastError(g_nt->fail_error);
    return FALSE;
  }
  if (code == FSCTL_GET_RETRIEVAL_POINTERS) {
    EXPECT_EQ(output_size, 32u);
    // The record holds the extent count, the first cluster, the cluster after the extent and its
    // place on the disk. The count has 32 bits and padding after it, so writing it as 64 bits
    // fills both.
    const std::int64_t answer[4] = {g_nt->extents, g_nt->starting_vcn, g_nt->next_vcn, g_nt->lcn};
    std::memcpy(output, answer, 32);
    *returned = 32;
    return TRUE;
  }
  if (code == FSCTL_QUERY_ALLOCATED_RANGES) {
    const auto* asked = static_cast<const std::int64_t*>(input);
    // A range takes 16 bytes, an offset and a length, so 32 bytes of output have room for two.
    const DWORD room = output_size / 16;
    for (DWORD i = 0; i < g_nt->ranges && i < room; ++i) {
      const std::int64_t range[2] = {asked[0] + 65536 * i, 4096};
      std::memcpy(static_cast<char*>(output) + 16 * i, range, 16);
    }
    *returned = 16 * (g_nt->ranges < room ? g_nt->ranges : room) + g_nt->returned_extra;
    // As with the real call, the ranges that fit are delivered and the call still fails, which
    // tells the caller to come back with a larger buffer.
    if (g_nt->ranges > room) {
      SetLastError(ERROR_MORE_DATA);
      return FALSE;
    }
    return TRUE;
  }
  return TRUE;
}

LONG NTAPI RefuseInformation(HANDLE, Common::detail::NtIoStatus*, PVOID, ULONG size, ULONG info_class) {
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(info_class, 43u);
  return static_cast<LONG>(0xC0000003);  // invalid information class
}

// Works like ApiScope: the members take hold of the table and the script pointer before the body
// changes the entries. Reads, writes and seeks still go to the real file.
struct NtScope {
  NtScope() {
    g_file_calls.nt_set_information_file = RefuseInformation;
    g_file_calls.nt_query_information_file = QueryBasic;
    g_file_calls.nt_query_volume_information_file = QueryVolume;
    g_file_calls.device_io_control = Control;
  }
  NtScript script;
  native_testing::Override<NtScript*> scripted{g_nt, &script};
  native_testing::Override<FileCalls> api{g_file_calls};
};

// In the first case byte 12288 is in cluster 3, one past the start of the extent, so it lies in
// disk cluster 100 + 1 and sector 101 * 8 = 808. The extent ends before cluster 6, which leaves 3
// * 8 = 24 sectors. Another 512 bytes on gives 809 and 23. A hole has the disk cluster -1 and
// gives sector -1, but its length is still counted.
TEST(Win32FileControl, SectorsOfThePosition) {
  struct Case {
    const char* name;
    std::int64_t position;
    std::int64_t lcn;
    ULONG attributes;
    std::int64_t sector, count;
    std::uint32_t code;
  };
  // Clusters of 8 sectors of 512 bytes; the extent covers clusters 2 to 5.
  const Case cases[] = {
      {"in an extent", 3 * 4096, 100, 0, 808, 24, 0},
      {"inside a cluster", 3 * 4096 + 512, 100, 0, 809, 23, 0},
      {"in a sparse hole", 3 * 4096, -1, 0, -1, 24, 0},
      {"compressed", 0, 100, FILE_ATTRIBUTE_COMPRESSED, 0, 0, Common::kNotSupportedErrorCode},
      {"encrypted", 0, 100, FILE_ATTRIBUTE_ENCRYPTED, 0, 0, Common::kNotSupportedErrorCode},
      {"not on a sector", 3 * 4096 + 1, 100, 0, 0, 0, 0x40002},
      {"before the extent", 4096, 100, 0, 0, 0, 0x40002},
      {"after the extent", 6 * 4096, 100, 0, 0, 0, 0x40002},
  };
  TempFile temp;
  win32_file file(temp.Open());
  for (const Case& c : cases) {
    NtScope scope;
    scope.script = {c.attributes, 0, 2, 6, c.lcn};
    file.Seek(c.position);
    Common::SectorRequest request;
    file.IOCTL(&request);
    EXPECT_EQ(Error::GetCode(file.TakeError()), c.code) << c.name;
    EXPECT_EQ(request.found, c.code == 0 ? 1 : 0) << c.name;
    EXPECT_EQ(request.sector, c.sector) << c.name;
    EXPECT_EQ(request.sector_count, c.count) << c.name;
  }
}

// A failed NT call is reported under its own name with a code derived from the status. An end of
// file from the control call gives 0x40002, the same code as a position outside the extent.
TEST(Win32FileControl, SectorQueryFailures) {
  TempFile temp;
  win32_file file(temp.Open());
  {
    NtScope scope;
    scope.script.basic_status = static_cast<LONG>(0xC0000022);  // access denied
    Common::SectorRequest request;
    file.IOCTL(&request);
    const Error error = file.TakeError();
    EXPECT_EQ(Error::GetCode(error), 0x40014u);
    EXPECT_EQ(FunctionOf(error), "NtQueryInformationFile");
  }
  {
    NtScope scope;
    scope.script = {0, 0, 0, 6, 100};
    scope.script.fail_code = FSCTL_GET_RETRIEVAL_POINTERS;
    scope.script.fail_error = ERROR_HANDLE_EOF;
    Common::SectorRequest request;
    file.IOCTL(&request);
    const Error error = file.TakeError();
    EXPECT_EQ(Error::GetCode(error), 0x40002u);
    EXPECT_EQ(FunctionOf(error), "FSCTL_GET_RETRIEVAL_POINTERS");
  }
}

TEST(Win32FileControl, AllocationMapDoublesItsBuffer) {
  TempFile temp;
  win32_file file(temp.Open());
  NtScope scope;
  scope.script.ranges = 3;
  Common::AllocationMapRequest request;
  request.offset = 4096;
  request.length = 1 << 20;
  file.IOCTL(&request);
  ASSERT_NE(request.map, nullptr);
  // The buffer starts with room for one range and doubles while the call reports more data: 16 and
  // 32 bytes hold one and two ranges, and 64 hold the three.
  EXPECT_EQ(scope.script.output_sizes, (std::vector<DWORD>{16, 32, 64}));
  EXPECT_EQ(request.map[0], 3u);
  // The map is the count followed by pairs of offset and length, so the third pair is at index 5
  // and 6. Its offset is the 4096 asked for plus 2 * 65536.
  EXPECT_EQ(request.map[5], 4096u + 2 * 65536);
  EXPECT_EQ(request.map[6], 4096u);
  // The map was allocated for the caller, who releases it with free.
  std::free(request.map);

  // Three ranges are 48 bytes; 4 more make 52, which is no whole number of ranges, so the answer
  // is refused.
  scope.script.returned_extra = 4;
  EXPECT_EQ(file.GetAllocationMap(0, 100), nullptr);
  EXPECT_EQ(Error::GetCode(file.TakeError()), Common::kNotSupportedErrorCode);
}

TEST(Win32FileControl, ZeroDataAndDeviceControl) {
  TempFile temp;
  win32_file file(temp.Open());
  NtScope scope;
  const Common::FileRange ranges[2] = {{0, 10}, {100, 5}};
  Common::SparseRangesRequest sparse;
  sparse.count = 2;
  sparse.ranges = ranges;
  file.IOCTL(&sparse);
  EXPECT_FALSE(file.HasError());
  // The file is marked sparse first, and then each range gets a call of its own.
  EXPECT_EQ(scope.script.codes,
            (std::vector<DWORD>{FSCTL_SET_SPARSE, FSCTL_SET_ZERO_DATA, FSCTL_SET_ZERO_DATA}));

  scope.script.codes.clear();
  scope.script.fail_code = FSCTL_SET_ZERO_DATA;
  scope.script.fail_error = ERROR_INVALID_FUNCTION;
  file.IOCTL(&sparse);
  EXPECT_EQ(FunctionOf(file.TakeError()), "FSCTL_SET_ZERO_DATA");
  // The two codes are the sparse call and the first range: after that failure the second range is
  // not tried.
  EXPECT_EQ(scope.script.codes.size(), 2u);

  // The device request reports in its record and leaves the state alone.
  scope.script.fail_code = 0x90000;
  scope.script.fail_error = ERROR_INVALID_FUNCTION;
  Common::DeviceControlRequest control;
  control.control_code = 0x90000;
  file.IOCTL(&control);
  EXPECT_EQ(control.windows_error, static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_FALSE(file.HasError());

  scope.script.fail_code = FSCTL_SET_COMPRESSION;
  // The free function returns its error, while the request below leaves it in the file. The
  // scripted failure is still ERROR_INVALID_FUNCTION, which here means that compression is not
  // supported.
  EXPECT_EQ(Error::GetCode(Common::SetCompressAttributes(file.Handle(), true)), Common::kNotSupportedErrorCode);
  Common::CompressRequest compress;
  compress.compress = 1;
  file.IOCTL(&compress);
  EXPECT_EQ(FunctionOf(file.TakeError()), "FSCTL_SET_COMPRESSION");

  Common::PriorityHintRequest hint;
  hint.hint = 1;
  file.IOCTL(&hint);
  const Error error = file.TakeError();
  EXPECT_EQ(Error::GetCode(error), kWriteFileErrorCode);
  // The refused status 0xC0000003 with the bit 0x10000000 added gives 0xD0000003, the HRESULT form
  // of an NT status, so it cannot be mistaken for a Win32 error.
  EXPECT_EQ(winex_test::WindowsCause(error), 0xD0000003u) << "the status, marked as one";
}

}  // namespace
