// The language list: normalisation, the first list from the stored value or the user's languages, switches
// and the subscribers' order, depth and exceptions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/registry/helpers.h"
#include "core/tests/winex_test_support.h"
#include "resource/tests/resource_test_support.h"

namespace {

using ResourceApi::LanguageList;
using ResourceApi::LanguageState;
using ::testing::ElementsAre;

TEST(Languages, NormalisationAndFallbacks) {
  const struct {
    const char* text;
    const char* tag;
  } cases[] = {
      {"en_US", "en"},   {"zh_TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_Hant", "zh_TW"},
      {"zh_Hant_TW", "zh_TW"}, {"en_UK", "en_GB"}, {"en_GB_x", "en_GB"}, {"es_MX", "es_MX"}, {"es_ES", "es"},
      {"pt_BR", "pt_BR"}, {"pt_PT", "pt"}, {"zh_CN", "zh"}, {"de-DE", "de"}, {"ru", "ru"},
      {"ZH_TW", "ZH"}, {"r", ""}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResourceApi::NormalizeLanguage(c.text), c.tag) << c.text;
  EXPECT_EQ(ResourceApi::NormalizeLanguage(nullptr), "");
  EXPECT_STREQ(ResourceApi::FallbackLanguage("zh_TW"), "zh");
  EXPECT_STREQ(ResourceApi::FallbackLanguage("es"), "es_ES");
  EXPECT_STREQ(ResourceApi::FallbackLanguage("pt_BR"), "pt");
  EXPECT_EQ(ResourceApi::FallbackLanguage("zh"), nullptr);
  EXPECT_EQ(ResourceApi::FallbackLanguage("es_ES"), nullptr);
}

TEST(Languages, AddedTagsBringTheirFallbacksOnce) {
  LanguageState state;
  state.AddLanguages({"es", "en"});
  EXPECT_THAT(state.GetLanguages(), ElementsAre("es", "es_ES", "en"));
  LanguageState other;
  other.AddLanguages({"pt_BR", "pt", "zh_TW", "zh"});
  EXPECT_THAT(other.GetLanguages(), ElementsAre("pt_BR", "pt", "zh_TW", "zh"));
}

// The user-language calls as the fake system answers them.
std::wstring g_preferred;
BOOL g_preferred_result = TRUE;
LANGID g_default = 0x0409;

BOOL WINAPI FakePreferred(DWORD flags, PULONG count, PZZWSTR buffer, PULONG length) {
  if (flags != MUI_LANGUAGE_ID || !g_preferred_result) return FALSE;
  *count = 0;
  if (buffer != nullptr) g_preferred.copy(buffer, std::min<std::size_t>(*length, g_preferred.size()));
  *length = static_cast<ULONG>(g_preferred.size());
  return TRUE;
}
LANGID WINAPI FakeDefault() { return g_default; }
int WINAPI LongLocaleNames(LCID, LCTYPE type, LPSTR data, int size) {
  const std::string name = type == LOCALE_SISO639LANGNAME ? "abcdefghijklmnop" : "XYZW";
  const int length = std::min<int>(static_cast<int>(name.size()), size - 1);
  name.copy(data, length);
  data[length] = 0;
  return length + 1;
}
int WINAPI NoLocaleNames(LCID, LCTYPE, LPSTR, int) { return 0; }

class UserLanguages : public ::testing::Test {
 protected:
  void SetUp() override {
    resource_test::DeleteStoredLanguage();
    ResourceApi::detail::g_user_language_calls.get_preferred = &FakePreferred;
    ResourceApi::detail::g_user_language_calls.get_default = &FakeDefault;
    g_preferred = std::wstring(L"0404\0" L"0409\0\0", 11);
    g_preferred_result = TRUE;
    g_default = 0x0409;
  }
  void TearDown() override { resource_test::DeleteStoredLanguage(); }

  LanguageList First() {
    LanguageState state;
    state.AddLanguages(ResourceApi::GetInitialLanguages());
    return state.GetLanguages();
  }

  resource_test::UserLanguageApiGuard guard_;
};

TEST_F(UserLanguages, IdentifiersBecomeTagsInTheSystemsOrder) {
  EXPECT_THAT(ResourceApi::GetUserLanguages(), ElementsAre("zh_TW", "en"));
  EXPECT_THAT(First(), ElementsAre("zh_TW", "zh", "en"));
  // No list, a failed call or an empty answer: the default UI language alone.
  g_default = 0x0C0A;
  g_preferred = std::wstring(1, L'\0');
  EXPECT_THAT(First(), ElementsAre("es", "es_ES"));
  g_preferred_result = FALSE;
  EXPECT_THAT(ResourceApi::GetUserLanguages(), ElementsAre("es"));
  g_preferred.clear();
  g_preferred_result = TRUE;
  EXPECT_THAT(ResourceApi::GetUserLanguages(), ElementsAre("es"));
  ResourceApi::detail::g_user_language_calls.get_preferred = nullptr;
  EXPECT_THAT(ResourceApi::GetUserLanguages(), ElementsAre("es"));
}

TEST_F(UserLanguages, TagsFromIdentifiersFitEighteenCharacters) {
  const struct {
    LANGID id;
    const char* tag;
  } cases[] = {{0x0409, "en_US"}, {0x0404, "zh_TW"}, {0x0C04, "zh_HK"}, {0x0809, "en_GB"}, {0x0C0A, "es_ES"}};
  for (const auto& c : cases) EXPECT_EQ(ResourceApi::LanguageTagFromId(c.id), c.tag) << c.id;
  ResourceApi::detail::g_user_language_calls.get_locale_info = &LongLocaleNames;
  EXPECT_EQ(ResourceApi::LanguageTagFromId(0x0409), "abcdefghijklmnop_X");
  // Without locale names nothing is known: the user's languages fall back to "en".
  ResourceApi::detail::g_user_language_calls.get_locale_info = &NoLocaleNames;
  EXPECT_EQ(ResourceApi::LanguageTagFromId(0x0409), "");
  EXPECT_THAT(First(), ElementsAre("en"));
}

TEST(UserLanguagesReal, TheSystemsLanguagesGiveWellFormedTags) {
  const LanguageList tags = ResourceApi::GetUserLanguages();
  ASSERT_FALSE(tags.empty());
  // Two lower-case letters, or an alias tag such as "zh_TW".
  for (const std::string& tag : tags) {
    const bool two_letters = tag.size() == 2 && std::islower(static_cast<unsigned char>(tag[0])) &&
                             std::islower(static_cast<unsigned char>(tag[1]));
    const bool alias = tag.size() == 5 && tag[2] == '_';
    EXPECT_TRUE(two_letters || alias) << tag;
  }
}

TEST_F(UserLanguages, AStoredTagOfSevenBytesAtMostWins) {
  const struct {
    Common::RegValueData value;
    std::vector<std::string> first;
  } cases[] = {
      {std::wstring(L"zh_Hant"), {"zh_TW", "zh"}},
      {std::wstring(L"ru"), {"ru"}},
      {std::wstring(L"zh_Hant1"), {"zh_TW", "zh", "en"}},
      {std::wstring(L"\u00e9t\u00e9tab"), {"zh_TW", "zh", "en"}},  // 6 characters, 8 bytes
      {std::uint32_t{7}, {"zh_TW", "zh", "en"}},
      {std::wstring(L"x"), {"zh_TW", "zh", "en"}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, resource_test::kStoredKey, L"language", c.value, false));
    EXPECT_EQ(First(), c.first) << ::testing::PrintToString(c.first);
  }
}

// Callbacks that write down their calls.
std::string g_calls;
LanguageState* g_state = nullptr;
void CallA();
void CallB() { g_calls += "B"; }
void CallC() { g_calls += "C"; }
bool g_a_subscribes_b = false;
void CallA() {
  g_calls += "A";
  if (g_a_subscribes_b) {
    g_a_subscribes_b = false;
    g_state->Subscribe(&CallB);
  }
}
void Throws() {
  g_calls += "T";
  throw std::runtime_error("callback failed");
}

class Subscribers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_state = &state_;
    state_.AddLanguages({"de", "en"});
  }
  LanguageState state_;
};

TEST_F(Subscribers, ASwitchCallsEveryoneUnlessTheOnlyTagStays) {
  state_.Subscribe(&CallA);
  state_.Subscribe(&CallB);
  state_.Subscribe(&CallA);
  EXPECT_EQ(g_calls, "AB");
  EXPECT_THAT(state_.GetSubscribers(), ElementsAre(&CallA, &CallB));
  EXPECT_TRUE(state_.Switch("de_DE"));
  EXPECT_EQ(g_calls, "ABAB");
  EXPECT_THAT(state_.GetLanguages(), ElementsAre("de"));
  EXPECT_TRUE(state_.Switch("de"));
  EXPECT_EQ(g_calls, "ABAB");
  // No fallback joins a switched tag.
  EXPECT_TRUE(state_.Switch("zh_HK"));
  EXPECT_THAT(state_.GetLanguages(), ElementsAre("zh_TW"));
  for (const char* no_tag : {static_cast<const char*>(nullptr), "", "z"}) EXPECT_FALSE(state_.Switch(no_tag));
  EXPECT_THAT(state_.GetLanguages(), ElementsAre("zh_TW"));
  state_.Unsubscribe(&CallC);
  state_.Unsubscribe(nullptr);
  state_.Subscribe(nullptr);
  EXPECT_THAT(state_.GetSubscribers(), ElementsAre(&CallA, &CallB));
  state_.Unsubscribe(&CallA);
  EXPECT_TRUE(state_.Switch("ru"));
  EXPECT_EQ(g_calls, "ABABABB");
}

TEST_F(Subscribers, OneSubscribedDuringAFirstCallRunsBeforeIt) {
  g_a_subscribes_b = true;
  state_.Subscribe(&CallA);
  EXPECT_EQ(g_calls, "AB");
  EXPECT_THAT(state_.GetSubscribers(), ElementsAre(&CallB, &CallA));
  state_.Subscribe(&CallC);
  EXPECT_THAT(state_.GetSubscribers(), ElementsAre(&CallB, &CallA, &CallC));
  g_calls.clear();
  state_.Switch("ru");
  EXPECT_EQ(g_calls, "BAC");
}

DWORD WINAPI ReadLanguages(void* state) {
  static_cast<LanguageState*>(state)->GetLanguages();
  return 0;
}

// True when another thread can take the state's lock.
bool LockIsFree(LanguageState& state) {
  HANDLE thread = CreateThread(nullptr, 0, &ReadLanguages, &state, 0, nullptr);
  const bool done = WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return done;
}

TEST_F(Subscribers, AThrowingCallbackStaysSubscribedAndLeavesTheLockFree) {
  EXPECT_THROW(state_.Subscribe(&Throws), std::runtime_error);
  EXPECT_TRUE(LockIsFree(state_));
  // Depth is back at 0: the next one goes to the end.
  state_.Subscribe(&CallA);
  state_.Subscribe(&CallB);
  EXPECT_THAT(state_.GetSubscribers(), ElementsAre(&Throws, &CallA, &CallB));
  // A switch stops at the thrower: the list has changed, the later subscribers wait for the next one.
  g_calls.clear();
  EXPECT_THROW(state_.Switch("ru"), std::runtime_error);
  EXPECT_EQ(g_calls, "T");
  EXPECT_THAT(state_.GetLanguages(), ElementsAre("ru"));
  EXPECT_TRUE(LockIsFree(state_));
}

// A registry that refuses every value written.
struct RefusingWrites : Windows::LayerNT {
  LONG RegSetValueExW(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD) override { return ERROR_ACCESS_DENIED; }
};

TEST(ProcessLanguage, SetStoresTheTagAndNoExceptionLeavesTheExports) {
  resource_test::DeleteStoredLanguage();
  EXPECT_TRUE(ResourceApi::SetLanguage("en_US"));
  EXPECT_THAT(resource_test::QueryStoredLanguage(), ::testing::HasSubstr("language    REG_SZ    en"));
  EXPECT_THAT(LanguageState::Instance().GetLanguages(), ElementsAre("en"));
  EXPECT_TRUE(ResourceApi::SetLanguage("zh_HK"));
  EXPECT_EQ(ResourceApi::ReadStoredLanguage(), "zh_TW");
  EXPECT_FALSE(ResourceApi::SetLanguage("e"));
  EXPECT_EQ(ResourceApi::ReadStoredLanguage(), "zh_TW");

  // A throwing subscriber: its exception stops in the export, the switch stands and nothing is stored.
  g_calls.clear();
  ResourceApi::SubscribeLanguageEvents(&Throws);
  EXPECT_EQ(g_calls, "T");
  EXPECT_FALSE(ResourceApi::SetLanguage("ru"));
  EXPECT_TRUE(ResourceApi::SwitchLanguage("de"));
  ResourceApi::UnsubscribeLanguageEvents(&Throws);
  EXPECT_THAT(LanguageState::Instance().GetLanguages(), ElementsAre("de"));
  EXPECT_EQ(ResourceApi::ReadStoredLanguage(), "zh_TW");

  // A store the registry refuses: false, though the list switched and the subscribers heard of it.
  g_calls.clear();
  ResourceApi::SubscribeLanguageEvents(&CallA);
  {
    winex_test::LayerScope<RefusingWrites> refusing;
    EXPECT_FALSE(ResourceApi::SetLanguage("ru"));
  }
  ResourceApi::UnsubscribeLanguageEvents(&CallA);
  EXPECT_EQ(g_calls, "AA");
  EXPECT_THAT(LanguageState::Instance().GetLanguages(), ElementsAre("ru"));
  EXPECT_EQ(ResourceApi::ReadStoredLanguage(), "zh_TW");
  resource_test::DeleteStoredLanguage();
}

}  // namespace
