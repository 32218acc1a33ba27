// What the tests of the stream chunker, the backup steps and the change journal share: error chains as code
// lists, the file library's call table put back after a test, backup-stream records and a chunk consumer that
// keeps what it gets.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "file/detail/file_api.h"
#include "file/winnt_backup.h"
#include "testing/override.h"

namespace backup_test {

// The codes of the chain, head first.
inline std::vector<std::uint32_t> Codes(const Common::Error& error) {
  std::vector<std::uint32_t> codes;
  for (Common::Error at = error; at.Record() != nullptr; at = Common::Error::GetInner(at)) {
    codes.push_back(Common::Error::GetCode(at));
  }
  return codes;
}

inline std::string FunctionField(const Common::Error& error) {
  const Common::ErrorRecord* head = error.Record();
  const char* text = head != nullptr ? head->kind->GetTextField(head, "function") : nullptr;
  return text != nullptr ? text : "<none>";
}

// The system value of the error's cause (a Windows error in HRESULT form); ~0 without one.
inline std::uint64_t WindowsCause(const Common::Error& error) {
  const Common::Error cause = Common::Error::GetInner(error);
  if (Common::Error::GetCode(cause) != Common::kSystemErrorCode) return ~0ull;
  return cause.Record()->kind->GetNumberField(cause.Record(), "code");
}

// The file call table, put back as it was at the end of the scope.
struct ApiScope {
  native_testing::Override<Common::detail::FileCalls> api{Common::detail::g_file_calls};
};

// A Win32 backup-stream record: the 20-byte header, the name, the data.
inline std::string StreamRecord(DWORD id, const std::wstring& name, const std::string& data) {
  std::string record(20, '\0');
  const std::int64_t size = static_cast<std::int64_t>(data.size());
  const DWORD name_size = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(&record[0], &id, 4);
  std::memcpy(&record[8], &size, 8);
  std::memcpy(&record[16], &name_size, 4);
  record.append(reinterpret_cast<const char*>(name.data()), name_size);
  return record + data;
}

// A consumer that keeps the chunks' sizes and bytes; it can refuse chunks or fail a write.
struct RecordingConsumer final : file_backup_stream {
  std::unique_ptr<raw_data> Create(std::uint64_t bytes) override {
    requested.push_back(bytes);
    return refuses_chunks ? nullptr : file_backup_raw_data_factory::Create(bytes);
  }
  void Write(std::unique_ptr<raw_data> chunk) override {
    if (HasError()) return;
    if (++writes == fail_at_write) {
      AssignError(Common::MakeError(COMMON_ERROR_SITE, Common::kDiskFullErrorCode));
      return;
    }
    sizes.push_back(chunk->size);
    body.append(reinterpret_cast<const char*>(chunk->data + chunk->offset), chunk->size);
  }
  std::vector<std::uint64_t> requested;
  std::vector<std::uint64_t> sizes;
  std::string body;
  int writes = 0;
  int fail_at_write = 0;
  bool refuses_chunks = false;
};

// A folder of its own below the temporary folder, removed with what the test left in it.
class TempFolder {
 public:
  explicit TempFolder(const wchar_t* name) {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + name + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempFolder() {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path_ + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring entry = path_ + L"\\" + found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          RemoveDirectoryW(entry.c_str());
        } else {
          DeleteFileW(entry.c_str());
        }
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
    RemoveDirectoryW(path_.c_str());
  }
  std::wstring Path(const wchar_t* name) const { return path_ + L"\\" + name; }
  // A file holding content.
  std::wstring File(const wchar_t* name, const std::string& content) const {
    const std::wstring path = Path(name);
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    return path;
  }

 private:
  std::wstring path_;
};

}  // namespace backup_test
