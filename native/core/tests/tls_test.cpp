#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <vector>
#include <string>
#include <thread>

#include "common/assert.h"
#include "common/detail/bind.h"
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

std::string DetachFile() {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + "core_tls_detach_" + std::to_string(GetCurrentProcessId()) + ".txt";
}

TEST(Tls, ProcessWideStateInChildren) {
  EXPECT_EQ(RunChild("AfterShutDown"), 0u);
  EXPECT_EQ(RunChild("FreedCleanupSlot"), 0u);
  EXPECT_EQ(RunChild("IndexZeroIsNeverTheContainerSlot"), 0u);

  // The main thread's value of the cleanup slot reaches the callback when the process ends.
  const std::string file = DetachFile();
  DeleteFileA(file.c_str());
  SetEnvironmentVariableA("CORE_TLS_DETACH_FILE", file.c_str());
  EXPECT_EQ(RunChild("CallbackAtProcessDetach"), 0u);
  SetEnvironmentVariableA("CORE_TLS_DETACH_FILE", nullptr);
  std::ifstream in(file);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  DeleteFileA(file.c_str());
  EXPECT_EQ(written, "main thread value");
}

TEST(TlsChild, CallbackAtProcessDetach) {
  if (!InChild()) GTEST_SKIP() << "runs as a child only";
  char name[MAX_PATH] = {};
  GetEnvironmentVariableA("CORE_TLS_DETACH_FILE", name, MAX_PATH);
  HMODULE module = LoadLibraryW(L"core_test_tls_module.dll");
  ASSERT_NE(module, nullptr);
  auto write_at_detach = Common::detail::BindFunction<BOOL(__cdecl*)(const char*)>(module, "CoreTlsWriteAtDetach");
  ASSERT_NE(write_at_detach, nullptr);
  ASSERT_TRUE(write_at_detach(name));
}

// A system that hands out index 0 first: the container takes the next slot, moves the cleanup registration
// to it without a second-registration report, and gives index 0 back.
struct FakeSystem {
  int allocs = 0;
  int zero_freed = 0;
} fake;
DWORD WINAPI FakeAlloc() { return fake.allocs++ == 0 ? 0 : TlsAlloc(); }
BOOL WINAPI FakeFree(DWORD index) {
  if (index != 0) return TlsFree(index);
  ++fake.zero_freed;
  return TRUE;
}
std::vector<std::string> reports;
void CaptureReport(int, std::uint32_t, std::uint32_t, const char* text) { reports.push_back(text); }

TEST(TlsChild, IndexZeroIsNeverTheContainerSlot) {
  if (!InChild()) GTEST_SKIP() << "runs as a child only";
  static const Common::TlsApi api = {FakeAlloc, FakeFree};
  Common::SetTlsApiForTest(&api);
  Common::SetAssertEventHandler(CaptureReport);
  destroyed = 0;
  int value = 0;
  const std::uint32_t key = Common::TlsContainer::NewKey();
  std::thread([&] {
    EXPECT_TRUE(Common::TlsContainer::Set(key, &value, CountDestroy));
    EXPECT_EQ(Common::TlsContainer::Get(key), &value);
  }).join();
  EXPECT_EQ(fake.allocs, 2);
  EXPECT_EQ(fake.zero_freed, 1);
  EXPECT_EQ(destroyed.load(), 1);  // the thread's container went at its end, through the moved registration
  EXPECT_TRUE(reports.empty()) << reports.front();
  Common::SetTlsApiForTest(nullptr);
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
