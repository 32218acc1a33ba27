#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/error.h"
#include "common/tls.h"

namespace {

std::atomic<int> destroyed{0};
std::atomic<void*> last_destroyed{nullptr};
void CountDestroy(void* value) {
  ++destroyed;
  last_destroyed = value;
}

TEST(TlsObject, ValuesAreDestroyedOnceAtTheirThreadsEnd) {
  destroyed = 0;
  Common::TlsObject variable(CountDestroy, nullptr);
  int first = 0, second = 0, mine = 0;
  std::thread([&] {
    EXPECT_EQ(variable.Get(), nullptr);  // the creator's initial value is the creator's only
    EXPECT_TRUE(variable.Set(&first));
    EXPECT_TRUE(variable.Set(&second));  // replaces without destroying
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(variable.Get(), &second);
  }).join();
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(last_destroyed.load(), &second);

  // A null value or a null destructor calls nothing.
  Common::TlsObject plain(nullptr, nullptr);
  std::thread([&] {
    variable.Set(nullptr);
    plain.Set(&first);
  }).join();
  EXPECT_EQ(destroyed.load(), 1);

  // The variable's end destroys the calling thread's value only.
  variable.Set(&mine);
  EXPECT_EQ(variable.Get(), &mine);
  variable.~TlsObject();
  EXPECT_EQ(destroyed.load(), 2);
  EXPECT_EQ(last_destroyed.load(), &mine);
  new (&variable) Common::TlsObject(CountDestroy, nullptr);
  EXPECT_NE(Common::TlsContainer::NewKey(), Common::TlsContainer::NewKey());
}

TEST(Tls, SlotsHoldPerThreadValues) {
  const DWORD slot = Common::Tls::Alloc(nullptr);
  ASSERT_NE(slot, Common::Tls::OUT_OF_INDEXES);
  int value = 0;
  EXPECT_TRUE(Common::Tls::SetValue(slot, &value));
  std::thread([&] { EXPECT_EQ(Common::Tls::GetValue(slot), nullptr); }).join();
  EXPECT_EQ(Common::Tls::GetValue(slot), &value);
  EXPECT_TRUE(Common::Tls::Free(slot));
}

constexpr char kChildVariable[] = "CORE_TLS_CHILD";

// Runs one TlsChild case in a fresh process; its exit status.
DWORD RunChild(const char* test) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(path) + L"\" --gtest_filter=TlsChild.";
  for (const char* c = test; *c != 0; ++c) command += static_cast<wchar_t>(*c);
  SetEnvironmentVariableA(kChildVariable, "1");
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION process = {};
  DWORD status = 0xDEAD;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  SetEnvironmentVariableA(kChildVariable, nullptr);
  return status;
}

bool InChild() { return GetEnvironmentVariableA(kChildVariable, nullptr, 0) != 0; }

TEST(Tls, ProcessWideStateInChildren) {
  EXPECT_EQ(RunChild("AfterShutDown"), 0u);
  EXPECT_EQ(RunChild("FreedCleanupSlot"), 0u);
}

// After the static clean-up, variables give null and refuse values.
TEST(TlsChild, AfterShutDown) {
  if (!InChild()) GTEST_SKIP() << "runs as a child only";
  destroyed = 0;
  int value = 0;
  Common::TlsObject variable(CountDestroy, &value);
  EXPECT_EQ(variable.Get(), &value);
  Common::TlsContainer::ShutDown();
  EXPECT_EQ(destroyed.load(), 1);  // the calling thread's container went with it
  EXPECT_EQ(variable.Get(), nullptr);
  EXPECT_FALSE(variable.Set(&value));
  EXPECT_THROW(Common::TlsObject(CountDestroy, &value), Common::Error);
}

// Freeing the cleanup slot stops the callback at later thread ends.
TEST(TlsChild, FreedCleanupSlot) {
  if (!InChild()) GTEST_SKIP() << "runs as a child only";
  destroyed = 0;
  const DWORD slot = Common::Tls::Alloc(CountDestroy);
  ASSERT_NE(slot, Common::Tls::OUT_OF_INDEXES);
  int value = 0;
  std::thread([&] { Common::Tls::SetValue(slot, &value); }).join();
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_TRUE(Common::Tls::Free(slot));
  const DWORD again = Common::Tls::Alloc(nullptr);
  std::thread([&] { Common::Tls::SetValue(again, &value); }).join();
  EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
