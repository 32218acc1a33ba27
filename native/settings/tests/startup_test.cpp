// The shared DLL start-up's entry-point binding and this module's built-in catalogue layout, which
// settings.dll shares (the same lists and identifier).
#include <cstring>
#include <memory>

#include "common/catalogue.h"
#include "common/messages.h"
#include "common/module_startup.h"
#include "settings_messages/message_keys.h"
#include "settings_test_support.h"
#include "winex/layer_nt.h"

namespace {

using Common::Startup::OptionalEntry;
using Common::Startup::OptionalEntryRow;

TEST(StartupTest, OptionalEntriesComeOnlyFromLoadedModules) {
  FARPROC present = nullptr, absent_name = nullptr, absent_module = reinterpret_cast<FARPROC>(1);
  const OptionalEntry kernel32[] = {{"GetProcAddress", &present}, {"NoSuchEntryPoint", &absent_name}};
  const OptionalEntry unloaded[] = {{"DllGetVersion", &absent_module}};
  const OptionalEntryRow rows[] = {{"kernel32", kernel32, 2}, {"dirlink_never_loaded", unloaded, 1}};
  Common::Startup::BindOptionalEntries(rows);
  EXPECT_EQ(present, GetProcAddress(GetModuleHandleA("kernel32"), "GetProcAddress"));
  EXPECT_EQ(absent_name, nullptr);
  EXPECT_EQ(absent_module, nullptr);

  Common::Startup::BindStandardOptionalEntries();
  EXPECT_NE(Common::Startup::NtEntries::NtClose, nullptr);
  EXPECT_NE(Common::Startup::NtEntries::GetFinalPathNameByHandleW, nullptr);
  EXPECT_NE(Windows::LayerNTBound::RegDeleteKeyExW, nullptr);
  // A program has no start-up entry of its own.
  EXPECT_EQ(Common::Startup::ModuleHandle(), nullptr);
}

TEST(StartupTest, BuiltInCatalogueLayout) {
  const unsigned char* catalogue = Common::detail::BuiltInCatalogue();
  std::uint32_t size, identifier, first;
  std::memcpy(&size, catalogue, 4);
  std::memcpy(&identifier, catalogue + 4, 4);
  std::memcpy(&first, catalogue + 8, 4);
  EXPECT_EQ(identifier, 359u);
  EXPECT_EQ(8 + first, 1424u);
  EXPECT_EQ(Common::CatalogueEntryCount(catalogue), 354u);
  EXPECT_TRUE(Common::CheckMessageCatalogue(catalogue, size, 354, 359));
  EXPECT_FALSE(Common::CheckMessageCatalogue(catalogue, size, 354));
  struct Entry {
    std::uint32_t index;
    std::uint32_t key;
    const wchar_t* text;
  };
  const Entry entries[] = {
      {0, Common::Msg::Success, L"Success"},
      {127, Settings::Msg::XmlComponentNoOverride, L"XmlSettingsComponent has not overridden config."},
      {128, Settings::Msg::XmlComponentNotRegistered, L"XmlSettingsComponent is not registered."},
      {129, Settings::Msg::NoSettingsWriter, L"Cannot find settings writer."},
      {130, Settings::Msg::MultiFileTagpathNotFound, L"Tagpath '{0}' not found in multifile config."},
      {131, Settings::Msg::OverrideTagpathNotFound, L"Tagpath '{0}' not found in override config."},
      {132, Settings::Msg::TagpathWrong, L"Tagpath '{0}' is wrong."}};
  for (const Entry& entry : entries) {
    EXPECT_EQ(entry.key, 8 + 4 * entry.index);
    EXPECT_STREQ(Common::GetMessageText(entry.key), entry.text) << entry.index;
  }
}

TEST(StartupTest, UnloadedCopyLeavesTheLanguageEvents) {
  // A second copy is a library of its own: its first lookup subscribes, its unload must unsubscribe.
  const std::string copy = settings_testing::RunFolder() + "settings_unload.dll";
  ASSERT_TRUE(CopyFileA((settings_testing::RunFolder() + "settings.dll").c_str(), copy.c_str(), FALSE));
  HMODULE library = LoadLibraryA(copy.c_str());
  ASSERT_NE(library, nullptr);
  auto initialize = reinterpret_cast<decltype(&Settings_Initialize)>(
      reinterpret_cast<void*>(GetProcAddress(library, "Settings_Initialize")));
  auto get = reinterpret_cast<decltype(&Settings_Get)>(
      reinterpret_cast<void*>(GetProcAddress(library, "Settings_Get")));
  auto register_callback = reinterpret_cast<decltype(&Settings_Register_Modification_Callback)>(
      reinterpret_cast<void*>(GetProcAddress(library, "Settings_Register_Modification_Callback")));
  ASSERT_NE(initialize, nullptr);
  ASSERT_NE(get, nullptr);
  ASSERT_NE(register_callback, nullptr);
  // What the library holds goes with it.
  static bool released = false;
  struct Marker {
    ~Marker() { released = true; }
  };
  auto marker = std::make_shared<Marker>();
  EXPECT_EQ(register_callback("x/y", [marker](const std::wstring&) {}), 1);
  marker.reset();
  EXPECT_FALSE(released);
  {
    Common::Error error;
    std::wstring value;
    ASSERT_EQ(initialize(error), 0u);
    EXPECT_EQ(get("d", value, error), 0x278000Eu);
  }
  ASSERT_TRUE(FreeLibrary(library));
  EXPECT_EQ(GetModuleHandleA(copy.c_str()), nullptr);
  EXPECT_TRUE(released);
  // Its callback is gone: switching calls only the live library's.
  EXPECT_TRUE(settings_testing::SwitchLanguage("ru"));
  EXPECT_TRUE(settings_testing::SwitchLanguage("en"));
}

}  // namespace
