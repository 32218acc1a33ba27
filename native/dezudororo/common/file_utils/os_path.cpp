// Paths of the custom actions: the well-known folders, the module's and the executable's places, and the
// joining and splitting of paths.
#include <windows.h>

#include <memory>
#include <vector>

#include "common/messages.h"
#include "errors.h"
#include "file/dir.h"
#include "file/windows/win32_dir.h"
#include "file_utils.h"

namespace FileUtils {
namespace {

constexpr DWORD kModulePathCapacity = 260;
constexpr DWORD kLongPathCapacity = 261;

std::wstring ModuleFileName(HMODULE module) {
  wchar_t buffer[kModulePathCapacity + 1] = {};
  const DWORD length = GetModuleFileNameW(module, buffer, kModulePathCapacity);
  return std::wstring(buffer, length);
}

Common::Error LongPathError(const Common::ErrorLocation& site) {
  Common::Error error = Common::MakeError(site, kUnknownDirectoryCode);
  return Common::Error::AddWindowsError(error, site, static_cast<std::int32_t>(GetLastError()));
}

std::wstring LongPath(const std::wstring& path) {
  std::vector<wchar_t> buffer(kLongPathCapacity);
  DWORD length = GetLongPathNameW(path.c_str(), buffer.data(), kLongPathCapacity);
  if (length == 0) throw LongPathError(COMMON_ERROR_SITE);
  if (length < kLongPathCapacity) return std::wstring(buffer.data(), length);
  buffer.resize(length);
  const DWORD needed = length;
  length = GetLongPathNameW(path.c_str(), buffer.data(), needed);
  if (length == 0 || length >= needed) throw LongPathError(COMMON_ERROR_SITE);
  return std::wstring(buffer.data(), length);
}

std::wstring ProductFolder() {
  return Common::GetMessageText(Common::Msg::ProductDisplayName);
}

}  // namespace

namespace Detail {

std::wstring QuerySpecialDirectoryFullPath(std::uint32_t id) {
  std::unique_ptr<win32_dir> root(CreateRootDir());
  if (!root) throw Common::MakeError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode);
  std::unique_ptr<i_dir> dir(root->OpenSpecialDir(id));
  detail::ThrowIfError(root.get(), dir.get());
  if (!dir) throw Common::MakeError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode);
  const Common::WideChar* path = dir->GetPath();
  std::wstring result = path != nullptr ? path : L"";
  return id == special_temp ? LongPath(result) : result;
}

}  // namespace Detail

std::wstring QueryDirectoryFullPathByID(std::uint32_t number) {
  switch (number) {
    case 0:
      return GetModuleDirectory();
    case 1: {
      std::unique_ptr<win32_dir> root(CreateRootDir());
      if (!root) throw Common::MakeError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode);
      std::unique_ptr<rio_dir> dir(root->OpenDir(L"."));
      detail::ThrowIfError(root.get(), dir.get());
      if (!dir) throw Common::MakeError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode);
      return dir->GetPath();
    }
    case 2:
      return Detail::QuerySpecialDirectoryFullPath(special_temp);
    case 3:
      return Detail::QuerySpecialDirectoryFullPath(special_common_appdata);
    case 4:
      return CombinePath(QueryDirectoryFullPathByID(3), ProductFolder());
    case 5:
      return GetParentPath(GetExecutablePath());
    case 6:
      return Detail::QuerySpecialDirectoryFullPath(special_appdata);
    case 7:
      return CombinePath(QueryDirectoryFullPathByID(6), ProductFolder());
    default:
      throw Common::MakeError(COMMON_ERROR_SITE, kUnknownDirectoryCode);
  }
}

std::wstring QueryDirectoryPathByID(std::uint32_t number, const std::wstring& part1,
                                    const std::wstring& part2) {
  return CombinePath(QueryDirectoryFullPathByID(number), part1, part2);
}

std::wstring JoinPath(const std::wstring& a, const std::wstring& b) {
  if (!a.empty() && !b.empty() && a.back() != L'/' && a.back() != L'\\') return a + L"\\" + b;
  return a + b;
}

std::wstring CombinePath(const std::wstring& left, const std::wstring& right) {
  if (!left.empty() && left.back() == L'\\') return left + right;
  return left + L'\\' + right;
}

std::wstring CombinePath(const std::wstring& left, const std::wstring& middle, const std::wstring& right) {
  return CombinePath(left, CombinePath(middle, right));
}

std::wstring GetLastPathComponent(const std::wstring& path) {
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == L'/' || path[end - 1] == L'\\')) --end;
  if (end == 0) return std::wstring();
  const std::size_t last = path.find_last_of(L"/\\", end - 1);
  return last == std::wstring::npos ? path.substr(0, end) : path.substr(last + 1, end - last - 1);
}

std::wstring GetParentPath(const std::wstring& path) {
  const std::size_t last = path.rfind(L'\\');
  return last == std::wstring::npos ? path : path.substr(0, last);
}

std::wstring GetModuleDirectory() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&GetModuleDirectory), &module);
  return GetParentPath(ModuleFileName(module));
}

std::wstring GetExecutablePath() {
  return ModuleFileName(nullptr);
}

}  // namespace FileUtils
