// resource.dll as importers meet it: its decorated exports, one entry for both close functions, and blocks that
// the caller's module frees with delete[].
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/error.h"
#include "common/error_binary.h"
#include "resource/tests/resource_test_support.h"
#include "testing/child_run.h"

namespace {

// The subscriber is a bare void() pointer with no context argument, so the count has to be a
// global. The first test expects it to start at zero; the child test sets it back itself.
int g_library_events = 0;
void CountEvent() { ++g_library_events; }

// Function is a function type, taken with decltype from the header, so a changed signature reaches
// the pointer by itself. The name string does not follow and must be changed by hand. A missing
// export comes back as null.
template <typename Function>
Function* Bind(HMODULE library, const char* name) {
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

TEST(Library, ExportsServeCallersThatFreeTheBlocks) {
  HMODULE library = LoadLibraryW(L"resource.dll");
  ASSERT_NE(library, nullptr);
  // These are Itanium C++ mangled names with length prefixes: 11ResourceApi, 10OpenModule, then
  // PKw for const wchar_t*. The parameter types are part of the name, so changing one renames the
  // export.
  auto* open_module = Bind<decltype(ResourceApi::OpenModule)>(library, "_ZN11ResourceApi10OpenModuleEPKw");
  auto* load_file =
      Bind<decltype(ResourceApi::LoadFile)>(library, "_ZN11ResourceApi8LoadFileEPNS_12ModuleHandleEPKcS3_Pj");
  auto* open_file =
      Bind<decltype(ResourceApi::OpenFile)>(library, "_ZN11ResourceApi8OpenFileEPNS_12ModuleHandleEPKcS3_");
  auto* rewind = Bind<decltype(ResourceApi::RewindFile)>(library, "_ZN11ResourceApi10RewindFileEPNS_10FileHandleE");
  auto* file_error =
      Bind<decltype(ResourceApi::GetFileError)>(library, "_ZN11ResourceApi12GetFileErrorEPNS_10FileHandleEPj");
  auto* close_module =
      Bind<decltype(ResourceApi::CloseModule)>(library, "_ZN11ResourceApi11CloseModuleEPNS_12ModuleHandleE");
  auto* close_file = Bind<decltype(ResourceApi::CloseFile)>(library, "_ZN11ResourceApi9CloseFileEPNS_10FileHandleE");
  auto* switch_language = Bind<decltype(ResourceApi::SwitchLanguage)>(library, "_ZN11ResourceApi14SwitchLanguageEPKc");
  auto* subscribe =
      Bind<decltype(ResourceApi::SubscribeLanguageEvents)>(library, "_ZN11ResourceApi23SubscribeLanguageEventsEPFvvE");
  // Stops here if a name was not found, before a null pointer is called.
  ASSERT_TRUE(open_module && load_file && open_file && rewind && file_error && close_module && close_file &&
              switch_language && subscribe);
  EXPECT_EQ(reinterpret_cast<void*>(close_module), reinterpret_cast<void*>(close_file));

  ResourceApi::ModuleHandle* module = open_module(resource_test::Fixture("main.zip").c_str());
  ASSERT_NE(module, nullptr);
  // This switches the library's own list, so the load below, given a null language, finds the
  // Russian file.
  ASSERT_TRUE(switch_language("ru"));
  std::uint32_t size = 0;
  char* block = static_cast<char*>(load_file(module, "settings.msg", nullptr, &size));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, size), "ru settings catalogue");
  // Frees in this module what the library allocated, which works only while both use the same
  // allocator.
  delete[] block;

  ResourceApi::FileHandle* file = open_file(module, "settings.msg", "en");
  ASSERT_NE(file, nullptr);
  // Rewinding fails even before the first read, and the handle then keeps the error that
  // file_error returns.
  EXPECT_FALSE(rewind(file));
  std::uint32_t length = 0;
  char* error_block = file_error(file, &length);
  ASSERT_NE(error_block, nullptr);
  EXPECT_EQ(Common::Error::GetCode(Common::DeserializeError(error_block, length)), 0x4000Eu);
  delete[] error_block;
  // The module goes first on purpose: an open file must remain closable after it.
  close_module(module);
  close_file(file);
  // The library's own list: the program's switch is not seen there. Unloading calls no subscriber.
  subscribe(&CountEvent);
  ResourceApi::SwitchLanguage("de");
  // Two calls are counted: one made by subscribe itself, one by this switch from "ru" to "en". The
  // switch to "de" above adds none.
  EXPECT_TRUE(switch_language("en"));
  EXPECT_EQ(g_library_events, 2);
  FreeLibrary(library);
  EXPECT_EQ(g_library_events, 2);
}

constexpr char kChildVariable[] = "DIRLINK_RESOURCE_CHILD";

// With no buffer the call returns the size needed, terminator included: 2 for the value "1", and 0
// when the variable is not set.
bool IsChild() { return GetEnvironmentVariableA(kChildVariable, nullptr, 0) != 0; }

// Runs in a process of its own because it calls the library's entry point by hand. In an ordinary
// run it is skipped, and Library.TheProcessEndDestroysNothing starts it with the variable set.
TEST(LibraryChild, TheProcessEndDestroysNothing) {
  if (!IsChild()) GTEST_SKIP() << "run by Library.TheProcessEndDestroysNothing";
  HMODULE library = LoadLibraryW(L"resource.dll");
  ASSERT_NE(library, nullptr);
  auto* switch_language = Bind<decltype(ResourceApi::SwitchLanguage)>(library, "_ZN11ResourceApi14SwitchLanguageEPKc");
  auto* subscribe =
      Bind<decltype(ResourceApi::SubscribeLanguageEvents)>(library, "_ZN11ResourceApi23SubscribeLanguageEventsEPFvvE");
  ASSERT_TRUE(switch_language && subscribe);
  // A loaded module's handle is its base address. The DOS header there gives the offset of the NT
  // headers, whose entry point address is again relative to the base.
  const auto* base = reinterpret_cast<const unsigned char*>(library);
  const auto* headers =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const auto entry = reinterpret_cast<BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID)>(
      reinterpret_cast<std::uintptr_t>(base + headers->OptionalHeader.AddressOfEntryPoint));
  g_library_events = 0;
  subscribe(&CountEvent);
  EXPECT_TRUE(switch_language("ru"));
  EXPECT_EQ(g_library_events, 2);
  // What the system tells a library when the process ends: nothing is cleaned up, the library still serves.
  EXPECT_TRUE(entry(library, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1)));
  // A third event shows that both the language list and the subscriber survived the detach call.
  EXPECT_TRUE(switch_language("de"));
  EXPECT_EQ(g_library_events, 3);
  // Unloaded, it cleans up once, calling no subscriber.
  EXPECT_TRUE(FreeLibrary(library));
  EXPECT_EQ(g_library_events, 3);
  // The parent looks for this text because a zero status is not enough: a skipped test also ends
  // with zero.
  std::fputs("child done\n", stdout);
  std::fflush(stdout);
}

TEST(Library, TheProcessEndDestroysNothing) {
  // Keeps a child from starting children of its own.
  if (IsChild()) GTEST_SKIP();
  const native_testing::ChildOutput child =
      native_testing::RunSelf("LibraryChild.TheProcessEndDestroysNothing", {std::string(kChildVariable) + "=1"});
  EXPECT_EQ(child.status, 0u) << child.out << child.err;
  EXPECT_NE(child.out.find("child done"), std::string::npos) << child.out << child.err;
}

}  // namespace
