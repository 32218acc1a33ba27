// The registry accessor's view kinds, path rule, key deletion order and enumeration ends, against Wine's
// registry (its WOW64 views are real) and through an observing layer where the order of calls matters.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winex/layer_nt.h"
#include "winex/registry.h"
#include "winex_test_support.h"

namespace {

using winex_test::LayerScope;

TEST(RegistryViews, KindsGiveTheirFlagsAndReachWow6432Node) {
  ASSERT_EQ(Windows::Registry::View64Flag(), Windows::GetWow64KeyFlag());
  ASSERT_EQ(Windows::Registry::View32Flag(), Windows::GetWow32KeyFlag());
  EXPECT_EQ(Windows::Registry::View64Flag(), static_cast<DWORD>(KEY_WOW64_64KEY));  // Windows 5.1 and later
  EXPECT_EQ(Windows::Registry::View32Flag(), static_cast<DWORD>(KEY_WOW64_32KEY));
  const std::vector<std::pair<int, DWORD>> kinds = {
      {0, 0}, {1, KEY_WOW64_64KEY}, {2, KEY_WOW64_64KEY}, {3, KEY_WOW64_32KEY}, {4, 0}, {-1, 0}, {256, 0}};
  for (const auto& [kind, flag] : kinds) {
    EXPECT_EQ(Windows::Registry(HKEY_LOCAL_MACHINE, kind).view_flag(), flag) << kind;
  }

  // Kind 2 writes the 64-bit view as kind 1 does; the 32-bit view is the 64-bit view's Wow6432Node.
  const std::wstring leaf = L"DirlinkRegistryViews" + std::to_wstring(GetCurrentProcessId());
  const std::wstring path = L"Software\\" + leaf;
  Windows::Registry view64(HKEY_LOCAL_MACHINE, 2);
  Windows::Registry view32(HKEY_LOCAL_MACHINE, 3);
  ASSERT_TRUE(view64.SetString(path, L"v", L"64"));
  EXPECT_EQ(Windows::Registry(HKEY_LOCAL_MACHINE, 1).GetString(path, L"v", L""), L"64");
  EXPECT_EQ(view32.GetString(path, L"v", L"none"), L"none");
  ASSERT_TRUE(view32.SetString(path, L"v", L"32"));
  EXPECT_EQ(view64.GetString(L"Software\\Wow6432Node\\" + leaf, L"v", L""), L"32");
  EXPECT_TRUE(view32.DeleteKey(path));
  EXPECT_EQ(view64.GetString(path, L"v", L""), L"64");
  EXPECT_TRUE(view64.DeleteKey(path));
}

TEST(RegistryPaths, MakeFullPathTable) {
  struct Case {
    const wchar_t* base;
    const wchar_t* subkey;
    const wchar_t* full;
  };
  Windows::Registry reg(HKEY_CURRENT_USER, 0);
  for (const Case& c : {Case{L"", L"", L""}, Case{L"", L"a\\b", L"a\\b"}, Case{L"base", L"", L"base"},
                        Case{L"base", L"a", L"base\\a"}, Case{L"x\\y", L"z", L"x\\y\\z"}}) {
    reg.base_path = c.base;
    EXPECT_EQ(reg.MakeFullPath(c.subkey), c.full) << c.base << L"|" << c.subkey;
  }
}

// Records the keys deleted, in order; refuses the one named.
struct DeletionOrderLayer : Windows::LayerNT {
  LONG RegDeleteKeyExW(HKEY key, LPCWSTR subkey, REGSAM view, DWORD reserved) override {
    deleted.push_back(subkey);
    if (deleted.back() == refuse) return ERROR_ACCESS_DENIED;
    return LayerNT::RegDeleteKeyExW(key, subkey, view, reserved);
  }
  std::vector<std::wstring> deleted;
  std::wstring refuse;
};

class RegistryKeysTest : public testing::Test {
 protected:
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()); }
  const std::wstring path = L"Software\\DirlinkRegistryKeys" + std::to_wstring(GetCurrentProcessId());
  Windows::Registry reg{HKEY_CURRENT_USER, 0};
};

TEST_F(RegistryKeysTest, DeleteKeyGoesDeepestFirstAndStopsAtARefusal) {
  for (const wchar_t* child : {L"a\\x\\y", L"b", L"c"})
    ASSERT_TRUE(reg.CreateKey(path + L"\\" + child, 0, nullptr));
  // Through the base path: the children's paths stay relative to the accessor.
  Windows::Registry based(HKEY_CURRENT_USER, 0);
  based.base_path = path;
  {
    LayerScope<DeletionOrderLayer> scope;
    bool not_found = true;
    EXPECT_TRUE(based.DeleteKey(L"a", &not_found));
    EXPECT_FALSE(not_found);
    EXPECT_EQ(scope.layer.deleted,
              (std::vector<std::wstring>{path + L"\\a\\x\\y", path + L"\\a\\x", path + L"\\a"}));
  }
  ASSERT_TRUE(reg.CreateKey(path + L"\\a\\x", 0, nullptr));
  {
    LayerScope<DeletionOrderLayer> scope;
    scope.layer.refuse = path + L"\\b";
    bool not_found = true;
    EXPECT_FALSE(reg.DeleteKey(path, &not_found));
    EXPECT_FALSE(not_found);
    // c (highest index) went first; b refused; a and the key itself were never tried.
    EXPECT_EQ(scope.layer.deleted, (std::vector<std::wstring>{path + L"\\c", path + L"\\b"}));
  }
  EXPECT_TRUE(reg.OpenKey(path + L"\\a\\x", 0, true));
  bool not_found = false;
  EXPECT_TRUE(reg.DeleteKey(path, &not_found));
  EXPECT_FALSE(reg.DeleteKey(path, &not_found));
  EXPECT_TRUE(not_found);
}

TEST_F(RegistryKeysTest, CreateOfAnExistingKeyAndEnumerationPastTheEnd) {
  LONG status = -1;
  ASSERT_TRUE(reg.CreateKey(path + L"\\k", 0, nullptr, &status));
  EXPECT_EQ(status, 0);
  status = -1;
  EXPECT_TRUE(reg.CreateKey(path + L"\\k", 0, nullptr, &status));  // opened
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(reg.SetDword(path, L"only", 1));

  std::wstring name = L"unchanged";
  EXPECT_TRUE(reg.EnumKey(path, 0, name));
  EXPECT_EQ(name, L"k");
  name = L"unchanged";
  EXPECT_FALSE(reg.EnumKey(path, 1, name));
  EXPECT_EQ(name, L"unchanged");
  DWORD size = 0, type = 0;
  EXPECT_TRUE(reg.EnumValue(path, 0, name, &size, &type));
  EXPECT_EQ(name, L"only");
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  name = L"unchanged";
  EXPECT_FALSE(reg.EnumValue(path, 1, name, &size, &type));
  EXPECT_EQ(name, L"unchanged");

  bool not_found = true;
  EXPECT_FALSE(reg.DeleteValue(path + L"\\absent", L"only", &not_found));
  EXPECT_FALSE(not_found);
  EXPECT_TRUE(reg.DeleteValue(path, L"only", &not_found));
  EXPECT_FALSE(not_found);
  EXPECT_FALSE(reg.DeleteValue(path, L"only", &not_found));
  EXPECT_TRUE(not_found);
}

}  // namespace
