// What the tests of the backup and restore of an item share: a fake of the calls Wine does not carry out
// (backup read, write and seek, the raw encrypted functions, the reparse-point control, encrypted and reparse
// attributes, refused opens), the real files underneath, and the caller's chunk writer, reader and callback.
//
// The fake keeps per-file Win32 stream records: a backup read gives a security record (with process
// security), the data stream from the file's real content (files only) and the named streams kept for the
// path; a backup write stores the security and named streams it is given and writes the data to the real
// file.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backup_test_support.h"
#include "common/assert.h"
#include "common/error.h"
#include "file/detail/file_api.h"
#include "file/detail/winnt_file_backup.h"
#include "file/windows/win32_file.h"
#include "file/winnt_backup.h"
#include "testing/layer_scope.h"
#include "winex/layer_nt.h"

namespace backup_fake {

struct Open {
  std::wstring path;
  DWORD access;
  DWORD disposition;
  DWORD flags;
  DWORD share;
};

struct Streams {
  std::string security = "default security";
  std::vector<std::pair<std::wstring, std::string>> named;
};

struct Volume {
  std::map<std::wstring, Streams> files;  // by lower-case path
  std::map<HANDLE, std::wstring> handles;
  std::vector<Open> opens;
  // An open for which this answers true fails with refuse_error.
  std::function<bool(const Open&)> refuse;
  DWORD refuse_error = ERROR_ACCESS_DENIED;
  // Attributes added to what the file system reports, by lower-case path.
  std::map<std::wstring, DWORD> extra_attributes;
  DWORD attributes_error = 0;        // the attribute-data read fails with it
  DWORD information_attributes = 0;  // added to the by-handle information
  DWORD reparse_tag = 0;
  DWORD reparse_error = 0;
  int reparse_calls = 0;
  // The backup read: the call numbered fail_read (from 0) fails with read_error.
  int read_calls = 0;
  int fail_read = -1;
  DWORD read_error = ERROR_IO_DEVICE;
  std::function<void()> on_read_failure;
  // The backup write: the calls numbered by the keys fail with their errors (reporting written_on_failure).
  int write_calls = 0;
  std::map<int, DWORD> write_failures;
  DWORD written_on_failure = 0;
  std::vector<bool> write_security;  // the process-security flag of each writing call
  int write_aborts = 0;
  bool abort_fails = false;
  std::string written;  // every byte the writing calls took
  // The times given to the time setting (milliseconds since 1970, 0 for none), and its refusal.
  std::vector<std::pair<std::int64_t, std::int64_t>> times_set;  // last write, creation
  DWORD set_time_error = 0;
  // Raw encrypted files.
  std::vector<std::pair<std::wstring, ULONG>> raw_opens;
  std::string raw_export = "raw export";
  std::string raw_imported;
};

inline Volume volume;

inline std::wstring Key(const std::wstring& path) {
  std::wstring key = path;
  for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(c));
  return key;
}

// ---- Files

inline HANDLE WINAPI FakeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD flags, HANDLE template_file) {
  const Open open{path, access, disposition, flags, share};
  volume.opens.push_back(open);
  if (volume.refuse && volume.refuse(open)) {
    SetLastError(volume.refuse_error);
    return INVALID_HANDLE_VALUE;
  }
  // The security rights are the fake's business; the rest goes to the real file.
  const DWORD real_access = access & ~DWORD{WRITE_DAC | WRITE_OWNER | ACCESS_SYSTEM_SECURITY};
  HANDLE file = CreateFileW(path, real_access, share, security, disposition, flags, template_file);
  if (file != INVALID_HANDLE_VALUE) volume.handles[file] = path;
  return file;
}

inline DWORD Extra(const std::wstring& path) {
  const auto found = volume.extra_attributes.find(Key(path));
  return found != volume.extra_attributes.end() ? found->second : 0;
}

inline BOOL WINAPI FakeAttributeData(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information) {
  if (volume.attributes_error != 0) {
    SetLastError(volume.attributes_error);
    return FALSE;
  }
  if (!GetFileAttributesExW(path, level, information)) return FALSE;
  static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information)->dwFileAttributes |= Extra(path);
  return TRUE;
}

inline BOOL WINAPI FakeInformation(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  if (!GetFileInformationByHandle(file, information)) return FALSE;
  information->dwFileAttributes |= volume.information_attributes;
  return TRUE;
}

inline BOOL WINAPI FakeControl(HANDLE device, DWORD code, LPVOID input, DWORD input_size, LPVOID output,
                               DWORD output_size, LPDWORD returned, LPOVERLAPPED overlapped) {
  if (code != FSCTL_GET_REPARSE_POINT) {
    return DeviceIoControl(device, code, input, input_size, output, output_size, returned, overlapped);
  }
  ++volume.reparse_calls;
  if (volume.reparse_error != 0) {
    SetLastError(volume.reparse_error);
    return FALSE;
  }
  std::memset(output, 0, output_size);
  std::memcpy(output, &volume.reparse_tag, sizeof(DWORD));
  *returned = 16;
  return TRUE;
}

inline BOOL WINAPI FakeSetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                                   const FILETIME* last_write) {
  const auto ms = [](const FILETIME* time) -> std::int64_t {
    if (time == nullptr) return 0;
    return Common::FromFileTime(FileTimeValue(*time));
  };
  volume.times_set.emplace_back(ms(last_write), ms(creation));
  if (volume.set_time_error != 0) {
    SetLastError(volume.set_time_error);
    return FALSE;
  }
  return SetFileTime(file, creation, access, last_write);
}

// ---- Backup streams

struct ReadContext {
  std::string bytes;
  std::vector<std::size_t> record_ends;
  std::size_t position = 0;
};

inline std::string RealContent(HANDLE file) {
  std::string content;
  LARGE_INTEGER start = {};
  SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) content.append(buffer, read);
  return content;
}

inline BOOL WINAPI FakeBackupRead(HANDLE file, LPBYTE buffer, DWORD count, LPDWORD read, BOOL abort,
                                  BOOL process_security, LPVOID* context) {
  if (abort) {
    delete static_cast<ReadContext*>(*context);
    *context = nullptr;
    return TRUE;
  }
  if (volume.read_calls++ == volume.fail_read) {
    *read = 0;
    if (volume.on_read_failure) volume.on_read_failure();
    SetLastError(volume.read_error);
    return FALSE;
  }
  if (*context == nullptr) {
    auto* state = new ReadContext;
    const std::wstring path = volume.handles[file];
    const Streams& streams = volume.files[Key(path)];
    auto add = [state](DWORD id, const std::wstring& name, const std::string& data) {
      state->bytes += backup_test::StreamRecord(id, name, data);
      state->record_ends.push_back(state->bytes.size());
    };
    if (process_security) add(BACKUP_SECURITY_DATA, L"", streams.security);
    BY_HANDLE_FILE_INFORMATION information = {};
    GetFileInformationByHandle(file, &information);
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      add(BACKUP_DATA, L"", RealContent(file));
    for (const auto& [name, data] : streams.named) add(BACKUP_ALTERNATE_DATA, name, data);
    *context = state;
  }
  auto* state = static_cast<ReadContext*>(*context);
  const DWORD n = static_cast<DWORD>(std::min<std::size_t>(count, state->bytes.size() - state->position));
  std::memcpy(buffer, state->bytes.data() + state->position, n);
  state->position += n;
  *read = n;
  return TRUE;
}

// Moves within the data of the current record only.
inline BOOL WINAPI FakeBackupSeek(HANDLE, DWORD low, DWORD high, LPDWORD low_moved, LPDWORD high_moved,
                                  LPVOID* context) {
  auto* state = static_cast<ReadContext*>(*context);
  const std::uint64_t distance = (static_cast<std::uint64_t>(high) << 32) | low;
  std::size_t end = state->bytes.size();
  for (const std::size_t record_end : state->record_ends) {
    if (record_end > state->position) {
      end = record_end;
      break;
    }
  }
  const std::uint64_t moved = std::min<std::uint64_t>(distance, end - state->position);
  state->position += static_cast<std::size_t>(moved);
  *low_moved = static_cast<DWORD>(moved);
  *high_moved = static_cast<DWORD>(moved >> 32);
  return TRUE;
}

struct WriteContext {
  std::string pending;
};

// Applies the whole records at the front of the pending bytes.
inline void ApplyRecords(HANDLE file, WriteContext& state) {
  Streams& streams = volume.files[Key(volume.handles[file])];
  for (;;) {
    if (state.pending.size() < 20) return;
    DWORD id = 0, name_size = 0;
    std::int64_t size = 0;
    std::memcpy(&id, state.pending.data(), 4);
    std::memcpy(&size, state.pending.data() + 8, 8);
    std::memcpy(&name_size, state.pending.data() + 16, 4);
    const std::size_t total = 20 + name_size + static_cast<std::size_t>(size);
    if (state.pending.size() < total) return;
    const std::wstring name(reinterpret_cast<const wchar_t*>(state.pending.data() + 20), name_size / 2);
    const std::string data = state.pending.substr(20 + name_size, static_cast<std::size_t>(size));
    if (id == BACKUP_SECURITY_DATA) {
      streams.security = data;
    } else if (id == BACKUP_ALTERNATE_DATA) {
      streams.named.emplace_back(name, data);
    } else if (id == BACKUP_DATA) {
      DWORD written = 0;
      WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    }
    state.pending.erase(0, total);
  }
}

inline BOOL WINAPI FakeBackupWrite(HANDLE file, LPBYTE buffer, DWORD count, LPDWORD written, BOOL abort,
                                   BOOL process_security, LPVOID* context) {
  if (abort) {
    ++volume.write_aborts;
    delete static_cast<WriteContext*>(*context);
    *context = nullptr;
    if (volume.abort_fails) SetLastError(ERROR_INVALID_HANDLE);
    return !volume.abort_fails;
  }
  const int call = volume.write_calls++;
  volume.write_security.push_back(process_security != FALSE);
  if (*context == nullptr) *context = new WriteContext;
  if (const auto failure = volume.write_failures.find(call); failure != volume.write_failures.end()) {
    *written = volume.written_on_failure;
    SetLastError(failure->second);
    return FALSE;
  }
  auto* state = static_cast<WriteContext*>(*context);
  state->pending.append(reinterpret_cast<const char*>(buffer), count);
  volume.written.append(reinterpret_cast<const char*>(buffer), count);
  ApplyRecords(file, *state);
  *written = count;
  return TRUE;
}

// ---- Raw encrypted files

inline DWORD WINAPI FakeRawOpen(LPCWSTR path, ULONG flags, PVOID* context) {
  volume.raw_opens.emplace_back(path, flags);
  *context = &volume;
  return ERROR_SUCCESS;
}

inline DWORD WINAPI FakeRawRead(PFE_EXPORT_FUNC callback, PVOID callback_context, PVOID) {
  return callback(reinterpret_cast<PBYTE>(volume.raw_export.data()), callback_context,
                  static_cast<ULONG>(volume.raw_export.size()));
}

inline DWORD WINAPI FakeRawWrite(PFE_IMPORT_FUNC callback, PVOID callback_context, PVOID) {
  for (;;) {
    BYTE buffer[64];
    ULONG length = sizeof buffer;
    if (const DWORD answer = callback(buffer, callback_context, &length); answer != ERROR_SUCCESS)
      return answer;
    if (length == 0) return ERROR_SUCCESS;
    volume.raw_imported.append(reinterpret_cast<const char*>(buffer), length);
  }
}

inline VOID WINAPI FakeRawClose(PVOID) {}

// The NT layer of the fake: its file opens go to FakeCreateFile, every other call to the system.
struct FakeLayer : Windows::LayerNT {
  HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE template_file) override {
    return FakeCreateFile(path, access, share, security, disposition, flags, template_file);
  }
};

// The fake in place for one test, the real calls back afterwards.
struct FakeScope : backup_test::ApiScope {
  native_testing::LayerScope<FakeLayer> layer;

  FakeScope() {
    volume = Volume{};
    Common::detail::FileCalls& api = Common::detail::g_file_calls;
    api.get_file_attributes_ex = FakeAttributeData;
    api.get_file_information_by_handle = FakeInformation;
    api.set_file_time = FakeSetFileTime;
    api.device_io_control = FakeControl;
    api.backup_read = FakeBackupRead;
    api.backup_seek = FakeBackupSeek;
    api.backup_write = FakeBackupWrite;
    api.open_encrypted_file_raw = FakeRawOpen;
    api.read_encrypted_file_raw = FakeRawRead;
    api.write_encrypted_file_raw = FakeRawWrite;
    api.close_encrypted_file_raw = FakeRawClose;
  }
};

// ---- The caller's side

struct Chunk {
  std::uint8_t type;
  std::string body;
  bool ended = false;
};

// Chunks in memory. The type-2 chunk's write numbered fail_stream_write (from 1) fails once.
struct ChunkWriter final : file_backup_writer {
  struct Stream final : file_backup_stream {
    Stream(ChunkWriter& writer, std::size_t index) : writer(writer), index(index) {}
    ~Stream() override { writer.chunks[index].ended = true; }
    void Write(std::unique_ptr<raw_data> block) override {
      Chunk& chunk = writer.chunks[index];
      if (chunk.type == kBackupStreamChunk && ++writer.stream_writes == writer.fail_stream_write) {
        AssignError(Common::MakeError(COMMON_ERROR_SITE, Common::kDiskFullErrorCode));
        return;
      }
      chunk.body.append(reinterpret_cast<const char*>(block->data + block->offset), block->size);
    }
    ChunkWriter& writer;
    std::size_t index;
  };
  std::unique_ptr<file_backup_stream> CreateChunk(std::uint8_t type) override {
    chunks.push_back({type, {}});
    return std::make_unique<Stream>(*this, chunks.size() - 1);
  }
  std::vector<std::uint8_t> Types() const {
    std::vector<std::uint8_t> types;
    for (const Chunk& chunk : chunks) types.push_back(chunk.type);
    return types;
  }
  const Chunk* Find(std::uint8_t type) const {
    for (const Chunk& chunk : chunks) {
      if (chunk.type == type) return &chunk;
    }
    return nullptr;
  }
  std::vector<Chunk> chunks;
  int stream_writes = 0;
  int fail_stream_write = 0;
};

// A chunk body read in pieces of at most limit bytes; with end_error, reading at the end records "end of
// file" instead of answering 0 bytes.
struct ChunkBody final : i_file {
  ChunkBody(std::string bytes, bool end_error) : bytes(std::move(bytes)), end_error(end_error) {}
  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
    read = 0;
    if (HasError()) return;
    if (position == bytes.size() && end_error && count > 0) {
      AssignError(Common::MakeError(COMMON_ERROR_SITE, Common::kEndOfFileErrorCode));
      return;
    }
    read = static_cast<std::uint32_t>(std::min<std::size_t>(count, bytes.size() - position));
    std::memcpy(buffer, bytes.data() + position, read);
    position += read;
  }
  using i_file::Read;
  std::string bytes;
  bool end_error;
  std::size_t position = 0;
};

struct ChunkReader final : file_backup_reader {
  explicit ChunkReader(std::vector<Chunk> chunks, bool end_error = false)
      : chunks(std::move(chunks)), end_error(end_error) {}
  std::unique_ptr<i_file> NextChunk(std::uint8_t& type) override {
    if (next == chunks.size()) return nullptr;
    const Chunk& chunk = chunks[next++];
    type = chunk.type;
    return std::make_unique<ChunkBody>(chunk.body, end_error);
  }
  std::vector<Chunk> chunks;
  bool end_error;
  std::size_t next = 0;
};

// The caller's observer: answers its questions in turn (the last answer again when they run out), can
// cancel from a given poll on and can act when asked.
struct Callback final : file_backup_callback {
  void SetProgress(std::uint64_t total) override { reports.push_back(total); }
  bool IsCancelled() override { return ++polls >= cancel_from; }
  BackupDecision Ask(const Common::Error& error, const wchar_t* path) override {
    asked.push_back(backup_test::Codes(error));
    asked_paths.push_back(path);
    if (on_ask) on_ask();
    const std::size_t index = std::min(asked.size() - 1, answers.size() - 1);
    return answers.empty() ? BackupDecision::Ignore : answers[index];
  }
  std::vector<std::uint64_t> reports;
  int polls = 0;
  int cancel_from = 1 << 30;
  std::vector<BackupDecision> answers;
  std::vector<std::vector<std::uint32_t>> asked;
  std::vector<std::wstring> asked_paths;
  std::function<void()> on_ask;
};

// The errors the trace hook heard at level 2 and above, with their Path fields, while it lives.
struct Traced {
  int level;
  std::vector<std::uint32_t> codes;
  std::wstring path;
};

struct TraceCatcher {
  TraceCatcher() {
    errors().clear();
    Common::SetTraceThreshold(2);
    Common::SetTraceErrorHandler([](void*, int level, const Common::Error& error) {
      const Common::ErrorRecord* head = error.Record();
      const wchar_t* path = head != nullptr ? head->kind->GetWideTextField(head, "Path") : nullptr;
      errors().push_back({level, backup_test::Codes(error), path != nullptr ? path : L""});
    });
  }
  ~TraceCatcher() { Common::SetTraceErrorHandler(nullptr); }
  static std::vector<Traced>& errors() {
    static std::vector<Traced> list;
    return list;
  }
};

inline std::string ReadRealFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content = RealContent(file);
  CloseHandle(file);
  return content;
}

inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace backup_fake
