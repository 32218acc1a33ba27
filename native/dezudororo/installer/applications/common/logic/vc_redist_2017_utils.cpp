#include "dezudororo/installer/applications/common/logic/vc_redist_2017_utils.h"

#include <shlobj.h>

#include <vector>

#include "common/error.h"
#include "common/text_format.h"
#include "common/translate.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {
namespace detail {
VersionCalls g_version_calls = {GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW, SHGetFolderPathW};
}  // namespace detail

namespace {

Common::Error PathError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                        const std::wstring& path) {
  const std::wstring text = Common::Format(std::wstring(Common::TranslateText(message)), {path});
  return Common::MakeErrorWithMessage(site, code, text.c_str());
}

[[noreturn]] void ThrowVersionFailed(const std::wstring& path, DWORD windows_error) {
  Common::Error error = PathError(COMMON_ERROR_SITE, kFileVersionFailedCode, Ruskel::Msg::FileVersionFailed, path);
  throw Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
}

}  // namespace

Common::Version GetFileVersion(const std::wstring& path) {
  const auto& calls = detail::g_version_calls;
  DWORD handle = 0;
  const DWORD size = calls.get_size(path.c_str(), &handle);
  if (size == 0) {
    const DWORD windows_error = GetLastError();
    if (windows_error == ERROR_FILE_NOT_FOUND)
      throw PathError(COMMON_ERROR_SITE, kFileNotFoundCode, Ruskel::Msg::VersionFileNotFound, path);
    ThrowVersionFailed(path, windows_error);
  }
  std::vector<std::uint8_t> data(size);
  if (!calls.get_info(path.c_str(), 0, size, data.data())) ThrowVersionFailed(path, GetLastError());
  void* value = nullptr;
  UINT length = 0;
  if (!calls.query_value(data.data(), L"\\", &value, &length)) ThrowVersionFailed(path, GetLastError());
  if (value == nullptr || length != sizeof(VS_FIXEDFILEINFO))
    throw PathError(COMMON_ERROR_SITE, kFileVersionFailedCode, Ruskel::Msg::FileVersionFailed, path);
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
  return Common::Version(HIWORD(info->dwProductVersionMS), LOWORD(info->dwProductVersionMS),
                         HIWORD(info->dwProductVersionLS), LOWORD(info->dwProductVersionLS));
}

std::wstring GetSystemDir() {
  wchar_t folder[MAX_PATH] = {};
  const HRESULT result = detail::g_version_calls.get_folder_path(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT,
                                                                 folder);
  if (FAILED(result)) {
    Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kSystemFolderFailedCode,
                                                       Common::TranslateText(Ruskel::Msg::SystemFolderFailed));
    throw Common::Error::AddHResult(error, static_cast<std::uint32_t>(result));
  }
  folder[MAX_PATH - 1] = 0;
  return folder;
}

bool IsUcrtInstalled() {
  try {
    const std::wstring path = FileUtils::JoinPath(GetSystemDir(), L"ucrtbase.dll");
    return GetFileVersion(path).Compare(Common::Version(10, 0, 10240, 0)) >= 0;
  } catch (const Common::Error& error) {
    if (Common::Error::GetCode(error) == kFileNotFoundCode) return false;
    throw;
  }
}

}  // namespace HalbrinInstaller
