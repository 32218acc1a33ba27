// The error codes of the mail-server library (module 0x5B) and of the mail-server installer actions (module
// 0x17B): the module number shifted left by 16, or-ed with the number.
#pragma once

#include <cstdint>

namespace MsExchangeBackup {

inline constexpr std::uint32_t kUnsupportedExchangeCode = 0x5B0008;
inline constexpr std::uint32_t kMailboxRoleNotInstalledCode = 0x5B000C;
inline constexpr std::uint32_t kMailboxRoleNotRegisteredCode = 0x5B000D;
inline constexpr std::uint32_t kExchangeNotInstalledCode = 0x5B0020;
inline constexpr std::uint32_t kCumulativeUpdateMissingCode = 0x5B007C;
inline constexpr std::uint32_t kLdapParameterMissingCode = 0x5B0099;
inline constexpr std::uint32_t kEntryAttributeMissingCode = 0x5B01F6;
inline constexpr std::uint32_t kClusterConfigurationInvalidCode = 0x5B01F8;
inline constexpr std::uint32_t kInvalidItemTypeCode = 0x5B01F9;
inline constexpr std::uint32_t kUnknownItemTypeCode = 0x5B01FB;
inline constexpr std::uint32_t kInstallationValidationFailedCode = 0x5B089C;
inline constexpr std::uint32_t kPowerShellMissingCode = 0x5B08BD;
inline constexpr std::uint32_t kPowerShellVersionCode = 0x5B08C3;

// The installer actions.
inline constexpr std::uint32_t kUnsupportedWindowsCode = 0x17B0007;
inline constexpr std::uint32_t kPackagesMissingCode = 0x17B000B;

}  // namespace MsExchangeBackup
