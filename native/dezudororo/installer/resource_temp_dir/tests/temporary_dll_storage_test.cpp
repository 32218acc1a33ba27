#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/include/installer/common.h"
#include "dezudororo/installer/include/installer/temporary_dll_storage.h"
#include "testing/folders.h"
#include "testing/thrown.h"

// Delay-imported through dlltool's delay libraries; C lacks TestCAbsent and ordinal 17.
extern "C" int TestBValue();
extern "C" int TestCValue();
extern "C" int TestCAbsent();
extern "C" int TestCOrdinal();
extern "C" int TestBadValue();
extern "C" DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR, LPDWORD);

namespace DezudororoInstaller {
namespace {

const std::vector<std::wstring> kNames = {L"Ruskel_Test_B.DLL", L"ruskel_test_a.dll", L"ruskel_test_c.dll",
                                          L"ruskel_test_bad.dll"};

std::wstring ModulePath(const wchar_t* name) {
  HMODULE module = GetModuleHandleW(name);
  if (module == nullptr) return std::wstring();
  wchar_t path[MAX_PATH] = {};
  return std::wstring(path, GetModuleFileNameW(module, path, MAX_PATH));
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

// The entries of a folder, "." and ".." aside.
std::vector<std::wstring> Entries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// What an earlier, failed run left in a case's folder.
void RemoveTree(const std::wstring& folder) {
  for (const std::wstring& name : Entries(folder)) {
    const std::wstring path = folder + L"\\" + name;
    if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveTree(path);
    } else {
      DeleteFileW(path.c_str());
    }
  }
  RemoveDirectoryW(folder.c_str());
}

FARPROC WINAPI EarlierNotify(unsigned, PDelayLoadInfo) {
  return nullptr;
}
FARPROC WINAPI EarlierFailure(unsigned, PDelayLoadInfo) {
  return nullptr;
}

// Each case with a temporary folder of its own, so that what a storage leaves behind is seen.
class TemporaryDllStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t previous[MAX_PATH] = {};
    had_tmp_ = GetEnvironmentVariableW(L"TMP", previous, MAX_PATH) > 0;
    previous_tmp_ = previous;
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    tmp_ = native_testing::TempFolder() + L"\\ruskel-dll-" + std::wstring(name.begin(), name.end());
    RemoveTree(tmp_);
    CreateDirectoryW(tmp_.c_str(), nullptr);
    SetEnvironmentVariableW(L"TMP", tmp_.c_str());
    __pfnDliNotifyHook2 = &EarlierNotify;
    __pfnDliFailureHook2 = &EarlierFailure;
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TMP", had_tmp_ ? previous_tmp_.c_str() : nullptr);
    RemoveDirectoryW(tmp_.c_str());
    __pfnDliNotifyHook2 = nullptr;
    __pfnDliFailureHook2 = nullptr;
  }
  void ExpectNothingLeft() {
    EXPECT_TRUE(Entries(tmp_).empty());
    EXPECT_EQ(__pfnDliNotifyHook2, &EarlierNotify);
    EXPECT_EQ(__pfnDliFailureHook2, &EarlierFailure);
  }

  std::wstring tmp_;
  std::wstring previous_tmp_;
  bool had_tmp_ = false;
};

TEST_F(TemporaryDllStorageTest, AFailedConstructionLeavesNoFolderAndTheHooksAlone) {
  {
    TemporaryDllStorage first({L"ruskel_test_a.dll"});
    const Common::Error second =
        native_testing::Thrown([] { TemporaryDllStorage another({L"ruskel_test_c.dll"}); });
    EXPECT_EQ(Common::Error::GetCode(second), kInternalErrorCode);
    EXPECT_EQ(Common::Error::ToString(second), L"An internal error.");
    EXPECT_EQ(Entries(tmp_).size(), 1u);  // the first storage's folder only
    EXPECT_EQ(__pfnDliNotifyHook2, &TemporaryDllStorage::NotifyHook);
  }
  ExpectNothingLeft();
  const Common::Error missing = native_testing::Thrown([] {
    TemporaryDllStorage storage({L"ruskel_test_a.dll", L"absent.dll"});
  });
  EXPECT_EQ(Common::Error::GetCode(missing), kInternalErrorCode);
  ExpectNothingLeft();
}

// One storage's whole life: the thunks it binds point into libraries that its end frees.
TEST_F(TemporaryDllStorageTest, ServesListedLibrariesFromItsFolderUntilItEnds) {
  std::wstring folder;
  SetEnvironmentVariableW(L"RUSKEL_TEST_UNLOADS", nullptr);
  {
    TemporaryDllStorage storage(kNames);
    folder = storage.GetPath();
    ASSERT_EQ(folder.compare(0, tmp_.size() + 1, tmp_ + L"\\"), 0) << folder;
    std::vector<std::wstring> files = Entries(folder);
    EXPECT_EQ(files.size(), kNames.size());
    EXPECT_NE(std::find(files.begin(), files.end(), L"Ruskel_Test_B.DLL"), files.end());  // the caller's case

    // B (asked for in lower case) from the folder, and A, its plain import, beside it.
    EXPECT_EQ(TestBValue(), 42);
    EXPECT_EQ(Lower(ModulePath(L"ruskel_test_b.dll")), Lower(folder + L"ruskel_test_b.dll"));
    EXPECT_EQ(Lower(ModulePath(L"ruskel_test_a.dll")), Lower(folder + L"ruskel_test_a.dll"));

    // Outside the list: the system's own.
    DWORD handle = 0;
    GetFileVersionInfoSizeW(L"kernel32.dll", &handle);
    const std::wstring version = Lower(ModulePath(L"version.dll"));
    EXPECT_NE(version.find(L"\\system32\\"), std::wstring::npos) << version;

    EXPECT_EQ(TestCValue(), 7);
    struct Case {
      int (*call)();
      std::uint32_t code;
      const wchar_t* text;
      std::int32_t windows_error;
    };
    const Case cases[] = {
        {&TestCAbsent, kProcedureByNameFailedCode,
         L"Internal error: Failed to load procedure TestCAbsent from library 'ruskel_test_c.dll' by name.",
         ERROR_PROC_NOT_FOUND},
        {&TestCOrdinal, kProcedureByOrdinalFailedCode,
         L"Internal error: Failed to load procedure 17 from library 'ruskel_test_c.dll' by ordinal number.",
         ERROR_PROC_NOT_FOUND},
        {&TestBadValue, kLibraryLoadFailedCode,
         L"Internal error: Failed to load library 'ruskel_test_bad.dll'.", ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& test : cases) {
      const Common::Error error = native_testing::Thrown([&] { test.call(); });
      EXPECT_EQ(Common::Error::GetCode(error), test.code) << test.text;
      EXPECT_EQ(Common::Error::ToString(error), test.text);
      EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), Common::kSystemErrorCode)
          << test.text;
      EXPECT_EQ(native_testing::WindowsErrorOf(error),
                static_cast<std::uint32_t>(HRESULT_FROM_WIN32(test.windows_error)))
          << test.text;
    }

    // Another process cannot replace an extracted file while the storage lives, loaded or not.
    const std::wstring target = folder + L"ruskel_test_bad.dll";
    std::wstring command = L"cmd.exe /c echo replaced> \"" + target + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &process));
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    HANDLE file =
        CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char head[2] = {};
    DWORD read = 0;
    ReadFile(file, head, sizeof head, &read, nullptr);
    CloseHandle(file);
    EXPECT_EQ(std::string(head, read), "no");
    EXPECT_EQ(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  // C was loaded after B and goes first; A goes with B.
  wchar_t unloads[64] = {};
  GetEnvironmentVariableW(L"RUSKEL_TEST_UNLOADS", unloads, 64);
  EXPECT_STREQ(unloads, L"CBA");
  EXPECT_EQ(GetModuleHandleW(L"ruskel_test_b.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"ruskel_test_c.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"ruskel_test_a.dll"), nullptr);
  ExpectNothingLeft();
}

}  // namespace
}  // namespace DezudororoInstaller
