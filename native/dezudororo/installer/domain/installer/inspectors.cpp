#include <windows.h>

#include <shlwapi.h>

#include <vector>

#include "common/error.h"
#include "common/translate.h"
#include "common/utilities.h"
#include "dezudororo/installer/domain/installer/inspection.h"
#include "inst_supp/service_supp/windows_service.h"
#include "ruskel/message_keys.h"
#include "winex/delay_load.h"
#include "winex/layer_nt.h"
#include "winex/security.h"

namespace DezudororoInstaller {
namespace {

Windows::DelayLoad::Library g_msi("msi.dll");
WINDOWS_DELAY_IMPORT(g_msi, 195u, UINT, WINAPI, MsiGetFileVersionByOrdinal,
                     (LPCWSTR path, LPWSTR version, DWORD* version_size, LPWSTR language,
                      DWORD* language_size),
                     (path, version, version_size, language, language_size))

bool IsServiceStopped(const std::wstring& name) {
  return ServiceSupp::WindowsService(name, L"").IsStopped();
}
bool ServiceAcceptsStop(const std::wstring& name) {
  return ServiceSupp::WindowsService(name, L"").IsStoppable();
}

void Report(MessageConsumer& consumer, std::int32_t kind, std::uint32_t message) {
  consumer.Consume(Message{kind, Common::TranslateText(message)});
}

[[noreturn]] void ThrowMsiVersionError(const Common::ErrorLocation& location, const Common::Error& cause) {
  Common::Error error = Common::MakeErrorWithMessage(location, kMsiVersionErrorCode,
                                                     Common::TranslateText(Ruskel::Msg::MsiVersionFailed));
  throw Common::Error::SetCause(error, cause);
}

[[noreturn]] void ThrowMsiVersionError(const Common::ErrorLocation& location, DWORD windows_error) {
  Common::Error error = Common::MakeErrorWithMessage(location, kMsiVersionErrorCode,
                                                     Common::TranslateText(Ruskel::Msg::MsiVersionFailed));
  throw Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
}

}  // namespace

namespace detail {
InspectionCalls g_inspection_calls = {&Windows::IsUserAdmin, &MsiGetFileVersionByOrdinal, &IsServiceStopped,
                                      &ServiceAcceptsStop};
}  // namespace detail

void SystemVersionInspector::Examine(MessageConsumer& consumer) {
  if (IsWindowsVersionLess({5, 1, 3, 0})) Report(consumer, kMessageError, Ruskel::Msg::UnsupportedWindows);
}

void CheckBitnessInspector::Examine(MessageConsumer& consumer) {
#ifdef _WIN64
  const bool mismatch = false;  // a 64-bit program matches every system it runs on
#else
  BOOL wow64 = FALSE;
  const bool mismatch = IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
  if (mismatch) Report(consumer, kMessageError, Ruskel::Msg::BitnessMismatch);
}

void AdminPermissionsInspector::Examine(MessageConsumer& consumer) {
  if (!detail::g_inspection_calls.is_user_admin())
    Report(consumer, kMessageError, Ruskel::Msg::OnlyAdministrators);
}

void MsiVersionInspector::Examine(MessageConsumer& consumer) {
  const detail::InspectionCalls& calls = detail::g_inspection_calls;
  std::vector<wchar_t> folder(MAX_PATH + 1);
  UINT length =
      Windows::LayerNT::Instance->GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length >= folder.size()) {  // the size needed, terminator included
    folder.resize(length);
    length = Windows::LayerNT::Instance->GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  }
  if (length == 0 || length >= folder.size()) ThrowMsiVersionError(COMMON_ERROR_SITE, GetLastError());
  std::vector<wchar_t> path(folder.begin(), folder.begin() + length);
  path.resize(static_cast<std::size_t>(length) + MAX_PATH);
  if (!PathAppendW(path.data(), L"msi.dll")) ThrowMsiVersionError(COMMON_ERROR_SITE, GetLastError());

  wchar_t version[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH + 1;
  UINT result = 0;
  try {
    result = calls.get_file_version(path.data(), version, &size, nullptr, nullptr);
  } catch (const Common::Error& error) {
    ThrowMsiVersionError(COMMON_ERROR_SITE, error);  // msi.dll or its entry is missing
  }
  if (result != ERROR_SUCCESS) ThrowMsiVersionError(COMMON_ERROR_SITE, result);
  version[MAX_PATH] = 0;
  VersionNumber found;
  ParseVersionNumber(found, version);
  if (CompareVersionNumbers(found, MakeVersionNumber(3, 1, 0, 0)) < 0) {
    Report(consumer, kMessageError, Ruskel::Msg::MsiTooOld);
  }
}

void ConcurrentInstallationInspector::Examine(MessageConsumer& consumer) {
  bool busy = false;
  try {
    const detail::InspectionCalls& calls = detail::g_inspection_calls;
    busy = !calls.is_service_stopped(L"msiserver") && !calls.service_accepts_stop(L"msiserver");
  } catch (const Common::Error&) {
    Report(consumer, kMessageWarning, Ruskel::Msg::ConcurrentCheckFailed);
    return;
  }
  if (busy) Report(consumer, kMessageError, Ruskel::Msg::ConcurrentInstallation);
}

}  // namespace DezudororoInstaller
