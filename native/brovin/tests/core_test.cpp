// The core as brovin builds it: module tag and English texts, the Windows 9x branches (through the version
// query), the i386 stack walk, the start-up and unload of a DLL on brovin's entry, and the 32-bit additions
// that need no second view (the redirection guard's rules, deletion fall-back, forced deletion on 9x, Power
// Users).
#include <windows.h>

#include <gtest/gtest.h>

#include <sddl.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/detail/system_text.h"
#include "common/error.h"
#include "common/format.h"
#include "common/messages.h"
#include "common/registry/force_delete.h"
#include "testing/child_run.h"
#include "testing/folders.h"
#include "testing/layer_scope.h"
#include "testing/override.h"
#include "winex/layer_nt.h"
#include "winex/security.h"
#include "winex/wow64.h"

namespace {

using native_testing::Override;

DWORD WINAPI Windows98Version() { return 0xC0000A04; }

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

TEST(BrovinCore, ErrorsNameBrovinAndReadInEnglish) {
  EXPECT_STREQ(Common::GetModuleIdentifier(), "brovin_vs_s_41198");
  Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x4000E, L"Outer.");
  Common::Error::AddWindowsError(error, ERROR_ACCESS_DENIED);
  const std::string text = Narrow(Common::FormatErrorChain(error));
  // The outer block, then the nested system error after a bare bar, each with its fields.
  EXPECT_EQ(text.rfind("Error 0x4000e: Outer.\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n| line: 0x"), std::string::npos) << text;
  EXPECT_NE(text.find("\n| function: "), std::string::npos) << text;
  EXPECT_NE(text.find("\n|\n| error 0xfff0: "), std::string::npos) << text;
  EXPECT_NE(text.find("\n| code: 0x80070005"), std::string::npos) << text;
  std::size_t tags = 0;
  for (std::size_t at = text.find("| $module: brovin_vs_s_41198"); at != std::string::npos;
       at = text.find("| $module: brovin_vs_s_41198", at + 1))
    ++tags;
  EXPECT_EQ(tags, 2u) << text;
  EXPECT_EQ(Common::FormatErrorChain(Common::Error()), L"Success");
  // The built-in English texts are the active catalogue; none is looked for.
  EXPECT_FALSE(Common::detail::kTranslatedModule);
  EXPECT_TRUE(Common::IsCatalogueText(Common::GetEntryText(8)));
}

TEST(BrovinCore, SystemTextsOnTheWindows9xFamilyComeFromTheNarrowTable) {
  const std::wstring wide = Common::detail::SystemErrorText(ERROR_FILE_NOT_FOUND);
  std::wstring narrow;
  {
    Override<DWORD(WINAPI*)()> query(Windows::VersionQuery, Windows98Version);
    narrow = Common::detail::SystemErrorText(ERROR_FILE_NOT_FOUND);
    // An NTSTATUS goes to the system table unchanged, which has no text for it.
    EXPECT_EQ(Common::detail::SystemErrorText(Common::kNTStatusMark | 0xC0000022u), L"");
  }
  EXPECT_FALSE(narrow.empty());
  EXPECT_EQ(narrow, wide);
  EXPECT_EQ(narrow.find(L'\r'), std::wstring::npos);
  EXPECT_NE(narrow.back(), L'.');
}

TEST(BrovinCore, SystemTextCleanUp) {
  struct Case {
    const wchar_t* raw;
    const wchar_t* clean;
  };
  for (const Case& c : {Case{L"Access is denied.\r\n", L"Access is denied"}, Case{L"Two\r\nlines.\r\n", L"Two\nlines."},
                        Case{L"No stop", L"No stop"}, Case{L"", L""}}) {
    std::wstring text = c.raw;
    Common::detail::CleanSystemText(text);
    EXPECT_EQ(text, c.clean) << Narrow(c.raw);
  }
}

TEST(BrovinCore, UpperCaseOnBothRoutes) {
  std::wstring nt = L"abc\u00e9\u0436";
  ASSERT_TRUE(Common::ToUpperInPlace(nt));
  EXPECT_EQ(nt, L"ABC\u00c9\u0416");
  std::wstring empty;
  EXPECT_TRUE(Common::ToUpperInPlace(empty));
  Override<DWORD(WINAPI*)()> query(Windows::VersionQuery, Windows98Version);
  std::wstring narrow = L"abc\u00e9";
  ASSERT_TRUE(Common::ToUpperInPlace(narrow));
  if (GetACP() == 1252) {
    EXPECT_EQ(narrow, L"ABC\u00c9");
    // Through the ANSI code page: a character outside it comes back as its replacement.
    std::wstring outside = L"x\u0436";
    ASSERT_TRUE(Common::ToUpperInPlace(outside));
    EXPECT_EQ(outside, L"X?");
  }
}

TEST(BrovinCore, StackLinesCarryThirtyTwoBitAddresses) {
  std::vector<std::string> lines;
  Common::WalkStack(
      8,
      [](void* context, unsigned, const char* line) {
        static_cast<std::vector<std::string>*>(context)->push_back(line);
        return true;
      },
      &lines);
  ASSERT_FALSE(lines.empty());
  const std::regex frame("^0x[0-9A-F]{8} [^ ].*");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, frame)) << line;
  // The walk starts in the walking routine's caller chain: this test is among the frames.
  bool here = false;
  for (const std::string& line : lines) here = here || line.find("brovin_core_test") != std::string::npos ||
                                                line.find("StackLines") != std::string::npos;
  EXPECT_TRUE(here);
}

// Children of the cases below.
TEST(BrovinCoreChild, Assert) {
  if (std::getenv("BROVIN_CHILD") == nullptr) GTEST_SKIP() << "run as a child";
  Common::AssertionFailed("1 == 2", "brovin\\tests\\core", 7);
}

TEST(BrovinCoreChild, LoadProbe) {
  if (std::getenv("BROVIN_CHILD") == nullptr) GTEST_SKIP() << "run as a child";
  // Loaded and left loaded: the process ends with it.
  ASSERT_NE(LoadLibraryW((native_testing::ProgramFolder() + L"\\brovin_test_probe.dll").c_str()), nullptr);
  std::fflush(stdout);
  ExitProcess(0);
}

TEST(BrovinCore, TheEventOutputIsSilent) {
  const native_testing::ChildOutput child =
      native_testing::RunSelf("BrovinCoreChild.Assert", {"BROVIN_CHILD=1", "QUENLOR_SAFE_ASSERT=event"});
  EXPECT_EQ(child.out.find("Assertion failed"), std::string::npos) << child.out;
  EXPECT_EQ(child.err.find("Assertion failed"), std::string::npos) << child.err;
  EXPECT_NE(child.out.find("PASSED"), std::string::npos) << child.out;
}

TEST(BrovinCore, StaticObjectsGoAtUnloadButNotAtProcessExit) {
  const std::wstring marker = native_testing::TempFolder() + L"brovin-probe-" + std::to_wstring(GetCurrentProcessId());
  DeleteFileW(marker.c_str());
  const std::string marker_a = native_testing::Narrow(marker);
  {
    SetEnvironmentVariableW(L"BROVIN_PROBE_MARKER", marker.c_str());
    HMODULE probe = LoadLibraryW((native_testing::ProgramFolder() + L"\\brovin_test_probe.dll").c_str());
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
    FreeLibrary(probe);
    EXPECT_NE(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(marker.c_str());
    SetEnvironmentVariableW(L"BROVIN_PROBE_MARKER", nullptr);
  }
  const native_testing::ChildOutput child =
      native_testing::RunSelf("BrovinCoreChild.LoadProbe", {"BROVIN_CHILD=1", "BROVIN_PROBE_MARKER=" + marker_a});
  EXPECT_EQ(child.status, 0u);
  EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(marker.c_str());
}

// ---- 32-bit additions

std::vector<std::string> g_calls;

BOOL WINAPI FakeDisable(PVOID* old_value) {
  g_calls.push_back("disable");
  *old_value = reinterpret_cast<PVOID>(0x1234);
  return TRUE;
}
BOOL WINAPI FakeRevert(PVOID old_value) {
  g_calls.push_back(old_value == reinterpret_cast<PVOID>(0x1234) ? "revert old" : "revert other");
  return TRUE;
}

TEST(RedirectionGuard, AnErrorInsideTheGuardStillRevertsIt) {
  g_calls.clear();
  Override<Windows::FsRedirectionCalls> entries(Windows::detail::g_fs_redirection_calls,
                                                Windows::FsRedirectionCalls{true, FakeDisable, FakeRevert});
  try {
    Windows::FsRedirectionGuard guard;
    EXPECT_TRUE(guard.disabled);
    throw Common::MakeError(COMMON_ERROR_SITE, 0x4000E);
  } catch (const Common::Error&) {
  }
  EXPECT_EQ(g_calls, (std::vector<std::string>{"disable", "revert old"}));
  // An explicit Revert leaves nothing for the scope's end.
  g_calls.clear();
  {
    Windows::FsRedirectionGuard guard;
    guard.Revert();
  }
  EXPECT_EQ(g_calls, (std::vector<std::string>{"disable", "revert old"}));
}

TEST(RedirectionGuard, ADisableFunctionWithoutRevertSwitchesNothing) {
  g_calls.clear();
  Override<Windows::FsRedirectionCalls> entries(Windows::detail::g_fs_redirection_calls,
                                                Windows::FsRedirectionCalls{});
  Windows::BindFsRedirection(reinterpret_cast<FARPROC>(reinterpret_cast<void*>(FakeDisable)), nullptr);
  {
    Windows::FsRedirectionGuard guard;
    EXPECT_FALSE(guard.disabled);
  }
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(Windows::detail::g_fs_redirection_calls.bound);
  EXPECT_EQ(Windows::detail::g_fs_redirection_calls.disable, nullptr);
}

// A layer that logs the deletions it is asked for and refuses them.
struct DeletionLog : Windows::LayerNT {
  LONG RegDeleteKeyW(HKEY, LPCWSTR path) override {
    deleted.push_back(path);
    return ERROR_ACCESS_DENIED;
  }
  LONG RegOpenKeyExW(HKEY, LPCWSTR path, DWORD, REGSAM, PHKEY) override {
    opened.push_back(path);
    return ERROR_ACCESS_DENIED;
  }
  std::vector<std::wstring> deleted;
  std::vector<std::wstring> opened;
};

TEST(ViewDeletion, WithoutRegDeleteKeyExTheLayersPlainDeletion) {
  native_testing::LayerScope<DeletionLog> scope;
  Override<Windows::RegistryDeleteCalls> entries(Windows::detail::g_registry_delete_calls,
                                                 Windows::RegistryDeleteCalls{true, nullptr});
  EXPECT_EQ(Windows::DeleteRegistryKey(HKEY_CURRENT_USER, L"Software\\x", KEY_WOW64_64KEY), ERROR_ACCESS_DENIED);
  EXPECT_EQ(scope.layer.deleted, (std::vector<std::wstring>{L"Software\\x"}));
}

TEST(ViewDeletion, OnWindows9xTheForcedDeletionIsOneNarrowCall) {
  native_testing::LayerScope<DeletionLog> scope;
  Override<DWORD(WINAPI*)()> query(Windows::VersionQuery, Windows98Version);
  EXPECT_EQ(Windows::ForceDeleteRegistryKey(HKEY_CURRENT_USER, L"Software\\x", KEY_WOW64_32KEY), ERROR_ACCESS_DENIED);
  EXPECT_EQ(scope.layer.deleted, (std::vector<std::wstring>{L"Software\\x"}));
  EXPECT_TRUE(scope.layer.opened.empty());
}

std::string g_asked_sid;
bool g_member = false;
bool FakeMembership(PSID sid) {
  char* text = nullptr;
  if (ConvertSidToStringSidA(sid, &text)) {
    g_asked_sid = text;
    LocalFree(text);
  }
  return g_member;
}

TEST(PowerUsers, TheMembershipOfTheBuiltInGroup) {
  Override<bool (*)(PSID)> membership(Windows::detail::g_token_membership_calls.check, FakeMembership);
  // No short cut on the Windows 9x family: the token is asked there too.
  Override<DWORD(WINAPI*)()> query(Windows::VersionQuery, Windows98Version);
  for (bool member : {true, false}) {
    g_member = member;
    g_asked_sid.clear();
    EXPECT_EQ(Windows::IsPowerUser(), member);
    EXPECT_EQ(g_asked_sid, "S-1-5-32-547");
  }
}

}  // namespace
