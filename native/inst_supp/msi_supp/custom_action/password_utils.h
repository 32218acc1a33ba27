// A password as a text that may be stored and back: the data protection API under the calling user, or
// for the machine (any account of it can read it back: the installer's deferred actions run as another one),
// over the UTF-16 bytes with their terminator, then Base64. The clear password is never logged or stored.
//
//   std::wstring stored = CustomAction::EncodePassword(password);   // throws 0xDC004C
//   std::wstring again = CustomAction::DecodePassword(stored);      // throws 0xDC004D
#pragma once

#include <cstdint>
#include <string>

namespace CustomAction {

inline constexpr std::uint32_t kEncodePasswordErrorCode = 0xDC004C;
inline constexpr std::uint32_t kDecodePasswordErrorCode = 0xDC004D;

enum class ProtectionScope { kUser, kMachine };

std::wstring EncodePassword(const std::wstring& password, ProtectionScope scope = ProtectionScope::kUser);
// Text that is not Base64 fails before the data is unprotected, with ERROR_INVALID_DATA attached.
std::wstring DecodePassword(const std::wstring& text);

}  // namespace CustomAction
