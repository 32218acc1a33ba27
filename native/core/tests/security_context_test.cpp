#include <windows.h>

#include <gtest/gtest.h>

#include "common/error.h"
#include "identity_mark.h"
#include "winex/security_context.h"

namespace {

constexpr DWORD kAccess = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE;

bool ThreadImpersonates() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return false;
  CloseHandle(token);
  return true;
}

TEST(SecurityContext, SuspendsAndRestoresImpersonation) {
  ASSERT_FALSE(ThreadImpersonates());
  {
    Windows::SecurityContext none(nullptr, kAccess);
    EXPECT_FALSE(ThreadImpersonates());
  }
  EXPECT_FALSE(ThreadImpersonates());

  HANDLE token = ProcessTokenCopy();
  {
    Windows::SecurityContext as_token(token, kAccess);
    EXPECT_TRUE(ThreadImpersonates());
  }
  EXPECT_FALSE(ThreadImpersonates());

  ASSERT_TRUE(SetThreadToken(nullptr, token));
  {
    Windows::SecurityContext as_process(nullptr, kAccess);
    EXPECT_FALSE(ThreadImpersonates());
  }
  EXPECT_TRUE(ThreadImpersonates());

  // A handle that is no token: refused, and the thread impersonates as before.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  try {
    Windows::SecurityContext refused(event, kAccess);
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), Windows::kSecurityTokenImpersonateErrorCode);
    EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), Common::kSystemErrorCode);
  }
  EXPECT_TRUE(ThreadImpersonates());

  RevertToSelf();
  CloseHandle(event);
  CloseHandle(token);
}

}  // namespace
