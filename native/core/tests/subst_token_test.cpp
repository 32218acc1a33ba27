#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/error.h"
#include "common/messages.h"
#include "file/detail/file_api.h"
#include "file/subst_token.h"
#include "identity_mark.h"
#include "testing/override.h"

namespace {

struct LogonCall {
  std::wstring user, domain, password;
  DWORD type = 0, provider = 0;
  DWORD refusal = 0;  // 0: the logon succeeds
  int calls = 0;
} logon;

BOOL WINAPI FakeLogon(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD type, DWORD provider, PHANDLE token) {
  ++logon.calls;
  logon.user = user;
  logon.domain = domain != nullptr ? domain : L"<null>";
  logon.password = password;
  logon.type = type;
  logon.provider = provider;
  if (logon.refusal != 0) {
    SetLastError(logon.refusal);
    return FALSE;
  }
  *token = ProcessTokenCopy();
  return TRUE;
}

struct FakeLogonScope {
  explicit FakeLogonScope(DWORD refusal = 0) {
    logon = LogonCall{};
    logon.refusal = refusal;
    Common::detail::g_file_calls.logon_user = FakeLogon;
  }
  native_testing::Override<Common::detail::FileCalls> api{Common::detail::g_file_calls};
};

class Operation : public file_object {};

TEST(SubstToken, SplitsTheUserAtTheFirstBackslash) {
  struct Case {
    const wchar_t* text;
    const wchar_t* domain;
    const wchar_t* user;
  } const cases[] = {
      {L"CORP\\alice", L"CORP", L"alice"},
      {L"alice", L"", L"alice"},
      {L"CORP\\", L"CORP", L""},
      {L"CORP\\team\\alice", L"CORP", L"team\\alice"},
  };
  for (const Case& c : cases) {
    FakeLogonScope fake;
    bool released = false;
    LogonToken token(reinterpret_cast<void*>(1), [&released](void*) { released = true; });
    const Common::Error error = SubstToken::CreateLogonToken(c.text, L"secret", token);
    EXPECT_EQ(Common::Error::GetCode(error), 0u);
    EXPECT_EQ(logon.domain, c.domain);
    EXPECT_EQ(logon.user, c.user);
    EXPECT_EQ(logon.password, L"secret");
    EXPECT_EQ(logon.type, 9u);
    EXPECT_EQ(logon.provider, 3u);
    EXPECT_TRUE(released) << "the earlier holder is released";
    ASSERT_TRUE(token);
    EXPECT_EQ(token.use_count(), 1);
  }
}

TEST(SubstToken, RefusedLogonIsInvalidHandleWithTheWindowsError) {
  FakeLogonScope fake(ERROR_LOGON_FAILURE);
  LogonToken token(ProcessTokenCopy(), CloseHandle);
  void* const before = token.get();
  const Common::Error error = SubstToken::CreateLogonToken(L"CORP\\alice", L"wrong", token);
  EXPECT_EQ(Common::Error::GetCode(error), kInvalidFileHandleErrorCode);
  EXPECT_EQ(Common::Error::ToString(error), Common::GetMessageText(Common::Msg::InvalidFileHandle));
  const Common::Error cause = Common::Error::GetInner(error);
  ASSERT_EQ(Common::Error::GetCode(cause), Common::kSystemErrorCode);
  EXPECT_EQ(cause.Record()->kind->GetNumberField(cause.Record(), "code"), 0x8007052Eu);
  EXPECT_EQ(token.get(), before) << "the slot is unchanged";
}

TEST(TokenSubstitution, ReturnsToTheEarlierIdentityAfterEachOperation) {
  const LUID mark = MarkPrivilege();
  const LogonToken token(ProcessTokenCopy(), CloseHandle);
  // Without a token of its own the thread goes back to the process; with one, back to it.
  for (const bool marked : {false, true}) {
    if (marked) ImpersonateMarked(mark);
    const int before = marked ? 1 : 0;
    {
      Operation operation;
      SavedImpersonation saved;
      ImpersonateObjectToken(saved, token, operation);
      EXPECT_FALSE(operation.HasError());
      EXPECT_EQ(Identity(mark), 2);
      EXPECT_EQ(saved.Value() == INVALID_HANDLE_VALUE, !marked);
      saved.Restore();
      EXPECT_EQ(Identity(mark), before);
      saved.Restore();  // once only
      EXPECT_EQ(Identity(mark), before);
    }
    EXPECT_EQ(Identity(mark), before);
  }
  RevertToSelf();
}

TEST(TokenSubstitution, NoTokenChangesNothingAndClearsTheState) {
  const LUID mark = MarkPrivilege();
  ImpersonateMarked(mark);
  Operation operation;
  operation.AssignError(Common::MakeError(COMMON_ERROR_SITE, 0x40001));
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, LogonToken(), operation);
  EXPECT_FALSE(operation.HasError());
  EXPECT_EQ(saved.Value(), nullptr);
  EXPECT_EQ(Identity(mark), 1);
  saved.Restore();
  EXPECT_EQ(Identity(mark), 1);
  RevertToSelf();
}

TEST(TokenSubstitution, FailedImpersonationIsAccessDeniedAndStillRestores) {
  const LUID mark = MarkPrivilege();
  ImpersonateMarked(mark);
  // A handle that is no token.
  const LogonToken not_a_token(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle);
  {
    Operation operation;
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, not_a_token, operation);
    const Common::Error error = operation.TakeError();
    EXPECT_EQ(Common::Error::GetCode(error), kFileAccessDeniedErrorCode);
    EXPECT_EQ(Common::Error::ToString(error), Common::GetMessageText(Common::Msg::FileAccessDenied));
    EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), Common::kSystemErrorCode);
    EXPECT_EQ(Identity(mark), 0) << "runs as the process until restored";
  }
  EXPECT_EQ(Identity(mark), 1);
  RevertToSelf();
}

}  // namespace
