// The error codes of the application-backup common library (module 0x15D: the module number shifted left by
// 16, or-ed with the number).
#pragma once

#include <cstdint>

namespace AppBackup {

inline constexpr std::uint32_t kApplicationBackupFailedCode = 0x15D0002;
inline constexpr std::uint32_t kCredentialsRequiredCode = 0x15D0003;
inline constexpr std::uint32_t kInvalidEnumeratorCode = 0x15D000A;
inline constexpr std::uint32_t kEmptyEnumeratorValueCode = 0x15D000C;
inline constexpr std::uint32_t kEmptyEnumeratorMoveCode = 0x15D000D;
inline constexpr std::uint32_t kUtf8ConversionCode = 0x15D0010;
inline constexpr std::uint32_t kExpressionTestCode = 0x15D001F;
inline constexpr std::uint32_t kUnknownHandlingModeCode = 0x15D0022;
inline constexpr std::uint32_t kUnknownNameFormatCode = 0x15D0022;
inline constexpr std::uint32_t kMachineNameFailedCode = 0x15D0028;
inline constexpr std::uint32_t kDomainNameFailedCode = 0x15D0029;
inline constexpr std::uint32_t kNetworkInterfacesFailedCode = 0x15D002E;
inline constexpr std::uint32_t kAddressTextFailedCode = 0x15D002F;
inline constexpr std::uint32_t kValueOutOfRangeCode = 0x15D0034;
inline constexpr std::uint32_t kSystemCallFailedCode = 0x15D0038;
inline constexpr std::uint32_t kLdapContextInvalidCode = 0x15D0066;
inline constexpr std::uint32_t kLdapBindFailedCode = 0x15D0067;
inline constexpr std::uint32_t kLdapObjectMissingCode = 0x15D0068;
inline constexpr std::uint32_t kLdapDomainMissingCode = 0x15D0069;
inline constexpr std::uint32_t kLdapEnumStartFailedCode = 0x15D006A;
inline constexpr std::uint32_t kLdapEnumUnsupportedCode = 0x15D006B;
inline constexpr std::uint32_t kLdapEnumFailedCode = 0x15D006C;
inline constexpr std::uint32_t kLdapEnumItemTypeCode = 0x15D006D;
inline constexpr std::uint32_t kLdapEnumItemUnsupportedCode = 0x15D006E;
inline constexpr std::uint32_t kLdapItemDnFailedCode = 0x15D006F;
inline constexpr std::uint32_t kLdapItemDnNotStringCode = 0x15D0070;
inline constexpr std::uint32_t kLdapTypeMismatchCode = 0x15D0071;
inline constexpr std::uint32_t kLdapPropertyReadFailedCode = 0x15D0072;
inline constexpr std::uint32_t kLdapSearchFailedCode = 0x15D0073;
inline constexpr std::uint32_t kLdapSearchResultTypeCode = 0x15D0074;
inline constexpr std::uint32_t kLdapSyntaxCode = 0x15D0075;
inline constexpr std::uint32_t kComErrorCode = 0x15D0076;
inline constexpr std::uint32_t kLdapConversionFailedCode = 0x15D0078;
inline constexpr std::uint32_t kAdsiErrorCode = 0x15D007A;
inline constexpr std::uint32_t kResourceLoadFailedCode = 0x15D015C;
inline constexpr std::uint32_t kClusterOpenFailedCode = 0x15D00C9;
inline constexpr std::uint32_t kClusterGroupOpenFailedCode = 0x15D00CA;
inline constexpr std::uint32_t kClusterResourceOpenFailedCode = 0x15D00CB;
inline constexpr std::uint32_t kClusterEnumFailedCode = 0x15D00CC;
inline constexpr std::uint32_t kClusterGroupStateFailedCode = 0x15D00CE;
inline constexpr std::uint32_t kClusterGroupOfflineCode = 0x15D00CF;
inline constexpr std::uint32_t kClusterGroupPendingCode = 0x15D00D1;
inline constexpr std::uint32_t kClusterNodeStateFailedCode = 0x15D00D3;
inline constexpr std::uint32_t kClusterNodeOpenFailedCode = 0x15D00D5;
inline constexpr std::uint32_t kClusterInterfaceOpenFailedCode = 0x15D00D6;
inline constexpr std::uint32_t kClusterInternalErrorCode = 0x15D00D7;
inline constexpr std::uint32_t kUnknownRegistryBranchCode = 0x15D03EA;
inline constexpr std::uint32_t kRegistryKeyReadFailedCode = 0x15D03ED;
inline constexpr std::uint32_t kUnsupportedDotNetVersionCode = 0x15D0777;
inline constexpr std::uint32_t kEmptyChildNameCode = 0x15D0515;
inline constexpr std::uint32_t kEscapedStringEndCode = 0x15D0518;
inline constexpr std::uint32_t kUnbalancedEscapeCode = 0x15D0519;

}  // namespace AppBackup
