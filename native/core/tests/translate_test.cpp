// The message catalogue of a program whose archive holds its Russian catalogue, damaged copies of it in folders
// of their own, "locales" and string tables; English is the built-in image.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "common/resource/resource_api.h"
#include "common/translate.h"
#include "common/utilities.h"
#include "message_keys.h"

namespace {

[[maybe_unused]] const int g_assert_mode = _putenv("QUENLOR_SAFE_ASSERT=event");

const wchar_t* Text(std::uint32_t key) { return Common::TranslateText(key); }

// First in the program: the very first lookup sets the catalogue up and keeps the thread's last error.
TEST(TranslateText, FirstLookupKeepsLastErrorAndGivesEnglish) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  const wchar_t* name = Text(Common::Msg::LanguageName);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_STREQ(name, L"English");
  EXPECT_STREQ(Text(TranslateTest::Msg::Greeting), L"Hello");
  EXPECT_STREQ(Common::TranslateNarrowText(Common::Msg::LocaleIdentifier), "0x0409");
  EXPECT_STREQ(Common::TranslateNarrowText(Common::Msg::FontEncodings), "iso10646-1,iso8859-1");
  EXPECT_STREQ(Common::TranslateNarrowText(Common::Msg::SkipMenuPrompt), "Press F6 to skip menu...");
  EXPECT_EQ(Common::GetCurrentLanguage(), "en");
  SetLastError(ERROR_ACCESS_DENIED);
  Text(Common::Msg::Success);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Run alone in a process of its own (native_core_translate_state_test): with no stored language, making the
// language state reads the missing value and so makes an error whose text is the program's first lookup.
TEST(LanguageStateFirst, LookupWhileTheStateIsMadeLeavesTheSetUpToTheNext) {
  constexpr wchar_t kStored[] = L"SOFTWARE\\Quenlor\\Global";
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kStored, L"language");
  ASSERT_NE(RegGetValueW(HKEY_LOCAL_MACHINE, kStored, L"language", RRF_RT_ANY, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  ASSERT_TRUE(ResourceApi::SwitchLanguage("ru"));
  EXPECT_STREQ(Text(Common::Msg::LanguageName), L"Русский");
  EXPECT_EQ(Common::GetCurrentLanguage(), "ru");
  ASSERT_TRUE(ResourceApi::SwitchLanguage("en"));
  EXPECT_STREQ(Text(Common::Msg::LanguageName), L"English");
}

TEST(TranslateText, UnknownKeysGiveEmptyTexts) {
  EXPECT_STREQ(Text(0), L"");
  EXPECT_STREQ(Text(9), L"");
  EXPECT_STREQ(Text(TranslateTest::Msg::Farewell + 4), L"");
}

TEST(TranslateText, SwitchToRussianKeepsEarlierPointers) {
  ASSERT_TRUE(ResourceApi::SwitchLanguage("en"));
  const wchar_t* before = Text(Common::Msg::LanguageName);
  ASSERT_STREQ(before, L"English");
  ASSERT_TRUE(ResourceApi::SwitchLanguage("ru"));
  EXPECT_STREQ(Text(Common::Msg::LanguageName), L"Русский");
  EXPECT_STREQ(Text(TranslateTest::Msg::Greeting), L"Привет");
  EXPECT_STREQ(Text(TranslateTest::Msg::Farewell), L"Goodbye");  // untranslated: the English text
  EXPECT_STREQ(Common::TranslateNarrowText(Common::Msg::LocaleIdentifier), "0x0419");
  EXPECT_STREQ(Common::TranslateNarrowText(Common::Msg::LanguageTags), "ru-RU,en-US");
  EXPECT_STREQ(Common::TranslateNarrowText(Common::Msg::MenuPrompt), "Press ESC for menu...");  // untranslated
  EXPECT_EQ(Common::GetCurrentLanguage(), "ru");
  EXPECT_STREQ(before, L"English");
  EXPECT_FALSE(Common::IsCatalogueText(before));  // the built-in image is no longer the active one
  EXPECT_TRUE(Common::IsCatalogueText(Text(Common::Msg::LanguageName)));
  EXPECT_EQ(GetResourceText("title"), L"Проверка каталога");
  ASSERT_TRUE(ResourceApi::SwitchLanguage("en"));
  EXPECT_STREQ(Text(Common::Msg::LanguageName), L"English");
  EXPECT_EQ(GetResourceText("title"), L"Catalogue test");
}

TEST(TranslateText, DamagedCataloguesGiveEnglish) {
  // Size off by one, stamp 5045, 7 bytes, an entry past the end, the last text without its zero.
  for (const char* language : {"zs", "zt", "zu", "zv", "zw"}) {
    ASSERT_TRUE(ResourceApi::SwitchLanguage(language));
    EXPECT_EQ(Common::GetCurrentLanguage(), language);
    EXPECT_STREQ(Text(Common::Msg::LanguageName), L"English") << language;
    EXPECT_STREQ(Text(TranslateTest::Msg::Greeting), L"Hello") << language;
    EXPECT_EQ(Common::TranslateTextTo(Common::Msg::LanguageName, language), L"English") << language;
  }
  ASSERT_TRUE(ResourceApi::SwitchLanguage("en"));
}

TEST(TranslateTextTo, EachLanguageWithoutSwitching) {
  EXPECT_EQ(Common::TranslateTextTo(Common::Msg::LanguageName, "en"), L"English");
  EXPECT_EQ(Common::TranslateTextTo(Common::Msg::LanguageName, "ru"), L"Русский");
  EXPECT_EQ(Common::TranslateTextTo(Common::Msg::LanguageName, "fr"), L"English");
  EXPECT_EQ(Common::TranslateTextTo(TranslateTest::Msg::Greeting, "ru"), L"Привет");
  EXPECT_STREQ(Text(Common::Msg::LanguageName), L"English");
}

TEST(IsCatalogueText, StackHeapAndCatalogue) {
  const wchar_t stack[] = L"English";
  const auto heap = std::make_unique<wchar_t[]>(8);
  EXPECT_FALSE(Common::IsCatalogueText(stack));
  EXPECT_FALSE(Common::IsCatalogueText(heap.get()));
  EXPECT_TRUE(Common::IsCatalogueText(Text(Common::Msg::Success)));
  EXPECT_TRUE(Common::IsCatalogueText(Text(TranslateTest::Msg::Farewell)));
}

TEST(GetAvailableLocales, ReadsTheArchiveList) {
  EXPECT_EQ(Common::GetAvailableLocales(), (std::vector<std::string>{"en", "ru"}));
}

TEST(SplitString, KeepsEmptyParts) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(Common::SplitString("en,ru", ','), (Parts{"en", "ru"}));
  EXPECT_EQ(Common::SplitString("en,,ru", ','), (Parts{"en", "", "ru"}));
  EXPECT_EQ(Common::SplitString("en,ru,", ','), (Parts{"en", "ru", ""}));
  EXPECT_EQ(Common::SplitString("en", ','), (Parts{"en"}));
  EXPECT_EQ(Common::SplitString("", ','), (Parts{""}));
}

TEST(GetResourceText, MissingEntryGivesEmpty) {
  EXPECT_EQ(GetResourceText("no-such-entry"), L"");
}

}  // namespace
