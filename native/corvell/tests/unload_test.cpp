// Pooled threads keep the library loaded: a library whose caller let go stays mapped while it has idle
// threads, and unloads without waiting once they are stopped.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "corvell_test_support.h"

namespace {

TEST(Unload, IdleThreadsKeepTheLibraryAndAClearedLibraryUnloads) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string bin = path;
  bin = bin.substr(0, bin.rfind('\\') + 1);
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string copy =
      std::string(temp) + "corvell_unload_" + std::to_string(GetCurrentProcessId()) + ".dll";
  ASSERT_TRUE(CopyFileA((bin + "corvell.dll").c_str(), copy.c_str(), FALSE));
  const char* name = copy.c_str() + copy.rfind('\\') + 1;

  HMODULE library = LoadLibraryA(copy.c_str());
  ASSERT_NE(library, nullptr) << GetLastError();
  const corvell_testing::Api api = corvell_testing::Resolve(library);
  CorvellThreadHandle* thread = api.CreateThread(corvell_testing::ThreadIdRoutine, nullptr, 2);
  api.InfiniteWaitForThreadExit(thread, nullptr);
  api.CloseThread(thread);
  FreeLibrary(library);
  EXPECT_EQ(GetModuleHandleA(name), library);  // its idle thread holds it

  ASSERT_EQ(LoadLibraryA(copy.c_str()), library);
  api.Clear();
  FreeLibrary(library);
  EXPECT_EQ(GetModuleHandleA(name), nullptr);
  DeleteFileA(copy.c_str());
}

}  // namespace
