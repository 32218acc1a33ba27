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

// The SID of the account that runs the test.
inline std::wstring CurrentUserSid() {
  std::unique_ptr<unsigned char[]> token(Windows::QueryTokenInformation(TokenUser, nullptr));
  return token ? SidText(reinterpret_cast<TOKEN_USER*>(token.get())->User.Sid) : L"";
}

}  // namespace inst_supp_test
