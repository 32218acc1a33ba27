// Run with Wine's per-program version "win98": the top bit of GetVersion is set, so the process's layer is
// the narrow one from start-up on, and the core's 9x branches are the ones taken.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/detail/system_text.h"
#include "common/format.h"
#include "common/registry/force_delete.h"
#include "winex/layer_9x.h"

namespace {

// Checks what a process sees when it starts as a 9x one: the layer chosen at start-up, then
// registry calls, forced deletion, system texts and upper-casing made through it. The first test
// asserts the reported version, so a run without the fixture's setting fails there with a message.
TEST(Windows98, TheProcessLayerIsTheNarrowOne) {
  ASSERT_NE(GetVersion() & 0x80000000u, 0u) << "the CTest fixture sets the program's version to win98";
  EXPECT_TRUE(Windows::IsWindows9xFamily());
  EXPECT_NE(dynamic_cast<Windows::Layer9x*>(Windows::LayerNT::Instance), nullptr);
}

TEST(Windows98, RegistryCallsGoNarrowAndForcedDeletionIsPlain) {
  Windows::LayerNT& layer = *Windows::LayerNT::Instance;
  const std::wstring path = L"Software\\dirlink-tests\\win98-" + std::to_wstring(GetCurrentProcessId());
  HKEY key = nullptr;
  ASSERT_EQ(layer.RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
            ERROR_SUCCESS);
  // The wide call passes 8 bytes, three characters and the null at two bytes each; read back
  // through the narrow function, the same value takes 4.
  ASSERT_EQ(layer.RegSetValueExW(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"abc"), 8), ERROR_SUCCESS);
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  RegCloseKey(key);
  // The view flag has no meaning on 9x and must not make the deletion fail.
  EXPECT_EQ(Windows::ForceDeleteRegistryKey(HKEY_CURRENT_USER, path.c_str(), KEY_WOW64_64KEY), ERROR_SUCCESS);
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST(Windows98, SystemTextsAndUpperCaseTakeTheNarrowRoute) {
  const std::wstring text = Common::detail::SystemErrorText(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(text.empty());
  // System messages normally end in a line break, which the returned text must not carry.
  EXPECT_EQ(text.find(L'\r'), std::wstring::npos);
  std::wstring upper = L"abc";
  ASSERT_TRUE(Common::ToUpperInPlace(upper));
  EXPECT_EQ(upper, L"ABC");
}

}  // namespace
