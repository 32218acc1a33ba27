// The runner of component install actions: a plain function wrapped in a handler, run with the installer
// handle in reach, custom properties kept in the component's own CustomActionData branch (family: the GUID of
// the module string "app_backup_custom_action_component_guid", or the one the runner is given), the
// installation's properties copied in the preparation phase, and failures turned into installer results (1602
// for 0x017B0003, else 1603) with one log line and a fatal-error report.
//
//   void Install() { AppBackupInstall::SetCustomProperty(L"Port", L"8080"); }
//   extern "C" UINT __stdcall InstallComponent(MSIHANDLE install) {
//     AppBackupInstall::Detail::MsiUserHandler<void (*)()> handler(&Install);
//     return AppBackupInstall::RunInstallHandler(install, handler, Core::Optional<bool>());
//   }
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "common/error.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"

namespace AppBackupInstall {

inline constexpr std::uint32_t kInternalErrorCode = 0x00624E20;  // "An internal error."
inline constexpr std::uint32_t kBrokenPackageErrorCode = 0x00624E23;  // "Broken package."
inline constexpr std::uint32_t kUserExitErrorCode = 0x017B0003;

// The special custom properties of the preparation phase.
inline constexpr wchar_t kKeyFilePathProperty[] = L"DD880A57-691E-4c33-9965-04C73C2D2154";
inline constexpr wchar_t kWillBeInstalledProperty[] = L"B0BF282B-4503-4d06-9577-089A45F807D4";
// The CustomActionData family of the installation's property snapshot.
inline constexpr GUID kPropertySnapshotFamily = {
    0x1250F92B, 0xCDEF, 0x47AC, {0xB6, 0x2C, 0x51, 0x4A, 0x2E, 0x32, 0xE8, 0xBB}};
inline constexpr char kComponentGuidResource[] = "app_backup_custom_action_component_guid";

class MsiUserAbstractHandler {
 public:
  virtual void operator()() = 0;
  virtual ~MsiUserAbstractHandler() = default;
};

namespace Detail {

template <typename Function>
class MsiUserHandler;

template <>
class MsiUserHandler<void (*)()> final : public MsiUserAbstractHandler {
 public:
  explicit MsiUserHandler(void (*function)()) : function_(function) {}
  void operator()() override { function_(); }

 private:
  void (*function_)();
};

[[noreturn]] void ThrowCastFailed();

// The value written into a wide stream with default formatting and read back as Target; the read must use
// the whole text (leading white space aside), else 0x00624E20. A boolean is the digit 1 or 0.
template <typename Target, typename Source>
Target PropertyValueCast(const Source& value) {
  std::wstringstream stream;
  stream << value;
  if constexpr (std::is_same_v<Target, std::wstring>) {
    return stream.str();
  } else {
    Target target{};
    stream >> target;
    if (stream.fail() || stream.get() != std::wstringstream::traits_type::eof()) ThrowCastFailed();
    return target;
  }
}

}  // namespace Detail

// The user's side of the installer for the core: questions, notices and fatal errors.
class UserInteraction {
 public:
  virtual int Ask(const std::wstring& text, std::int32_t flags, int default_answer) = 0;
  virtual void Notify(const std::wstring& text) = 0;
  virtual void ReportFatalError(const Common::Error& error) = 0;
  virtual ~UserInteraction() = default;
};

// A site of MsiHandlerErrorHandling's log line.
struct CatchSite {
  const char* file;
  int line;
  const char* function;
};

// Installer results: 0, 1602 or 1603. A condition with a value runs the handler only when the component's
// will-be-installed property equals it. guid_resource names the module string that holds the component's
// GUID: a module that carries several components gives each its own, qualified by the component's family.
UINT RunInstallHandler(MSIHANDLE install, MsiUserAbstractHandler& handler, Core::Optional<bool> condition,
                       const char* guid_resource = kComponentGuidResource);
// The same after the property snapshot and the two special properties are written.
UINT RunPrepnHandler(MSIHANDLE install, MsiUserAbstractHandler& handler, Core::Optional<bool> condition,
                     const char* guid_resource = kComponentGuidResource);
// The component-GUID string of the handler running on this thread; kComponentGuidResource outside one.
const char* ComponentGuidResource();

// The running handler's install handle; outside a handler 0x00624E20.
MSIHANDLE InstallHandle();

std::wstring GetCustomProperty(const std::wstring& name);
bool TryGetCustomProperty(const std::wstring& name, std::wstring& value);
void SetCustomProperty(const std::wstring& name, const std::wstring& value);
void FlushCustomPropertyData();

GUID GetComponentGuid();
std::wstring LoadStringResource(const char* name);
GUID LoadWindowsGuidResource(const char* name);

// Logs the exception being handled at the site and reports it as a fatal error; 1603. Only inside a catch.
UINT MsiHandlerErrorHandling(MSIHANDLE install, const CatchSite& site) noexcept;

namespace Detail {

Common::Error MakeCoreError(const Common::ErrorLocation& location, std::uint32_t code) noexcept;

}  // namespace Detail

}  // namespace AppBackupInstall

// The thread's user interaction over the informer, made at first use and kept for the process.
AppBackupInstall::UserInteraction& GetInstallerUI(MSIHANDLE install);
AppBackupInstall::UserInteraction& GetInstallerUIForCurrentHandle();
