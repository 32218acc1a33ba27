// The thread starter of the library's pools: a failing starter makes the next start that needs a new thread
// fail with error 7, while idle threads keep serving.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "common/error.h"
#include "corvell_test_support.h"
#include "testing/thrown.h"

namespace {

using corvell_testing::Library;

std::uintptr_t NoThreadErrno(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) {
  errno = EAGAIN;
  return 0;
}

std::uintptr_t NoThreadWindows(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return static_cast<std::uintptr_t>(-1);
}

TEST(Starter, AFailingStarterFailsTheStartsThatNeedANewThread) {
  const Common::ThreadStartFunction in_force = Library().SetBeginThreadFunction(nullptr);
  ASSERT_NE(in_force, nullptr);
  EXPECT_EQ(Library().SetBeginThreadFunction(nullptr), in_force);  // null changes nothing

  CorvellPool* pool = Library().Create();
  CorvellThreadHandle* warm = Library().CreateThreadEx(pool, corvell_testing::ThreadIdRoutine, nullptr, 2);
  Library().InfiniteWaitForThreadExit(warm, nullptr);
  const DWORD idle = Library().GetExitCode(warm, nullptr);
  Library().CloseThread(warm);

  const struct {
    Common::ThreadStartFunction starter;
    std::uint64_t errno_field;
    std::uint32_t cause;
  } cases[] = {{NoThreadErrno, EAGAIN, 0}, {NoThreadWindows, 0, 0x80070000u | ERROR_NOT_ENOUGH_MEMORY}};
  for (const auto& c : cases) {
    EXPECT_EQ(Library().SetBeginThreadFunction(c.starter), c.starter);
    // The idle thread still serves.
    CorvellThreadHandle* reused =
        Library().CreateThreadEx(pool, corvell_testing::ThreadIdRoutine, nullptr, 2);
    ASSERT_NE(reused, nullptr);
    // A second start at the same time needs a new thread.
    const Common::Error error = native_testing::Thrown(
        [&] { Library().CreateThreadEx(pool, corvell_testing::ThreadIdRoutine, nullptr, 2); });
    EXPECT_EQ(Common::Error::GetCode(error), 7u);
    if (c.cause == 0) {
      ASSERT_TRUE(error.Record() != nullptr);
      EXPECT_EQ(error.Record()->kind->GetNumberField(error.Record(), "Errno"), c.errno_field);
    } else {
      const Common::ErrorRecord* cause = error.Record()->next;
      ASSERT_NE(cause, nullptr);
      EXPECT_EQ(cause->kind->GetNumberField(cause, "code"), c.cause);
    }
    Library().InfiniteWaitForThreadExit(reused, nullptr);
    EXPECT_EQ(Library().GetExitCode(reused, nullptr), idle);
    Library().CloseThread(reused);
  }
  Library().SetBeginThreadFunction(in_force);
  // The failed starts gave their counts back: deleting the pool reports nothing.
  const std::size_t mark = corvell_testing::AssertLog().size();
  Library().Delete(pool);
  EXPECT_EQ(corvell_testing::AssertLog(mark), "");
}

}  // namespace
