// Shared helpers of the resource tests: the fixtures' paths, the stored language's registry value and a guard
// that puts the user-language calls back.
#pragma once

#include <windows.h>

#include <string>

#include "common/resource/languages.h"
#include "common/resource/resource_api.h"
#include "testing/folders.h"
#include "testing/reg_run.h"

namespace resource_test {

inline std::wstring Fixture(const char* name) {
  const std::string path = "Z:" + native_testing::CloneLinuxPath(DIRLINK_RESOURCE_FIXTURES) + "/" + name;
  return std::wstring(path.begin(), path.end());
}

inline constexpr wchar_t kStoredKey[] = L"SOFTWARE\\Quenlor\\Global";

inline void DeleteStoredLanguage() { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kStoredKey, L"language"); }

// reg.exe's answer for the stored value.
inline std::string QueryStoredLanguage() {
  return native_testing::RunReg("query \"HKLM\\SOFTWARE\\Quenlor\\Global\" /v language");
}

class UserLanguageApiGuard {
 public:
  UserLanguageApiGuard() : saved_(ResourceApi::detail::g_user_language_calls) {}
  ~UserLanguageApiGuard() { ResourceApi::detail::g_user_language_calls = saved_; }

 private:
  ResourceApi::UserLanguageCalls saved_;
};

// The process's list made exactly these tags.
inline void SetProcessLanguages(const ResourceApi::LanguageList& tags) {
  ResourceApi::LanguageState& state = ResourceApi::LanguageState::Instance();
  state.Switch(tags.front().c_str());
  state.AddLanguages(tags);
}

}  // namespace resource_test
