#include <gtest/gtest.h>

#include <windows.h>

#include <list>
#include <string>
#include <vector>

#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/utils.h"
#include "testing/layer_scope.h"
#include "testing/thrown.h"

namespace AppBackup {
namespace {

using native_testing::Thrown;

TEST(TextUtilities, TablesOfCases) {
  struct Prefix {
    const wchar_t* text;
    const wchar_t* prefix;
    bool plain;
    bool ignoring_case;
  };
  for (const Prefix& c : {Prefix{L"v4", L"v", true, true}, Prefix{L"v", L"v4", false, false},
                          Prefix{L"V4", L"v", false, true}, Prefix{L"abc", L"", true, true},
                          Prefix{L"", L"", true, true}, Prefix{L"\u00e9t\u00e9", L"\u00c9T", false, true}}) {
    EXPECT_EQ(StartsWith(c.text, c.prefix), c.plain) << c.text << L" " << c.prefix;
    EXPECT_EQ(StartsWithIgnoreCase(c.text, c.prefix), c.ignoring_case) << c.text << L" " << c.prefix;
  }
  EXPECT_EQ(ToUpper(L"Exchange \u00e9"), L"EXCHANGE \u00c9");
  EXPECT_EQ(ToUpper(L""), L"");
  EXPECT_TRUE(EqualsIgnoreCase(L"Mail-01", L"MAIL-01"));
  EXPECT_FALSE(EqualsIgnoreCase(L"Mail-01", L"Mail-02"));

  for (const auto& [text, number] : std::vector<std::pair<std::wstring, bool>>{{L"12", true},
                                                                               {L"-7", true},
                                                                               {L"+0", true},
                                                                               {L"", false},
                                                                               {L"+", false},
                                                                               {L" 12", false},
                                                                               {L"1 2", false},
                                                                               {L"12 ", false},
                                                                               {L"--1", false},
                                                                               {L"0x1F", false},
                                                                               {L"\u0661", false}}) {
    EXPECT_EQ(IsNumberText(text), number) << text;
  }

  EXPECT_EQ(EscapeLdapFilterValue(L"a*(b)\\"), L"a\\2A\\28b\\29\\5C");
  EXPECT_EQ(EscapeLdapFilterValue(std::wstring(L"x\0y", 3)), L"x\\00y");
  EXPECT_EQ(EscapeLdapFilterValue(L"plain \u00e9"), L"plain \u00e9");
  EXPECT_EQ(EscapeSlashes(L"a/b//c"), L"a\\/b\\/\\/c");
  EXPECT_EQ(ByteToHex(0x0F), L"0F");
  EXPECT_EQ(ByteToHex(0xA5), L"A5");

  EXPECT_EQ(JoinWithDot(L"host", L"corp.local"), L"host.corp.local");
  EXPECT_EQ(JoinWithDot(L"host", L".corp"), L"host.corp");
  EXPECT_EQ(JoinWithDot(L"host", L""), L"host");
  EXPECT_EQ(GetTextAfterFirstDot(L"host.corp.local"), L"corp.local");
  EXPECT_EQ(GetTextAfterFirstDot(L"host"), L"");
  std::wstring head;
  std::wstring tail;
  SplitAtFirstDot(L"host.corp.local", head, tail);
  EXPECT_EQ(head, L"host");
  EXPECT_EQ(tail, L"corp.local");
  SplitAtFirstDot(L"single", head, tail);
  EXPECT_EQ(head, L"single");
  EXPECT_EQ(tail, L"");

  EXPECT_EQ(SubstringFrom(L"ab", 5), L"");
  EXPECT_EQ(SubstringFrom(L"ab", 2), L"");
  EXPECT_EQ(SubstringFrom(L"abc", 1), L"bc");
  EXPECT_EQ(JoinStrings(std::vector<std::wstring>{}, L','), L"");
  EXPECT_EQ(JoinStrings(std::list<std::wstring>{L"a", L"", L"c"}, L';'), L"a;;c");
  EXPECT_TRUE(IsOs64Bit());
}

// Refuses to open one key.
struct RefusingKey : Windows::LayerNT {
  LONG RegOpenKeyExW(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) override {
    if (std::wstring(path).find(L"Locked") != std::wstring::npos) return ERROR_ACCESS_DENIED;
    return Windows::LayerNT::RegOpenKeyExW(root, path, options, access, key);
  }
};

// The exit status of a reg.exe command line.
DWORD RunReg(std::wstring line) {
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &start, &process)) {
    return GetLastError();
  }
  WaitForSingleObject(process.hProcess, 30000);
  DWORD status = 0xDEAD;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return status;
}

constexpr wchar_t kBase[] = L"Software\\dirlink-app-backup-utils";

TEST(RegistryUtilities, KeysAndOptionalNumbers) {
  const std::wstring base = std::wstring(kBase) + L"\\" + std::to_wstring(GetCurrentProcessId());
  const std::wstring reg_key = L"HKCU\\" + base;
  // Values written by Windows' own reg.exe.
  for (const std::wstring& value :
       {std::wstring(L"/v Count /t REG_DWORD /d 42"), std::wstring(L"/v Big /t REG_QWORD /d 0x100000000"),
        std::wstring(L"/v Text /d x")}) {
    ASSERT_EQ(RunReg(L"reg.exe add \"" + reg_key + L"\" " + value + L" /f"), 0u) << value;
  }
  const Windows::Registry registry(HKEY_CURRENT_USER, 2);
  EXPECT_TRUE(HasRegistryKey(registry, base));
  EXPECT_FALSE(HasRegistryKey(registry, base + L"\\Missing"));
  {
    native_testing::LayerScope<RefusingKey> refusing;
    const Common::Error error = Thrown([&] { HasRegistryKey(registry, base + L"\\Locked"); });
    EXPECT_EQ(Common::Error::GetCode(error), kRegistryKeyReadFailedCode);
    EXPECT_EQ(Common::Error::ToString(error), L"Failed to read registry key '" + base + L"\\Locked'.");
    EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), Common::kSystemErrorCode);
    EXPECT_EQ(native_testing::WindowsErrorOf(error), 0x80070005u);
  }

  EXPECT_EQ(ReadOptionalDword(HKEY_CURRENT_USER, base, L"Count").Get(), 42u);
  EXPECT_EQ(ReadOptionalQword(HKEY_CURRENT_USER, base, L"Big").Get(), 0x100000000ull);
  EXPECT_FALSE(ReadOptionalDword(HKEY_CURRENT_USER, base, L"Absent").IsPresent());
  EXPECT_FALSE(ReadOptionalQword(HKEY_CURRENT_USER, base, L"Absent").IsPresent());
  // Another type and a missing key are failures, not absent values.
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { ReadOptionalDword(HKEY_CURRENT_USER, base, L"Text"); })),
            0xBE0083u);
  EXPECT_EQ(Common::Error::GetCode(
                Thrown([&] { ReadOptionalDword(HKEY_CURRENT_USER, base + L"\\None", L"Count"); })),
            0xBE0081u);
  RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
}

}  // namespace
}  // namespace AppBackup
