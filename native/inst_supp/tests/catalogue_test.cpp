// fennik's catalogue and error identity, seen through the test custom-action DLL, which carries fennik's
// catalogue and an archive with the Russian catalogue and refused copies of it ("zs": 3570 messages, "zt": a
// wrong size word); and the library's entry at process exit.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/error.h"
#include "common/messages.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "testing/child_run.h"

namespace {

struct Library {
  Library() : module(LoadLibraryW(L"inst_supp_test_actions.dll")) {}
  template <typename Function>
  Function Get(const char* name) const {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  HMODULE module;
};

const Library& Actions() {
  static const Library library;
  return library;
}

const wchar_t* Text(std::uint32_t key) {
  return Actions().Get<const wchar_t* (*)(std::uint32_t)>("TestMessageText")(key);
}

bool Switch(const char* language) { return Actions().Get<BOOL (*)(const char*)>("TestSwitchLanguage")(language); }

// First: the very first lookup of the library sets its catalogue up.
TEST(Catalogue, EnglishByDefaultAndTheLastErrorKept) {
  ASSERT_NE(Actions().module, nullptr) << GetLastError();
  SetLastError(ERROR_SHARING_VIOLATION);
  const wchar_t* text = Text(CustomActionFramework::Msg::InternalError);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_STREQ(text, L"An internal error.");
  EXPECT_STREQ(Text(Common::Msg::LanguageName), L"English");
}

TEST(Catalogue, RussianAfterTheSwitchAndEnglishAfterSwitchingBack) {
  ASSERT_TRUE(Switch("ru"));
  EXPECT_STREQ(Text(CustomActionFramework::Msg::CancelledByUser), L"Установка отменена пользователем.");
  EXPECT_STREQ(Text(CustomActionFramework::Msg::GetPropertyFailed), L"Не удалось получить свойство '{0}'.");
  EXPECT_STREQ(Text(Common::Msg::LanguageName), L"Русский");
  ASSERT_TRUE(Switch("en"));
  EXPECT_STREQ(Text(CustomActionFramework::Msg::CancelledByUser), L"The installation has been canceled by user.");
}

TEST(Catalogue, RefusedCataloguesGiveEnglish) {
  for (const char* language : {"zs", "zt", "fr"}) {
    ASSERT_TRUE(Switch("ru"));
    ASSERT_STREQ(Text(Common::Msg::LanguageName), L"Русский");
    ASSERT_TRUE(Switch(language));
    EXPECT_STREQ(Text(Common::Msg::LanguageName), L"English") << language;
    EXPECT_STREQ(Text(CustomActionFramework::Msg::InternalError), L"An internal error.") << language;
  }
  ASSERT_TRUE(Switch("en"));
}

TEST(ErrorIdentity, RecordsAnswerCodeAndModule) {
  char names[64] = "";
  char module[64] = "";
  std::uint64_t code = 0;
  Actions().Get<void (*)(std::uint32_t, char*, std::uint64_t*, char*)>("TestErrorFields")(0x450005, names, &code,
                                                                                          module);
  EXPECT_STREQ(names, "code,$module");
  EXPECT_EQ(code, 0x450005u);
  const std::string tag = sizeof(void*) == 8 ? "vsa64" : "vs";
  EXPECT_EQ(std::string(module).rfind("inst_supp_test_actions_" + tag + "_s_", 0), 0u) << module;
}

// Run as a child by the test below: loads the library, arms its marker and leaves as the mode says.
TEST(LibraryEntryChild, LoadArmAndLeave) {
  const char* mode = std::getenv("INST_SUPP_ENTRY_MODE");
  const char* marker = std::getenv("INST_SUPP_ENTRY_MARKER");
  if (mode == nullptr || marker == nullptr) GTEST_SKIP() << "run by LibraryEntry";
  const HMODULE module = LoadLibraryW(L"inst_supp_test_actions.dll");
  ASSERT_NE(module, nullptr);
  const std::wstring path(marker, marker + std::strlen(marker));
  reinterpret_cast<void (*)(const wchar_t*)>(reinterpret_cast<void*>(GetProcAddress(module, "TestArmExitMarker")))(
      path.c_str());
  if (std::string(mode) == "unload") {
    ASSERT_TRUE(FreeLibrary(module));
  }
}

TEST(LibraryEntry, ProcessExitSkipsTheStaticCleanUpThatAnUnloadRuns) {
  char folder[MAX_PATH];
  ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
  for (const std::string mode : {"exit", "unload"}) {
    const std::string marker = std::string(folder) + "inst_supp_entry_" + mode + std::to_string(GetCurrentProcessId());
    DeleteFileA(marker.c_str());
    const native_testing::ChildOutput child = native_testing::RunSelf(
        "LibraryEntryChild.*", {"INST_SUPP_ENTRY_MODE=" + mode, "INST_SUPP_ENTRY_MARKER=" + marker});
    EXPECT_EQ(child.status, 0u) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    const bool cleaned_up = GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
    EXPECT_EQ(cleaned_up, mode == "unload") << mode;
    DeleteFileA(marker.c_str());
  }
}

}  // namespace
