/*
 * Loads the probe DLL at run time and calls it through its export table, checks the error codes
 * for a missing export and a missing library, and reads the Windows version the process is given.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "frame/tests/support.h"

namespace {

TEST(Library, ExportsAreCalledThroughLoadLibraryByTheirPlainNames) {
  const std::wstring path = frame_test::ProgramFolder() + L"\\frame_probe.dll";
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr) << "LoadLibrary: " << GetLastError();

  using Add = int(__cdecl*)(int, int);
  auto add = reinterpret_cast<Add>(reinterpret_cast<void*>(GetProcAddress(module, "FrameProbeAdd")));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(40, 2), 42);

  // The stdcall custom actions carry no decoration on either target.
  EXPECT_NE(GetProcAddress(module, "FrameProbeImmediate"), nullptr);
  EXPECT_NE(GetProcAddress(module, "FrameProbeDeferred"), nullptr);
  // On 32-bit x86, stdcall decoration would add a leading underscore and @4, for the four bytes of
  // the one MSIHANDLE argument.
  EXPECT_EQ(GetProcAddress(module, "_FrameProbeImmediate@4"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "FrameProbeImmediate@4"), nullptr);

  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Library, MissingLibraryFailsWithModuleNotFound) {
  EXPECT_EQ(LoadLibraryW(L"dirlink_no_such_library.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Prefix, ReportsWindows10) {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  // ntdll.dll is loaded in every Windows process, so a module handle is enough and nothing has to
  // be freed.
  auto get_version = reinterpret_cast<GetVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  ASSERT_NE(get_version, nullptr);
  OSVERSIONINFOW info{};
  // The size field has to be filled in before the call.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_EQ(get_version(&info), 0);
  EXPECT_EQ(info.dwMajorVersion, 10u);
}

}  // namespace
