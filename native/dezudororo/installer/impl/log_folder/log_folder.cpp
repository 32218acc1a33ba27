#include "dezudororo/installer/impl/log_folder/log_folder.h"

#include <windows.h>

#include <cstdio>

#include "common/error.h"
#include "common/translate.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "file/dir.h"
#include "ruskel/message_keys.h"

namespace DezudororoInstaller {

std::wstring GetInstallLogDir() {
  std::wstring common;
  try {
    common = FileUtils::Detail::QuerySpecialDirectoryFullPath(special_common_appdata);
  } catch (const Common::Error& cause) {
    Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kInstallationErrorCode,
                                                       Common::TranslateText(Ruskel::Msg::InstallationError));
    throw Common::Error::SetCause(error, cause);
  }
  return FileUtils::JoinPath(FileUtils::JoinPath(common, Common::TranslateText(Ruskel::Msg::CompanyFolder)),
                             L"InstallationLogs");
}

std::wstring GetDefaultLogDirectory() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t stamp[32];
  std::swprintf(stamp, sizeof stamp / sizeof stamp[0], L"%04u-%02u-%02u-%02u-%02u-%02u", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  return FileUtils::JoinPath(GetInstallLogDir(), stamp);
}

}  // namespace DezudororoInstaller
