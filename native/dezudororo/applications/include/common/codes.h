// The error codes of the application-backup common library (module 0x15D: the module number shifted left by
// 16, or-ed with the number).
#pragma once

#include <cstdint>

namespace AppBackup {

inline constexpr std::uint32_t kInvalidEnumeratorCode = 0x15D000A;
inline constexpr std::uint32_t kEmptyEnumeratorValueCode = 0x15D000C;
inline constexpr std::uint32_t kEmptyEnumeratorMoveCode = 0x15D000D;
inline constexpr std::uint32_t kUtf8ConversionCode = 0x15D0010;
inline constexpr std::uint32_t kExpressionTestCode = 0x15D001F;
inline constexpr std::uint32_t kUnknownHandlingModeCode = 0x15D0022;
inline constexpr std::uint32_t kValueOutOfRangeCode = 0x15D0034;
inline constexpr std::uint32_t kUnknownRegistryBranchCode = 0x15D03EA;
inline constexpr std::uint32_t kEmptyChildNameCode = 0x15D0515;
inline constexpr std::uint32_t kEscapedStringEndCode = 0x15D0518;
inline constexpr std::uint32_t kUnbalancedEscapeCode = 0x15D0519;

}  // namespace AppBackup
