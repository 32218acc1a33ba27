// Runs a scope under another identity: the process's own, or a given token's.
//
//   {
//     Windows::SecurityContext as_process(nullptr, TOKEN_QUERY | TOKEN_IMPERSONATE);
//     ...  // the thread runs as the process
//   }      // the thread's earlier impersonation is back
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/sync.h"
#include "common/unique_handle.h"

namespace Windows {

inline constexpr std::uint32_t kSecurityTokenOpenErrorCode = 0x141771;
inline constexpr std::uint32_t kSecurityTokenImpersonateErrorCode = 0x141772;
inline constexpr std::uint32_t kSecurityRevertErrorCode = 0x141773;

class SecurityContext : Common::NonCopyable {
 public:
  // Remembers the thread's impersonation token (opened with access, against the process identity), reverts the
  // thread and, given a token, impersonates it. Throws 0x141771, 0x141772 (the remembered token back first) or
  // 0x141773, each traced at level 1.
  SecurityContext(HANDLE token, DWORD access);
  // Reverts, impersonates the remembered token again and closes it; failures are traced only.
  ~SecurityContext();

 private:
  Common::KernelHandle saved_;
};

}  // namespace Windows
