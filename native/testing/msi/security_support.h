// What the security-helper tests share: the package their installer sessions open, UTF-8 texts for the
// comparisons of log lines, and SIDs as text.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "common/text.h"
#include "frame/tests/support.h"
#include "winex/security.h"

namespace inst_supp_test {

inline std::wstring QueriesPackage() {
  return frame_test::ProgramFolder() + L"\\inst_supp_queries.msi";
}

inline std::wstring SidText(PSID sid) {
  wchar_t text[Windows::kSidTextCapacity] = {};
  return Windows::SidToString(text, sid) ? text : L"";
}

// The path of an open folder or file without its "\\?\" start: what a fake of a call on a handle records.
inline std::wstring HandlePath(HANDLE object) {
  wchar_t path[MAX_PATH + 8] = {};
  const DWORD length = GetFinalPathNameByHandleW(object, path, MAX_PATH + 8, 0);
  const std::wstring text(path, length < MAX_PATH + 8 ? length : 0);
  return text.starts_with(L"\\\\?\\") ? text.substr(4) : text;
}

// The SID of the account that runs the test.
inline std::wstring CurrentUserSid() {
  std::unique_ptr<unsigned char[]> token(Windows::QueryTokenInformation(TokenUser, nullptr));
  return token ? SidText(reinterpret_cast<TOKEN_USER*>(token.get())->User.Sid) : L"";
}

}  // namespace inst_supp_test
