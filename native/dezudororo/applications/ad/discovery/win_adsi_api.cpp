#include "dezudororo/applications/ad/discovery/win_adsi_api.h"

#include <lm.h>

#include "common/messages.h"
#include "common/text_format.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup::AD {

namespace {

constexpr char kUnit[] = "dezudororo\\applications\\ad\\discovery\\win_adsi_api";

[[noreturn]] void ThrowNamed(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                             const std::string& name, DWORD windows_error) {
  const std::wstring text =
      Common::Format(std::wstring(Common::GetMessageText(message)), {Common::Utf8ToWide(name.c_str())});
  Common::Error error = Common::MakeErrorWithMessage(site, code, text.c_str());
  throw Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
}

}  // namespace

HMODULE LoadWinLibrary(const std::string& name) {
  HMODULE module = LoadLibraryA(name.c_str());
  if (module == nullptr) {
    const DWORD error = GetLastError();
    ThrowNamed(COMMON_ERROR_SITE_AT(kUnit, "`anonymous namespace'::LoadWinLibrary", 27),
               kLoadLibraryErrorCode, CustomActionFramework::Msg::AdLoadLibraryFailed, name, error);
  }
  return module;
}

FARPROC GetFunction(HMODULE module, const std::string& name) {
  FARPROC function = GetProcAddress(module, name.c_str());
  if (function == nullptr) {
    const DWORD error = GetLastError();
    ThrowNamed(COMMON_ERROR_SITE_AT(kUnit, "`anonymous namespace'::GetFunction", 40), kLoadFunctionErrorCode,
               CustomActionFramework::Msg::AdLoadFunctionFailed, name, error);
  }
  return function;
}

WinAdsiApi::WinAdsiApi() : library_(LoadWinLibrary("NETAPI32.dll")) {
  try {
    open_ = reinterpret_cast<OpenFunction>(GetFunction(library_, "DsGetDcOpenW"));
    next_ = reinterpret_cast<NextFunction>(GetFunction(library_, "DsGetDcNextW"));
    close_ = reinterpret_cast<CloseFunction>(GetFunction(library_, "DsGetDcCloseW"));
  } catch (...) {
    FreeLibrary(library_);
    throw;
  }
}

WinAdsiApi::~WinAdsiApi() {
  FreeLibrary(library_);
}

DWORD WinAdsiApi::GetPrimaryDomainInformation(const wchar_t* server, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL level,
                                              DomainInfo& info) {
  PBYTE buffer = nullptr;
  const DWORD result = DsRoleGetPrimaryDomainInformation(server, level, &buffer);
  if (result == ERROR_SUCCESS && buffer != nullptr) {
    info = DomainInfo(reinterpret_cast<DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(buffer),
                      [](DSROLE_PRIMARY_DOMAIN_INFO_BASIC* record) { DsRoleFreeMemory(record); });
  }
  return result;
}

DWORD WinAdsiApi::EnumerateDomainControllers(const std::wstring& domain,
                                             std::list<std::wstring>& controllers) {
  HANDLE context = nullptr;
  DWORD result = open_(domain.c_str(), kNotifyAfterSiteRecords, nullptr, nullptr, nullptr, 0, &context);
  if (result != ERROR_SUCCESS) return result;
  while (result == ERROR_SUCCESS || result == ERROR_FILEMARK_DETECTED) {
    ULONG count = 0;
    void* addresses = nullptr;
    LPWSTR host = nullptr;
    result = next_(context, &count, &addresses, &host);
    if (result == ERROR_SUCCESS && host != nullptr) {
      controllers.emplace_back(host);
      NetApiBufferFree(host);
    }
    if (addresses != nullptr) LocalFree(addresses);
  }
  close_(context);
  return result;
}

}  // namespace AppBackup::AD
