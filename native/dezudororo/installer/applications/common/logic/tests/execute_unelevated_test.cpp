// ExecuteUnelevated over the prefix's real desktop shell, which starts the echo program, and over a table of
// counted fake steps for the failures.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/logic/execute_unelevated.h"
#include "testing/folders.h"
#include "testing/override.h"
#include "testing/thrown.h"
#include "winex/com.h"

namespace {

using native_testing::ReadAll;

using HalbrinInstaller::ExecuteUnelevated;
using HalbrinInstaller::kOpenApplicationErrorCode;
using HalbrinInstaller::detail::g_shell_calls;
using HalbrinInstaller::detail::ShellCalls;

// The echo program's two lines, once it has written them; empty after the time limit.
std::vector<std::string> WaitForEcho(const std::wstring& path) {
  for (int i = 0; i < 400 && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  std::istringstream text(ReadAll(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

class ExecuteUnelevatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(com_.result()));
    DeleteFileW(echo_.c_str());
  }
  void TearDown() override { DeleteFileW(echo_.c_str()); }

  Windows::ComInitScope com_{COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE};
  const std::wstring program_ = native_testing::ProgramFolder() + L"\\ruskel_shell_echo.exe";
  const std::wstring echo_ = native_testing::ProgramFolder() + L"\\shell_echo.txt";
};

TEST_F(ExecuteUnelevatedTest, ShellStartsTheProgramWithParametersAndFolder) {
  const std::wstring folder = native_testing::TempFolder();
  ExecuteUnelevated(program_, L"one two", folder);
  const std::vector<std::string> lines = WaitForEcho(echo_);
  ASSERT_EQ(lines.size(), 2u) << ReadAll(echo_);
  EXPECT_EQ(lines[0], "one two");
  EXPECT_EQ(_stricmp(lines[1].c_str(), native_testing::Narrow(folder).c_str()), 0) << lines[1];

  DeleteFileW(echo_.c_str());
  ExecuteUnelevated(program_, L"", L"");
  const std::vector<std::string> bare = WaitForEcho(echo_);
  ASSERT_EQ(bare.size(), 2u) << ReadAll(echo_);
  EXPECT_EQ(bare[0], "");
}

// A stand-in for every object of the conversation: only its count is ever used.
struct Counted final : IUnknown {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
  ULONG STDMETHODCALLTYPE Release() override { return --count; }
  ULONG count = 0;
};

// Steps numbered in call order; the failing one answers failure (or S_OK without an object when failure is
// S_OK), the others give a fresh counted object.
struct FakeSteps {
  static inline int step = 0;
  static inline int failing = -1;
  static inline HRESULT failure = S_OK;
  static inline Counted objects[16];
  static inline std::vector<std::wstring> executed;

  template <typename Out>
  static HRESULT Give(Out** out) {
    const int index = step++;
    if (index == failing) {
      *out = nullptr;
      return failure;
    }
    objects[index].count = 1;
    *out = reinterpret_cast<Out*>(static_cast<IUnknown*>(&objects[index]));
    return S_OK;
  }
  static void Reset(int fail_at, HRESULT result) {
    step = 0;
    failing = fail_at;
    failure = result;
    executed.clear();
    for (Counted& object : objects) object.count = 0;
  }
  static ShellCalls Table() {
    return ShellCalls{
        [](IShellWindows** out) { return Give(out); },
        [](IShellWindows*, IDispatch** out) { return Give(out); },
        [](IUnknown*, REFIID, void** out) { return Give(out); },
        [](IServiceProvider*, IShellBrowser** out) { return Give(out); },
        [](IShellBrowser*, IShellView** out) { return Give(out); },
        [](IShellView*, IDispatch** out) { return Give(out); },
        [](IShellFolderViewDual*, IDispatch** out) { return Give(out); },
        [](IShellDispatch2*, BSTR file, VARIANT parameters, VARIANT directory, VARIANT operation,
           VARIANT show) {
          const int index = step++;
          executed = {file, parameters.bstrVal, directory.bstrVal, operation.bstrVal,
                      std::to_wstring(show.vt) + L":" + std::to_wstring(show.lVal)};
          return index == failing ? failure : S_OK;
        },
    };
  }
};

constexpr int kSteps = 11;  // ten objects, then ShellExecute

TEST(ExecuteUnelevatedSteps, EveryStepFailsWithItsResultAndReleasesAll) {
  native_testing::Override steps(g_shell_calls, FakeSteps::Table());
  FakeSteps::Reset(-1, S_OK);
  ExecuteUnelevated(L"C:\\file.txt", L"-a", L"C:\\dir");
  EXPECT_EQ(FakeSteps::step, kSteps);
  EXPECT_EQ(FakeSteps::executed,
            (std::vector<std::wstring>{L"C:\\file.txt", L"-a", L"C:\\dir", L"", L"3:1"}));  // VT_I4, SW_SHOWNORMAL
  for (const Counted& object : FakeSteps::objects) EXPECT_EQ(object.count, 0u);

  for (int fail_at = 0; fail_at < kSteps; ++fail_at) {
    for (const HRESULT result : {static_cast<HRESULT>(0x80004005 + fail_at), S_OK}) {
      if (result == S_OK && fail_at == kSteps - 1) continue;  // ShellExecute gives no object
      FakeSteps::Reset(fail_at, result);
      const Common::Error error = native_testing::Thrown([] { ExecuteUnelevated(L"f", L"", L""); });
      EXPECT_EQ(Common::Error::GetCode(error), kOpenApplicationErrorCode) << fail_at;
      EXPECT_EQ(native_testing::WindowsErrorOf(error), static_cast<std::uint32_t>(result)) << fail_at;
      EXPECT_EQ(FakeSteps::step, fail_at + 1) << "nothing after the failing step";
      for (const Counted& object : FakeSteps::objects) EXPECT_EQ(object.count, 0u) << fail_at;
    }
  }
}

}  // namespace
