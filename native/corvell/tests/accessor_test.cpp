// The core's pool-thread accessor over this build's corvell.dll, which it binds by name.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/corvell.h"
#include "common/error.h"
#include "corvell_test_support.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace {

std::vector<std::string> reported;
void Capture(int, std::uint32_t, std::uint32_t, const char* text) {
  if (std::string(text).rfind("Assertion failed", 0) == 0) reported.push_back(text);
}

DWORD WINAPI WaitForEvent(void* event) {
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 0x12345;
}

TEST(PoolThread, RunsTheRoutineAndReadsThePoolsValues) {
  Common::Event go(true, false);
  auto thread = Common::Corvell::CreateThread(WaitForEvent, go.Handle(), 3);
  EXPECT_FALSE(thread->Wait(0));
  EXPECT_EQ(thread->GetExitCode(), 0xFFFFFFFFu);
  EXPECT_NE(thread->GetId(), 0u);
  EXPECT_EQ(thread->GetPriority(), 3);

  {
    native_testing::SetOverride capture(Common::SetAssertEventHandler, Capture);
    reported.clear();
    EXPECT_FALSE(thread->Terminate());
    thread->SetPriority(0);
  }
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_NE(reported[0].find("not supported for a pool thread"), std::string::npos);
  EXPECT_FALSE(thread->Wait(0));  // still running: Terminate did nothing
  EXPECT_EQ(thread->GetPriority(), 3);

  go.Set();
  EXPECT_EQ(thread->Wait(), WAIT_OBJECT_0);
  EXPECT_TRUE(thread->Wait(0));
  EXPECT_EQ(thread->GetExitCode(), 0x12345u);
}

std::uintptr_t NoThread(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) {
  errno = EAGAIN;
  return 0;
}

TEST(PoolThread, APoolThatCannotStartAThreadIsError7) {
  const corvell_testing::Api& api = corvell_testing::Library();
  api.Clear();  // no idle thread left to reuse
  const Common::ThreadStartFunction in_force = api.SetBeginThreadFunction(nullptr);
  api.SetBeginThreadFunction(NoThread);
  const Common::Error error =
      native_testing::Thrown([] { Common::Corvell::CreateThread(WaitForEvent, nullptr, 2); });
  api.SetBeginThreadFunction(in_force);
  EXPECT_EQ(Common::Error::GetCode(error), 7u);
}

}  // namespace
