// The error codes of the mail-server library (module 0x5B) and of the mail-server installer actions (module
// 0x17B): the module number shifted left by 16, or-ed with the number.
#pragma once

#include <cstdint>

namespace MsExchangeBackup {

inline constexpr std::uint32_t kLdapParameterMissingCode = 0x5B0099;
inline constexpr std::uint32_t kEntryAttributeMissingCode = 0x5B01F6;
inline constexpr std::uint32_t kClusterConfigurationInvalidCode = 0x5B01F8;
inline constexpr std::uint32_t kInvalidItemTypeCode = 0x5B01F9;
inline constexpr std::uint32_t kUnknownItemTypeCode = 0x5B01FB;

}  // namespace MsExchangeBackup
