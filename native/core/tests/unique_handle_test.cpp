#include "common/unique_handle.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

bool IsOpenKernelHandle(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

TEST(UniqueHandleTest, KernelHandleClosedWhenTheOwnerGoes) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    Common::KernelHandle event(raw);
    EXPECT_TRUE(event);
    EXPECT_EQ(event.get(), raw);
    EXPECT_TRUE(IsOpenKernelHandle(raw));
  }
  EXPECT_FALSE(IsOpenKernelHandle(raw));
}

TEST(UniqueHandleTest, MoveResetAndReleaseHandOwnershipOn) {
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Common::KernelHandle a(first);
  Common::KernelHandle b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), first);
  b.reset(second);
  EXPECT_FALSE(IsOpenKernelHandle(first));
  HANDLE kept = b.release();
  EXPECT_FALSE(b);
  EXPECT_EQ(kept, second);
  EXPECT_TRUE(IsOpenKernelHandle(second));
  CloseHandle(kept);
}

TEST(UniqueHandleTest, NeitherNullNorInvalidHandleValueIsValid) {
  EXPECT_FALSE(Common::KernelHandle());
  EXPECT_FALSE(Common::KernelHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(Common::FindHandle());
  EXPECT_EQ(Common::FindHandle().get(), INVALID_HANDLE_VALUE);
}

TEST(UniqueHandleTest, RegistryKeyFilledThroughPutAndClosed) {
  Common::RegistryKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
  ASSERT_TRUE(key);
  HKEY raw = key.get();
  DWORD subkeys = 0;
  EXPECT_EQ(RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  key.reset();
  EXPECT_NE(RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
}

TEST(UniqueHandleTest, FindSearchAndModuleReleased) {
  wchar_t system[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  WIN32_FIND_DATAW data;
  Common::FindHandle search(FindFirstFileW((std::wstring(system) + L"\\*.dll").c_str(), &data));
  EXPECT_TRUE(search);
  EXPECT_NE(FindNextFileW(search.get(), &data), FALSE);
  search.reset();

  // The test module beside the program, which no other case keeps loaded.
  ASSERT_EQ(GetModuleHandleW(L"core_test_module.dll"), nullptr);
  {
    Common::ModuleHandle module(LoadLibraryW(L"core_test_module.dll"));
    ASSERT_TRUE(module) << GetLastError();
    EXPECT_EQ(GetModuleHandleW(L"core_test_module.dll"), module.get());
  }
  EXPECT_EQ(GetModuleHandleW(L"core_test_module.dll"), nullptr);
}

}  // namespace
