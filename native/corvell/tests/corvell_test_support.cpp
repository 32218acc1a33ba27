#include "corvell_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace corvell_testing {
namespace {

template <typename Function>
void Bind(HMODULE library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  EXPECT_NE(slot, nullptr) << name;
}

std::string MakeLogPath() {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  return std::string(temp) + "corvell_asserts_" + std::to_string(GetCurrentProcessId()) + ".log";
}

// Before any module reports its first assertion: every module of the process reads the mode then.
class AssertLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::remove(AssertLogPath().c_str());
    _putenv_s("QUENLOR_SAFE_ASSERT", "log event");
    // A child run reports on its standard error, which the parent reads.
    _putenv_s("QUENLOR_SAFE_ASSERT_LOGFILE", IsChild() ? "stderr" : AssertLogPath().c_str());
  }
};
const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new AssertLogEnvironment);

}  // namespace

Api Resolve(HMODULE library) {
  Api api{};
  Bind(library, "CorvellCreate", api.Create);
  Bind(library, "CorvellDelete", api.Delete);
  Bind(library, "CorvellClear", api.Clear);
  Bind(library, "CorvellCreateThread", api.CreateThread);
  Bind(library, "CorvellCreateThreadEx", api.CreateThreadEx);
  Bind(library, "CorvellCreateImpersonatedThread", api.CreateImpersonatedThread);
  Bind(library, "CorvellCreateImpersonatedThreadEx", api.CreateImpersonatedThreadEx);
  Bind(library, "CorvellCloseThread", api.CloseThread);
  Bind(library, "CorvellGetExitCode", api.GetExitCode);
  Bind(library, "CorvellGetPriority", api.GetPriority);
  Bind(library, "CorvellGetThreadId", api.GetThreadId);
  Bind(library, "CorvellWaitForThreadExit", api.WaitForThreadExit);
  Bind(library, "CorvellInfiniteWaitForThreadExit", api.InfiniteWaitForThreadExit);
  Bind(library, "CorvellReadError", api.ReadError);
  Bind(library, "CorvellSetBeginThreadFunction", api.SetBeginThreadFunction);
  return api;
}

const Api& Library() {
  static const Api api = [] {
    HMODULE library = LoadLibraryW(L"corvell.dll");
    EXPECT_NE(library, nullptr) << GetLastError();
    return Resolve(library);
  }();
  return api;
}

int ThreadTokenState() {
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    CloseHandle(token);
    return 1;
  }
  return GetLastError() == ERROR_NO_TOKEN ? 0 : 2;
}

bool ImpersonateAnonymously() {
  HANDLE process = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process)) return false;
  HANDLE anonymous = nullptr;
  const bool made = DuplicateTokenEx(process, TOKEN_ALL_ACCESS, nullptr, SecurityAnonymous,
                                     TokenImpersonation, &anonymous) != FALSE;
  CloseHandle(process);
  if (!made) return false;
  const bool set = SetThreadToken(nullptr, anonymous) != FALSE;
  CloseHandle(anonymous);
  return set;
}

DWORD WINAPI ThreadIdRoutine(void*) {
  return GetCurrentThreadId();
}
DWORD WINAPI ArgumentRoutine(void* argument) {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(argument));
}
DWORD WINAPI PriorityRoutine(void*) {
  return static_cast<DWORD>(GetThreadPriority(GetCurrentThread()));
}
DWORD WINAPI TokenRoutine(void*) {
  return static_cast<DWORD>(ThreadTokenState());
}
DWORD WINAPI GatedRoutine(void* event) {
  static_cast<Common::Event*>(event)->Wait();
  return kGatedResult;
}

bool IsChild() {
  return std::getenv("DIRLINK_CORVELL_CHILD") != nullptr;
}

const std::string& AssertLogPath() {
  static const std::string path = MakeLogPath();
  return path;
}

std::string AssertLog(std::size_t from) {
  std::ifstream in(AssertLogPath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return from < all.size() ? all.substr(from) : std::string();
}

}  // namespace corvell_testing
