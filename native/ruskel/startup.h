// The uninstaller's start-up pieces: where DLLs are looked for, the runtime libraries named by resource.xml,
// the window toolkit's application module, and the whole start-up and shut-down around the application run.
//
//   return Ruskel::RunProgram(instance, command_line);  // the run's exit code, or -1 when start-up fails
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace Ruskel {

inline constexpr std::uint32_t kBrokenPackageCode = 0x00624E23;
inline constexpr int kStartupFailedCode = -1;
// ICC_WIN95_CLASSES, ICC_DATE_CLASSES, ICC_USEREX_CLASSES, ICC_COOL_CLASSES, ICC_PAGESCROLLER_CLASS and
// ICC_NATIVEFNTCTL_CLASS.
inline constexpr DWORD kCommonControlClasses = 0x37FF;
// The entries of resource.xml that name the runtime libraries, in the storage's order.
inline constexpr const char* kRuntimeLibraryEntries[] = {"msvcr-name", "libcrypto-name", "libssl-name"};

// Windows 6.0 or 6.1 exactly, with SetDefaultDllDirectories present.
bool NeedsEarlyGdiplusStartup();
// System32 only when SetDefaultDllDirectories exists and succeeds, else the current folder taken out of the
// search order.
void RestrictDllSearchPath();
// The string entry of resource.xml; "Broken package." (kBrokenPackageCode) when it is missing.
std::wstring LoadStringResourceToString(const char* name);

// The process's window-application record: the instance and the thread that runs the windows.
class ApplicationModule {
 public:
  HRESULT Init(HINSTANCE instance);
  void Term();
  HINSTANCE GetInstance() const { return instance_; }
  DWORD GetMainThreadId() const { return main_thread_; }

 private:
  HINSTANCE instance_ = nullptr;
  DWORD main_thread_ = 0;
};

// The one module of the process.
ApplicationModule& GetApplicationModule();

// Start-up, the uninstall application's run over the command line (may be null), shut-down in reverse.
int RunProgram(HINSTANCE instance, const wchar_t* command_line);

}  // namespace Ruskel
