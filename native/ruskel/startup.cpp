/*
 * Brings the uninstaller's process up, runs the application and takes the process down again in a
 * fixed order. RunProgram drives it all: it narrows the DLL search path, prepares the storage of
 * runtime libraries, starts GDI+, Winsock, OLE, the common controls and rich edit, then hands the
 * command line to the application. A failure of the storage or of Winsock ends the program with
 * kStartupFailedCode, while the other steps are only asserted. GDI+ starts either before or after
 * the path is narrowed, depending on the system, and its token must reach the matching shutdown on
 * each way out.
 */
#include "ruskel/startup.h"

#include <winsock2.h>
#include <commctrl.h>
#include <ole2.h>
#include <gdiplus.h>
#include <openssl/crypto.h>

#include <memory>
#include <optional>
#include <vector>

#include "common/assert.h"
#include "common/error.h"
#include "common/module_resources.h"
#include "common/translate.h"
#include "dezudororo/common/http/include/http/curl_transport.h"
#include "dezudororo/installer/applications/common/logic/uninstall_application.h"
#include "dezudororo/installer/applications/common/ui/images.h"
#include "dezudororo/installer/domain/installer/inspection.h"
#include "dezudororo/installer/include/installer/temporary_dll_storage.h"
#include "ruskel/message_keys.h"

namespace Ruskel {
namespace {

// Looked up at run time because a static import of a function the system lacks would keep the
// program from starting. The result is null when the export is absent.
template <typename Function>
Function KernelExport(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
using SetDllDirectoryAFunction = BOOL(WINAPI*)(LPCSTR);

bool HasSetDefaultDllDirectories() {
  return KernelExport<SetDefaultDllDirectoriesFunction>("SetDefaultDllDirectories") != nullptr;
}

ULONG_PTR StartGdiplus() {
  Gdiplus::GdiplusStartupInput input;  // version 1, no callback, GDI+'s own thread, external codecs
  ULONG_PTR token = 0;
  const Gdiplus::Status status = Gdiplus::GdiplusStartup(&token, &input, nullptr);
  // A failed start is asserted, not returned, so callers can't tell it from the token.
  COMMON_SAFE_ASSERT(status == Gdiplus::Ok);
  return token;
}

// Makes GDI+ look the system's fonts up once.
void ProbeSegoeUi() {
  Gdiplus::GpFontFamily* family = nullptr;
  // Only the lookup matters: the family is freed at once, and a missing font is no error.
  if (Gdiplus::DllExports::GdipCreateFontFamilyFromName(L"Segoe UI", nullptr, &family) == Gdiplus::Ok) {
    Gdiplus::DllExports::GdipDeleteFontFamily(family);
  }
}

// Turns a Common::Error, such as a missing name resource, into null for RunProgram to test. Other
// exceptions pass through.
std::unique_ptr<DezudororoInstaller::TemporaryDllStorage> MakeDllStorage() {
  try {
    std::vector<std::wstring> names;
    for (const char* entry : kRuntimeLibraryEntries) names.push_back(LoadStringResourceToString(entry));
    return std::make_unique<DezudororoInstaller::TemporaryDllStorage>(names);
  } catch (const Common::Error&) {
    return nullptr;
  }
}

bool StartWinsock() {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 0), &data) != 0) return false;
  // WSAStartup can succeed and still offer a different version from the one asked for, so the
  // version is compared as well.
  if (data.wVersion == MAKEWORD(2, 0)) return true;
  // Started, but at another version: the start is undone before the refusal.
  WSACleanup();
  return false;
}

}  // namespace

bool NeedsEarlyGdiplusStartup() {
  // 6.0 is Windows Vista and 6.1 is Windows 7. Both conditions must hold: one of these systems,
  // and the export present.
  const bool vista_or_7 = DezudororoInstaller::IsWindowsVersionEqual({.major = 6, .minor = 0}) ||
                          DezudororoInstaller::IsWindowsVersionEqual({.major = 6, .minor = 1});
  return vista_or_7 && HasSetDefaultDllDirectories();
}

void RestrictDllSearchPath() {
  if (const auto set_default = KernelExport<SetDefaultDllDirectoriesFunction>("SetDefaultDllDirectories")) {
    // From here on a library loaded by bare name is looked for in System32 only. The older call
    // below is used when this one is absent or fails.
    if (set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  }
  if (const auto set_directory = KernelExport<SetDllDirectoryAFunction>("SetDllDirectoryA")) set_directory("");
}

std::wstring LoadStringResourceToString(const char* name) {
  const Common::WideChar* text = Common::FindStringResource(name);
  if (text == nullptr) {
    // A missing string is treated as a broken package, with a translated message; callers never
    // get an empty string in its place.
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE_AT("ruskel/startup", "LoadStringResourceToString", __LINE__),
                                       kBrokenPackageCode, Common::TranslateText(Ruskel::Msg::BrokenPackage));
  }
  return text;
}

HRESULT ApplicationModule::Init(HINSTANCE instance) {
  instance_ = instance;
  // The thread that calls Init is recorded as the main one, and this happens even when a null
  // instance makes the call fail.
  main_thread_ = GetCurrentThreadId();
  return instance == nullptr ? E_INVALIDARG : S_OK;
}

void ApplicationModule::Term() {
  instance_ = nullptr;
  main_thread_ = 0;
}

ApplicationModule& GetApplicationModule() {
  // Created at the first call and shared by the whole process.
  static ApplicationModule module;
  return module;
}

int RunProgram(HINSTANCE instance, const wchar_t* command_line) {
  const bool early_gdiplus = NeedsEarlyGdiplusStartup();
  ULONG_PTR gdiplus = 0;
  if (early_gdiplus) {
    gdiplus = StartGdiplus();
    ProbeSegoeUi();
  }
  RestrictDllSearchPath();
  std::unique_ptr<DezudororoInstaller::TemporaryDllStorage> storage = MakeDllStorage();
  if (!storage) {
    // Only the early start has happened at this point; otherwise there is no token to shut down.
    if (early_gdiplus) Gdiplus::GdiplusShutdown(gdiplus);
    return kStartupFailedCode;
  }
  // The counterpart of the early start: exactly one of the two runs.
  if (!early_gdiplus) gdiplus = StartGdiplus();
  if (!StartWinsock()) {
    Gdiplus::GdiplusShutdown(gdiplus);
    return kStartupFailedCode;
  }
  const HRESULT ole = OleInitialize(nullptr);
  COMMON_SAFE_ASSERT(SUCCEEDED(ole));
  INITCOMMONCONTROLSEX controls{sizeof(controls), kCommonControlClasses};
  const BOOL controls_ready = InitCommonControlsEx(&controls);
  COMMON_SAFE_ASSERT(controls_ready);
  // Loading the library registers the rich edit window class, so it must stay loaded as long as
  // such windows may exist.
  const HMODULE rich_edit = LoadLibraryA("riched20.dll");
  COMMON_SAFE_ASSERT(rich_edit != nullptr);
  ApplicationModule& module = GetApplicationModule();
  const HRESULT module_ready = module.Init(instance);
  COMMON_SAFE_ASSERT(SUCCEEDED(module_ready));

  // OpenSSL from the storage registers no exit handler (its code is gone by the time the process exits): it is
  // cleaned up here, after libcurl, while its libraries are still loaded.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // OpenSSL heeds the flag above only at its first initialisation, so that call has to come before
  // libcurl, which may initialise OpenSSL itself.
  auto curl = std::make_unique<Http::Curl::GlobalInitializer>();
  auto application = std::make_unique<HalbrinInstaller::UninstallApplication>(
      std::wstring(command_line != nullptr ? command_line : L""));
  const std::uint32_t result = application->Run();

  module.Term();
  // Both objects are held by pointer so that they can be destroyed here. As plain locals they
  // would live to the end of the function, past OPENSSL_cleanup.
  application.reset();
  curl.reset();
  OPENSSL_cleanup();
  // Released while GDI+ still runs, since GDI+ objects must not outlive its shutdown.
  WTLUtils::ImageCache::Release();
  if (rich_edit != nullptr) FreeLibrary(rich_edit);
  OleUninitialize();
  Gdiplus::GdiplusShutdown(gdiplus);
  // Last, because the steps above may still run code from the libraries it holds.
  storage.reset();
  return static_cast<int>(result);
}

}  // namespace Ruskel
