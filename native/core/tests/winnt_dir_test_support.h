// Helpers of the NT directory tests: error fields, directories on a path, and the scope that puts back the
// call tables the tests replace.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "common/error.h"
#include "file/detail/file_api.h"
#include "file/detail/winnt_dir_api.h"
#include "file/windows/winnt_dir.h"

namespace winnt_test {

inline std::uint32_t CodeOf(file_object& object) {
  return Common::Error::GetCode(object.TakeError());
}

inline std::string FunctionOf(const Common::Error& error) {
  const Common::ErrorRecord* record = error.Record();
  const char* text = record != nullptr ? record->kind->GetTextField(record, "function") : nullptr;
  return text != nullptr ? text : "<none>";
}

inline std::wstring PathOf(const Common::Error& error) {
  const Common::ErrorRecord* record = error.Record();
  const wchar_t* text = record != nullptr ? record->kind->GetWideTextField(record, "path") : nullptr;
  return text != nullptr ? text : L"<none>";
}

// The Windows error in HRESULT form of the error's system cause; 0 without one.
inline std::uint64_t WindowsErrorOf(const Common::Error& error) {
  const Common::Error inner = Common::Error::GetInner(error);
  const Common::ErrorRecord* record = inner.Record();
  return record != nullptr ? record->kind->GetNumberField(record, "code") : 0;
}

// An NT directory on path (as the directories resolve it), with the given token.
inline std::unique_ptr<winnt_dir> OpenNtDir(const std::wstring& path, LogonToken token = {}) {
  std::unique_ptr<winnt_dir> root(new winnt_dir(L"", std::move(token)));
  return std::unique_ptr<winnt_dir>(static_cast<winnt_dir*>(root->OpenDir(path.c_str())));
}

// Puts both call tables back at the end of a test.
struct TableScope {
  TableScope() = default;
  TableScope(const TableScope&) = delete;
  TableScope& operator=(const TableScope&) = delete;
  ~TableScope() {
    Common::detail::g_file_calls = file_api;
    Common::detail::g_nt_dir_calls = nt_dir_api;
  }
  Common::detail::FileCalls file_api = Common::detail::g_file_calls;
  Common::detail::NtDirCalls nt_dir_api = Common::detail::g_nt_dir_calls;
};

}  // namespace winnt_test
