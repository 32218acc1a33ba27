// Machine names through the Windows call executor.
#include "dezudororo/applications/include/common/platform/windows/machine.h"

#include "common/messages.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/platform/windows/api_utils.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "winex/utils.h"

namespace AppBackup {
namespace {

constexpr DWORD kFirstNameSize = 260;

std::wstring ReadComputerName(COMPUTER_NAME_FORMAT format, const WinApi::ErrorFactory& factory) {
  DWORD size = kFirstNameSize;
  const std::unique_ptr<Buffer> name =
      WinApi::ExecuteForMoreData<wchar_t, WinApi::Detail::CallResultKindIndicator>(
          factory, Windows::detail::g_machine_calls.GetComputerNameExW, format, WinApi::ResultBuffer,
          WinApi::InOutSize(size));
  return WinApi::BufferToWideString(*name);
}

}  // namespace

COMPUTER_NAME_FORMAT ConvertToComputerNameWindowsFormat(ComputerNameFormat format) {
  switch (format) {
    case ComputerNameFormat::NetBios:
      return ComputerNamePhysicalNetBIOS;
    case ComputerNameFormat::FullyQualifiedDns:
      return ComputerNamePhysicalDnsFullyQualified;
  }
  throw MakeErrorFromMessage(COMMON_ERROR_SITE, kUnknownNameFormatCode,
                             Common::GetMessageText(CustomActionFramework::Msg::AppBackupUnknownNameFormat),
                             static_cast<std::int32_t>(format));
}

std::wstring GetCurrentComputerName(ComputerNameFormat format) {
  const WinApi::ErrorFactory factory{
      COMMON_ERROR_SITE, kMachineNameFailedCode,
      Common::GetMessageText(CustomActionFramework::Msg::AppBackupMachineNameFailed)};
  return ReadComputerName(ConvertToComputerNameWindowsFormat(format), factory);
}

std::wstring GetCurrentDomainName() {
  const WinApi::ErrorFactory factory{
      COMMON_ERROR_SITE, kDomainNameFailedCode,
      Common::GetMessageText(CustomActionFramework::Msg::AppBackupDomainNameFailed)};
  return ReadComputerName(ComputerNamePhysicalDnsDomain, factory);
}

}  // namespace AppBackup
