// Installer results as the rest of the program understands them: success, or a Common::Error whose code says
// cancelled (0x00627539), reboot required (0x0062753D) or failed (0x00627536, with the handler's pattern).
//
//   HalbrinInstaller::MsiInstallationResultHandler handler(failure_pattern);  // "{0}" name, "{1}" result
//   handler.OnOperationFinished(L"Agent", MsiInstallProductW(...));          // throws unless 0
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/noncopyable.h"

namespace HalbrinInstaller {

// A failed installer run; the cancelled one is DezudororoInstaller::kInstallerCanceledCode.
inline constexpr std::uint32_t kInstallationFailedCode = 0x00627536;
inline constexpr std::uint32_t kRebootRequiredCode = 0x0062753D;

class InstallationResultHandler : Common::NonCopyable {
 public:
  virtual ~InstallationResultHandler() = default;
  // Returns on success, throws Common::Error otherwise.
  virtual void OnOperationFinished(const std::wstring& name, std::uint32_t result) = 0;
};

// Windows Installer results: 0 success, 1602 cancelled, 3010 reboot required, anything else failed with the
// pattern filled ("{0}" the name, "{1}" the result in decimal).
class MsiInstallationResultHandler : public InstallationResultHandler {
 public:
  explicit MsiInstallationResultHandler(std::wstring failure_pattern)
      : pattern_(std::move(failure_pattern)) {}
  void OnOperationFinished(const std::wstring& name, std::uint32_t result) override;

 private:
  std::wstring pattern_;
};

// Prerequisite programs: 0 success, anything else 0x0062756C with the pattern ("{1}" the result in decimal).
inline constexpr std::uint32_t kExeInstallationFailedCode = 0x0062756C;
class ExeInstallationResultHandler final : public InstallationResultHandler {
 public:
  explicit ExeInstallationResultHandler(std::wstring failure_pattern) : pattern_(std::move(failure_pattern)) {}
  void OnOperationFinished(const std::wstring& name, std::uint32_t result) override;

 private:
  std::wstring pattern_;
};

// The pattern with "{0}" = the name and "{1}" = the result as an unsigned decimal number.
std::wstring FormatWithResultCode(const std::wstring& pattern, const std::wstring& name, std::uint32_t result);

}  // namespace HalbrinInstaller

namespace Common {
// The head record's own message text; empty for no error.
WideString GetErrorText(const Error& error);
}  // namespace Common
