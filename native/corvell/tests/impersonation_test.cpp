// Impersonated starts run under the starting thread's token for their one call; ordinary starts run as the
// process, whichever thread made the pooled thread.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/corvell/corvell_impl.h"
#include "common/error.h"
#include "corvell_test_support.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace {

using corvell_testing::Library;

// Runs one routine on the pool and gives its exit code.
DWORD RunOne(CorvellPool* pool, bool impersonated) {
  CorvellThreadHandle* thread =
      impersonated ? Library().CreateImpersonatedThreadEx(pool, corvell_testing::TokenRoutine, nullptr, 2)
                   : Library().CreateThreadEx(pool, corvell_testing::TokenRoutine, nullptr, 2);
  Library().InfiniteWaitForThreadExit(thread, nullptr);
  const DWORD code = Library().GetExitCode(thread, nullptr);
  Library().CloseThread(thread);
  return code;
}

TEST(Impersonation, WhatTheRoutineRunsUnder) {
  const struct {
    const char* name;
    bool starter_impersonates;  // while the pool makes its thread and starts the routine
    bool impersonated_start;
    DWORD expected;
  } cases[] = {
      {"impersonated start from an impersonating thread", true, true, 1},
      {"impersonated start from a thread without token", false, true, 0},
      {"ordinary start from an impersonating thread", true, false, 0},
  };
  for (const auto& c : cases) {
    CorvellPool* pool = Library().Create();
    if (c.starter_impersonates) ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    EXPECT_EQ(RunOne(pool, c.impersonated_start), c.expected) << c.name;
    if (c.starter_impersonates) RevertToSelf();
    EXPECT_EQ(corvell_testing::ThreadTokenState(), 0);
    Library().Delete(pool);
  }
}

TEST(Impersonation, AThreadMadeByAnImpersonatingThreadServesOthersAsTheProcess) {
  CorvellPool* pool = Library().Create();
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  CorvellThreadHandle* made = Library().CreateThreadEx(pool, corvell_testing::ThreadIdRoutine, nullptr, 2);
  RevertToSelf();
  Library().InfiniteWaitForThreadExit(made, nullptr);
  const DWORD id = Library().GetExitCode(made, nullptr);
  Library().CloseThread(made);
  // The same thread, started by a thread without token, ordinary and impersonated; then impersonated from an
  // impersonating thread, after which it runs as the process again.
  EXPECT_EQ(RunOne(pool, false), 0u);
  EXPECT_EQ(RunOne(pool, true), 0u);
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  EXPECT_EQ(RunOne(pool, true), 1u);
  RevertToSelf();
  EXPECT_EQ(RunOne(pool, false), 0u);
  CorvellThreadHandle* again = Library().CreateThreadEx(pool, corvell_testing::ThreadIdRoutine, nullptr, 2);
  Library().InfiniteWaitForThreadExit(again, nullptr);
  EXPECT_EQ(Library().GetExitCode(again, nullptr), id);
  Library().CloseThread(again);
  Library().Delete(pool);
}

// The pool compiled into this program, its impersonation call failing on every thread but this one: the
// routine is not run and the exit code stays 0xFFFFFFFF.
DWORD g_test_thread = 0;
BOOL WINAPI RefusingSetThreadToken(HANDLE* thread, HANDLE token) {
  if (GetCurrentThreadId() == g_test_thread) return SetThreadToken(thread, token);
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

TEST(Impersonation, ATokenThatCannotBeImpersonatedRunsNothing) {
  Common::CorvellImpl pool;
  g_test_thread = GetCurrentThreadId();
  native_testing::Override token_api(Common::detail::g_token_calls);
  Common::detail::g_token_calls.set_thread_token = RefusingSetThreadToken;
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  LONG ran = 0;
  Common::CorvellThreadHandle* thread = Common::StartPooledThread(
      &pool,
      [](void* ran) -> DWORD {
        InterlockedIncrement(static_cast<LONG*>(ran));
        return 0;
      },
      &ran, 2, true);
  RevertToSelf();
  Common::WaitPooledThread(thread);
  EXPECT_EQ(Common::PooledThreadExitCode(thread), 0xFFFFFFFFu);
  EXPECT_EQ(ran, 0);
  Common::ClosePooledThread(thread);
}

// A thread at the anonymous level has a token that cannot be opened: the impersonated start fails with
// error 26 and takes nothing away from the pool.
TEST(Impersonation, AStartWithoutAccessToTheTokenRaises26) {
  CorvellPool* pool = Library().Create();
  const auto run_for_id = [&] {
    CorvellThreadHandle* thread =
        Library().CreateThreadEx(pool, corvell_testing::ThreadIdRoutine, nullptr, 2);
    Library().InfiniteWaitForThreadExit(thread, nullptr);
    const DWORD id = Library().GetExitCode(thread, nullptr);
    Library().CloseThread(thread);
    return id;
  };
  const DWORD idle = run_for_id();
  ASSERT_TRUE(corvell_testing::ImpersonateAnonymously());
  const Common::Error error = native_testing::Thrown(
      [&] { Library().CreateImpersonatedThreadEx(pool, corvell_testing::TokenRoutine, nullptr, 2); });
  RevertToSelf();
  EXPECT_EQ(Common::Error::GetCode(error), 26u);
  const Common::ErrorRecord* cause = error.Record() != nullptr ? error.Record()->next : nullptr;
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->kind->GetNumberField(cause, "code"), 0x80070000u | ERROR_CANT_OPEN_ANONYMOUS);
  // The idle thread taken out went back to its slot and the count fell again: deleting reports nothing.
  EXPECT_EQ(run_for_id(), idle);
  const std::size_t mark = corvell_testing::AssertLog().size();
  Library().Delete(pool);
  EXPECT_EQ(corvell_testing::AssertLog(mark), "");
}

}  // namespace
