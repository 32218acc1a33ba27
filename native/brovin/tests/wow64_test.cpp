// A 32-bit process on 64-bit Windows: the redirection guard shows it the native system folder, and the
// view-aware deletions remove a key from the view they name only, as reg.exe reads the two views back.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/registry/force_delete.h"
#include "file/windows/winnt_dir.h"
#include "winex/wow64.h"

namespace {

// Tells whether the two views exist at all; the tests skip themselves when it answers false. They
// name the folders in three ways: system32, which redirection turns into syswow64 for this
// process, sysnative, which reaches the 64-bit folder without a guard, and syswow64 itself. The
// registry test instead creates the same keys in both views and asks a separate reg.exe which of
// them is left.
bool OnWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(Wow64, TheGuardShowsTheNativeSystemFolder) {
  if (!OnWow64()) GTEST_SKIP() << "not a 32-bit process on 64-bit Windows";
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring name = L"\\brovin-guard-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  const std::wstring system32 = std::wstring(windows) + L"\\system32" + name;
  {
    // The block ends the guard's life before the checks below, which need redirection to be back
    // on.
    Windows::FsRedirectionGuard guard;
    ASSERT_TRUE(guard.disabled);
    // CREATE_NEW fails on an existing file, so a success proves that this call made it.
    HANDLE file = CreateFileW(system32.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(file);
  }
  // In the 64-bit folder, not in the one this process sees as system32 (syswow64); redirection is back.
  EXPECT_TRUE(Exists(std::wstring(windows) + L"\\sysnative" + name));
  EXPECT_FALSE(Exists(std::wstring(windows) + L"\\syswow64" + name));
  EXPECT_FALSE(Exists(system32));
  // The file lies in the 64-bit folder, so deleting it by its system32 name needs a guard again.
  Windows::FsRedirectionGuard guard;
  EXPECT_TRUE(DeleteFileW(system32.c_str()));
}

TEST(Wow64, TheFileLibrarysNativeCallsSeeTheNativeSystemFolder) {
  if (!OnWow64()) GTEST_SKIP() << "not a 32-bit process on 64-bit Windows";
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring name = L"brovin-dir-" + std::to_wstring(GetCurrentProcessId());
  winnt_dir system32((std::wstring(windows) + L"\\system32\\").c_str(), LogonToken());
  system32.CreateDir(name.c_str(), nullptr);
  ASSERT_FALSE(system32.TakeError());
  EXPECT_TRUE(Exists(std::wstring(windows) + L"\\sysnative\\" + name));
  EXPECT_FALSE(Exists(std::wstring(windows) + L"\\syswow64\\" + name));
  // A failing operation leaves redirection on as well: the redirected folder is what this thread sees after it.
  system32.CreateDir(name.c_str(), nullptr);
  // The folder exists from the first call, so this second creation has to fail.
  EXPECT_TRUE(system32.TakeError());
  // If redirection had stayed off after the failure, system32 would mean the native folder here
  // and the new folder would be found.
  EXPECT_FALSE(Exists(std::wstring(windows) + L"\\system32\\" + name));
  system32.RemoveDir(name.c_str());
  EXPECT_FALSE(system32.TakeError());
  EXPECT_FALSE(Exists(std::wstring(windows) + L"\\sysnative\\" + name));
}

// reg.exe's answer (0: the key is there) for the key in one view.
DWORD RegQuery(const std::wstring& key, const wchar_t* view) {
  std::wstring command = L"reg.exe query \"HKLM\\" + key + L"\" " + view;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  // The three handles stay null, which keeps reg.exe's output out of the test's own.
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line, so it gets the string's own buffer. A failed
  // start answers 0xFFFF, which callers read as an absent key, as they do any status but 0.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process))
    return 0xFFFF;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0xFFFF;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return status;
}

// HKLM\Software is kept separately for the two views, so each pass makes its own chain of three
// keys.
void CreateInBothViews(const std::wstring& key) {
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (key + L"\\child\\deeper").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | view, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(handle);
  }
}

TEST(Wow64, DeletionsRemoveOnlyTheirView) {
  if (!OnWow64()) GTEST_SKIP() << "not a 32-bit process on 64-bit Windows";
  const std::wstring base = L"Software\\dirlink-brovin-" + std::to_wstring(GetCurrentProcessId());
  struct Case {
    REGSAM view;
    bool forced;
  };
  int n = 0;
  for (const Case& c : {Case{KEY_WOW64_64KEY, false}, Case{KEY_WOW64_32KEY, false}, Case{KEY_WOW64_64KEY, true},
                        Case{KEY_WOW64_32KEY, true}}) {
    const std::wstring key = base + L"-" + std::to_wstring(n++);
    CreateInBothViews(key);
    const std::wstring leaf = key + L"\\child\\deeper";
    // The plain deletion is given the leaf, since it does not take a key with subkeys; the forced
    // one is given the top and has to remove the whole chain.
    const LONG result = c.forced ? Windows::ForceDeleteRegistryKey(HKEY_LOCAL_MACHINE, key.c_str(), c.view)
                                 : Windows::DeleteRegistryKey(HKEY_LOCAL_MACHINE, leaf.c_str(), c.view);
    EXPECT_EQ(result, ERROR_SUCCESS);
    const std::wstring& gone = c.forced ? key : leaf;
    const bool in64 = c.view == KEY_WOW64_64KEY;
    // For the 64-bit view the key must be gone from /reg:64 and still answer in /reg:32; for the
    // 32-bit view it is the other way round. The number in the message counts from 1, as n has
    // already moved on.
    EXPECT_EQ(RegQuery(gone, L"/reg:64") == 0, !in64) << n;
    EXPECT_EQ(RegQuery(gone, L"/reg:32") == 0, in64) << n;
    // Both views are cleared, because the other view still holds its chain and a plain deletion
    // leaves the parents.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY})
      Windows::ForceDeleteRegistryKey(HKEY_LOCAL_MACHINE, key.c_str(), view);
  }
}

}  // namespace
