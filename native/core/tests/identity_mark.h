// What the calling thread runs as, for tests of impersonation.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

// Identities are told apart by a privilege enabled in an impersonation token and not in the process token.
inline LUID MarkPrivilege() {
  HANDLE process_token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process_token);
  DWORD size = 0;
  GetTokenInformation(process_token, TokenPrivileges, nullptr, 0, &size);
  std::vector<unsigned char> block(size);
  GetTokenInformation(process_token, TokenPrivileges, block.data(), size, &size);
  CloseHandle(process_token);
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(block.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    if ((privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) == 0)
      return privileges->Privileges[i].Luid;
  }
  ADD_FAILURE() << "the process token has no disabled privilege";
  return {};
}

inline bool HasMark(HANDLE token, LUID mark) {
  DWORD size = 0;
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::vector<unsigned char> block(size);
  if (!GetTokenInformation(token, TokenPrivileges, block.data(), size, &size)) return false;
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(block.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const auto& entry = privileges->Privileges[i];
    if (entry.Luid.LowPart == mark.LowPart && entry.Luid.HighPart == mark.HighPart) {
      return (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
  }
  return false;
}

// What the calling thread runs as: 0 no token, 1 a marked token, 2 another token.
inline int Identity(LUID mark) {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token))
    return GetLastError() == ERROR_NO_TOKEN ? 0 : -1;
  const int identity = HasMark(token, mark) ? 1 : 2;
  CloseHandle(token);
  return identity;
}

// Impersonates a copy of the process token with the mark enabled.
inline void ImpersonateMarked(LUID mark) {
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, &token));
  TOKEN_PRIVILEGES enable = {1, {{mark, SE_PRIVILEGE_ENABLED}}};
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, 0, nullptr, nullptr));
  CloseHandle(token);
  ASSERT_EQ(Identity(mark), 1);
}

// An impersonation copy of the process token, without the mark.
inline HANDLE ProcessTokenCopy() {
  HANDLE process = nullptr, copy = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process));
  EXPECT_TRUE(DuplicateTokenEx(process, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenImpersonation,
                               &copy));
  CloseHandle(process);
  return copy;
}
