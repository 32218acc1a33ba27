// The library's texts in the process language: a copy of corvell.dll beside the test's corvell.dat, with
// the registered resource.dll switching the language.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/error.h"
#include "common/text.h"
#include "corvell_test_support.h"
#include "testing/folders.h"
#include "testing/thrown.h"

namespace {

constexpr wchar_t kComponentKey[] = L"Software\\Quenlor\\GlobalComponents";

void RegisterResourceLibrary(const std::string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kComponentKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "resource.dll", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>(path.size() + 1));
  RegCloseKey(key);
}

void UnregisterResourceLibrary() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kComponentKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return;
  RegDeleteValueW(key, L"resource.dll");
  RegCloseKey(key);
}

// The head text of the token error that the copy raises for a thread at the anonymous level.
std::wstring TokenErrorText(const corvell_testing::Api& api) {
  if (!corvell_testing::ImpersonateAnonymously()) return L"(no anonymous token)";
  const Common::Error error = native_testing::Thrown(
      [&] { api.CreateImpersonatedThread(corvell_testing::TokenRoutine, nullptr, 2); });
  RevertToSelf();
  const Common::WideString text = Common::Error::ToString(error);
  return std::wstring(text.begin(), text.end());
}

TEST(Catalogue, TextsFollowTheLanguageAndAForeignIdentifierIsRefused) {
  const std::string bin = native_testing::ProgramFolderA() + "\\";
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string folder =
      std::string(temp) + "corvell_catalogue_" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileA((bin + "corvell.dll").c_str(), (folder + "corvell_copy.dll").c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(DIRLINK_CORVELL_ARCHIVE, (folder + "corvell_copy.dat").c_str(), FALSE));
  RegisterResourceLibrary(bin + "resource.dll");
  HMODULE resource = LoadLibraryA((bin + "resource.dll").c_str());
  ASSERT_NE(resource, nullptr);
  auto switch_language = reinterpret_cast<bool (*)(const char*)>(
      reinterpret_cast<void*>(GetProcAddress(resource, "_ZN11ResourceApi14SwitchLanguageEPKc")));
  ASSERT_NE(switch_language, nullptr);
  HMODULE copy = LoadLibraryA((folder + "corvell_copy.dll").c_str());
  ASSERT_NE(copy, nullptr) << GetLastError();
  const corvell_testing::Api api = corvell_testing::Resolve(copy);

  const std::wstring english = L"Cannot get access to the security token of the current thread.";
  const struct {
    const char* language;
    std::wstring text;
  } cases[] = {{"ru", L"Нет доступа к маркеру безопасности текущего потока."},
               {"xa", english},  // identifier 359: the built-in texts
               {"ru", L"Нет доступа к маркеру безопасности текущего потока."},
               {"en", english}};
  for (const auto& c : cases) {
    switch_language(c.language);
    EXPECT_EQ(TokenErrorText(api), c.text) << c.language;
  }
  UnregisterResourceLibrary();
}

}  // namespace
