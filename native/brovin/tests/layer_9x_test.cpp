// The narrow layer against its real peer, Wine's "A" functions: each operation compared with the wide function
// on the same input; the layer's choice at start-up through the version query.
#include <windows.h>

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "testing/child_run.h"
#include "testing/folders.h"
#include "testing/override.h"
#include "winex/layer_9x.h"

namespace {

using native_testing::Override;

// GetVersion keeps the major version in the low byte and the minor in the next, so 0xC0000A04
// reads as 4 and 0x0A, version 4.10, with the top bit set as on the Windows 9x family.
DWORD WINAPI Windows98Version() { return 0xC0000A04; }
// This value and the next are the two sides of the boundary: the top bit alone, then the 31 bits
// below it without the top one. A choice that looked at other bits would fail one of them.
DWORD WINAPI HighestBitVersion() { return 0x80000000; }
DWORD WINAPI BelowTopBitVersion() { return 0x7FFFFFFF; }

// Each case replaces the version query, builds a layer and checks that its dynamic type and
// IsWindows9xFamily agree. The last case passes the real GetVersion, whose top bit is clear on NT.
TEST(LayerChoice, TheTopBitOfTheVersionSelectsTheNarrowLayer) {
  struct Case {
    DWORD(WINAPI* version)();
    bool narrow;
  };
  for (const Case& c : {Case{Windows98Version, true}, Case{HighestBitVersion, true},
                        Case{BelowTopBitVersion, false}, Case{::GetVersion, false}}) {
    // The query has to be replaced before MakeLayer runs and stay replaced until IsWindows9xFamily
    // has answered, so the override is scoped to one pass of the loop.
    Override<DWORD(WINAPI*)()> query(Windows::VersionQuery, c.version);
    Windows::LayerNT* layer = Windows::MakeLayer();
    ASSERT_NE(layer, nullptr);
    // MakeLayer returns a LayerNT pointer for both kinds, so the cast tells them apart: it gives
    // null for the wide layer.
    EXPECT_EQ(dynamic_cast<Windows::Layer9x*>(layer) != nullptr, c.narrow) << std::hex << c.version();
    EXPECT_EQ(Windows::IsWindows9xFamily(), c.narrow);
    delete layer;
  }
  // This process runs on NT: its own instance is the wide one.
  EXPECT_EQ(dynamic_cast<Windows::Layer9x*>(Windows::LayerNT::Instance), nullptr);
}

// Counted outside the object, because the layer itself cannot be examined once it has been
// deleted.
int g_destroyed = 0;
struct CountedLayer : Windows::Layer9x {
  ~CountedLayer() override { ++g_destroyed; }
};

// The first DeleteLayer must delete the counted layer and clear Instance, and the second must find
// null and do nothing. A count of 0 would mean a leak and 2 a double deletion.
TEST(LayerChoice, TheInstanceIsDeletedOnceAndLeftNull) {
  // DeleteLayer takes over the new object through Instance, so the test has no delete of its own.
  Override<Windows::LayerNT*> instance(Windows::LayerNT::Instance, new CountedLayer);
  Windows::DeleteLayer();
  EXPECT_EQ(Windows::LayerNT::Instance, nullptr);
  Windows::DeleteLayer();
  EXPECT_EQ(g_destroyed, 1);
}

// A key of its own below HKCU for the registry cases, removed afterwards.
class NarrowLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's keys.
    path = L"Software\\dirlink-tests\\layer9x-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key);
    // Removes the subkeys as well; the enumeration test leaves one behind, and RegDeleteKeyW
    // refuses a key that still has subkeys.
    RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  }

  // Both layers are constructed directly and not through MakeLayer, so the version of the running
  // system has no say and the same input can go to both.
  Windows::Layer9x narrow;
  Windows::LayerNT wide;
  std::wstring path;
  HKEY key = nullptr;
};

TEST_F(NarrowLayerTest, TextArgumentsReachTheNarrowFunctionConverted) {
  // Null stays null (the variable is removed), empty stays empty, a character outside code page 1252 becomes
  // its replacement.
  const wchar_t* name = L"BROVIN_LAYER_TEXT";
  ASSERT_TRUE(narrow.SetEnvironmentVariableW(name, L"a\u00e9b"));
  char value[32] = {};
  // Read with the narrow function itself to see what the layer passed on. The count leaves out the
  // terminator: three characters of one byte each.
  EXPECT_EQ(GetEnvironmentVariableA("BROVIN_LAYER_TEXT", value, sizeof value), 3u);
  wchar_t back[32] = {};
  EXPECT_EQ(narrow.GetEnvironmentVariableW(name, back, 32), 3u);
  EXPECT_STREQ(back, L"a\u00e9b");
  // Another code page may contain U+0416, as 1251 does, and would then store the letter instead of
  // a question mark.
  if (GetACP() == 1252) {
    ASSERT_TRUE(narrow.SetEnvironmentVariableW(name, L"a\u0416b"));
    GetEnvironmentVariableA("BROVIN_LAYER_TEXT", value, sizeof value);
    EXPECT_STREQ(value, "a?b");
  }
  ASSERT_TRUE(narrow.SetEnvironmentVariableW(name, L""));
  // A result of 0 stands for an empty value as well as for a missing variable, and the last error
  // tells them apart. It is cleared first so that an older error cannot be taken for this call's.
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableA("BROVIN_LAYER_TEXT", value, sizeof value), 0u);
  EXPECT_EQ(GetLastError(), 0u);
  ASSERT_TRUE(narrow.SetEnvironmentVariableW(name, nullptr));
  EXPECT_EQ(GetEnvironmentVariableA("BROVIN_LAYER_TEXT", value, sizeof value), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  // The caller's capacity: the size needed when it is too small, as the wide function answers.
  narrow.SetEnvironmentVariableW(name, L"abcdef");
  // Six characters and the terminator do not fit in 3, so both must answer 7, the capacity needed,
  // and not the 6 of a successful read.
  EXPECT_EQ(narrow.GetEnvironmentVariableW(name, back, 3), wide.GetEnvironmentVariableW(name, back, 3));
  EXPECT_EQ(narrow.GetEnvironmentVariableW(name, nullptr, 0), 7u);
  EXPECT_EQ(narrow.GetFileAttributesW(L""), wide.GetFileAttributesW(L""));
  wchar_t expanded[64] = {};
  // This count includes the terminator, unlike that of GetEnvironmentVariableW: two brackets, six
  // letters and the terminator make 9.
  EXPECT_EQ(narrow.ExpandEnvironmentStringsW(L"<%BROVIN_LAYER_TEXT%>", expanded, 64), 9u);
  EXPECT_STREQ(expanded, L"<abcdef>");
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  narrow.SetEnvironmentVariableW(name, nullptr);
}

TEST_F(NarrowLayerTest, StringValuesAreStoredNarrowAndReadBackWide) {
  const BYTE* abc = reinterpret_cast<const BYTE*>(L"abc");
  // The size is in bytes: three letters and the terminator take 8 as wide text, and the narrow
  // function below reports 4.
  ASSERT_EQ(narrow.RegSetValueExW(key, L"text", 0, REG_SZ, abc, 8), ERROR_SUCCESS);
  char stored[16] = {};
  DWORD size = sizeof stored;
  ASSERT_EQ(RegQueryValueExA(key, "text", nullptr, nullptr, reinterpret_cast<BYTE*>(stored), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(stored, "abc");
  // Another type byte for byte.
  const BYTE raw[] = {1, 0, 2, 0, 3};
  // An odd length with zeros in between: widening, halving or stopping at a zero would change the
  // count or the bytes.
  ASSERT_EQ(narrow.RegSetValueExW(key, L"raw", 0, REG_BINARY, raw, sizeof raw), ERROR_SUCCESS);
  size = sizeof stored;
  ASSERT_EQ(RegQueryValueExA(key, "raw", nullptr, nullptr, reinterpret_cast<BYTE*>(stored), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof raw);
  EXPECT_EQ(std::memcmp(stored, raw, sizeof raw), 0);

  // The type on entry halves the capacity for the narrow call: 16 bytes pass 8, and the text comes back wide
  // with a doubled count.
  wchar_t text[8] = {};
  DWORD type = REG_SZ;
  size = 16;
  // The narrow call returns 4 bytes for the text and its terminator, which the layer reports as 8.
  // They are widened in the caller's own buffer, so the capacity has to cover the wide form.
  ASSERT_EQ(narrow.RegQueryValueExW(key, L"text", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 8u);
  EXPECT_STREQ(text, L"abc");
  // Eight letters and the terminator are 9 narrow bytes, one more than the 8 left after halving
  // 16. The wide form would need 18, so the refusal matches the real capacity.
  RegSetValueExA(key, "nine", 0, REG_SZ, reinterpret_cast<const BYTE*>("abcdefgh"), 9);
  // Type and size are both input and output, and the type on entry decides about the halving, so
  // both are set again before the next call.
  type = REG_SZ;
  size = 16;
  EXPECT_EQ(narrow.RegQueryValueExW(key, L"nine", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
            ERROR_MORE_DATA);
  // Without a type pointer the narrow bytes come back as they are.
  std::memset(stored, 0x7F, sizeof stored);
  size = sizeof stored;
  // With no type given the capacity is passed on unhalved and the count comes back undoubled, so a
  // caller who leaves the type out must expect narrow text.
  ASSERT_EQ(narrow.RegQueryValueExW(key, L"text", nullptr, nullptr, reinterpret_cast<BYTE*>(stored), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(stored, "abc");
}

TEST_F(NarrowLayerTest, EnumerationLengthsFollowTheNarrowRules) {
  HKEY sub = nullptr;
  ASSERT_EQ(RegCreateKeyExW(key, L"abcde", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
  RegCloseKey(sub);
  wchar_t name[256] = {};
  DWORD length = 256;
  ASSERT_EQ(narrow.RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"abcde");
  // Five characters are reported as 10, twice the narrow count, where the wide function would say
  // 5. A caller using this length as a character count would run past the name.
  EXPECT_EQ(length, 10u);
  // 256 is a byte count: a name of 130 characters does not fit the 128 of the narrow call, as it does the wide.
  const std::wstring long_name(130, L'k');
  // The short key must go first, since the calls below ask for index 0 and have to meet the long
  // name there.
  RegDeleteKeyW(key, L"abcde");
  ASSERT_EQ(RegCreateKeyExW(key, long_name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  length = 256;
  EXPECT_EQ(narrow.RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  length = 256;
  // The wide function takes 256 as characters, so 130 and the terminator fit. The length is set
  // again before the call because the previous one may have changed it.
  EXPECT_EQ(wide.RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

  RegSetValueExA(key, "value", 0, REG_SZ, reinterpret_cast<const BYTE*>("abcdef"), 7);
  wchar_t value_name[16] = {};
  DWORD value_name_length = 16;
  DWORD type = 0;
  BYTE data[32] = {};
  DWORD data_length = 32;
  ASSERT_EQ(narrow.RegEnumValueW(key, 0, value_name, &value_name_length, nullptr, &type, data, &data_length),
            ERROR_SUCCESS);
  EXPECT_STREQ(value_name, L"value");
  // The length of a value name counts characters, unlike the key name length above, while the data
  // length below is in bytes: 7 narrow bytes become 14.
  EXPECT_EQ(value_name_length, 5u);
  EXPECT_EQ(data_length, 14u);
  EXPECT_STREQ(reinterpret_cast<const wchar_t*>(data), L"abcdef");
  // Twice the narrow count above the caller's capacity: the result 1, nothing widened.
  value_name_length = 16;
  data_length = 10;
  std::memset(data, 0, sizeof data);
  // The 7 narrow bytes fit in 10, but the 14 wide ones do not. The result is then 1 and not the
  // ERROR_MORE_DATA that RegQueryValueExW gives, so callers cannot test for one code in both.
  EXPECT_EQ(narrow.RegEnumValueW(key, 0, value_name, &value_name_length, nullptr, &type, data, &data_length), 1);
  // The buffer was zeroed beforehand, so a zero here shows that not even the narrow text was left
  // in it.
  EXPECT_EQ(data[0], 0);
}

TEST_F(NarrowLayerTest, TextsOutMatchTheWideFunctions) {
  wchar_t a[512] = {};
  wchar_t b[512] = {};
  // The whole drive list, its closing empty string included.
  const DWORD drives = wide.GetLogicalDriveStringsW(512, b);
  ASSERT_GT(drives, 0u);
  EXPECT_EQ(narrow.GetLogicalDriveStringsW(512, a), drives);
  // The list is a run of terminated strings, and a string comparison would stop after the first
  // drive. The count leaves out the closing terminator, hence the one character more.
  EXPECT_EQ(std::wmemcmp(a, b, drives + 1), 0);

  const DWORD temp = wide.GetTempPathW(MAX_PATH, b);
  EXPECT_EQ(narrow.GetTempPathW(MAX_PATH, a), temp);
  EXPECT_STREQ(a, b);
  EXPECT_EQ(narrow.GetWindowsDirectoryW(a, MAX_PATH), wide.GetWindowsDirectoryW(b, MAX_PATH));
  EXPECT_STREQ(a, b);
  // Four characters are too few for the system folder, so the sizes needed are compared and not
  // the texts.
  EXPECT_EQ(narrow.GetSystemDirectoryW(a, 4), wide.GetSystemDirectoryW(b, 4));

  // A temporary name in the folder, made by the narrow call.
  wchar_t folder[MAX_PATH] = {};
  wide.GetTempPathW(MAX_PATH, folder);
  wchar_t name[MAX_PATH] = {};
  // With 0 as the unique number the function picks a free name and also creates the file, which is
  // why it exists below and has to be deleted.
  ASSERT_NE(narrow.GetTempFileNameW(folder, L"brv", 0, name), 0u);
  EXPECT_EQ(std::wcsncmp(name, folder, std::wcslen(folder)), 0);
  EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
  // The file part points into the caller's buffer where the wide function's does.
  LPWSTR narrow_part = nullptr;
  LPWSTR wide_part = nullptr;
  EXPECT_EQ(narrow.GetFullPathNameW(name, MAX_PATH, a, &narrow_part), wide.GetFullPathNameW(name, MAX_PATH, b, &wide_part));
  EXPECT_STREQ(a, b);
  ASSERT_NE(narrow_part, nullptr);
  // The two parts point into different arrays, so their offsets are compared. A pointer left in a
  // buffer of the layer's own would give a meaningless offset.
  EXPECT_EQ(narrow_part - a, wide_part - b);
  EXPECT_TRUE(narrow.DeleteFileW(name));
  EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);

  // A buffer too short for the current folder: the size needed, nothing written.
  const DWORD needed = wide.GetCurrentDirectoryW(3, b);
  std::wmemset(a, L'#', 8);
  EXPECT_EQ(narrow.GetCurrentDirectoryW(3, a), needed);
  EXPECT_EQ(a[0], L'#');
  EXPECT_EQ(narrow.GetCurrentDirectoryW(MAX_PATH, a), wide.GetCurrentDirectoryW(MAX_PATH, b));
  EXPECT_STREQ(a, b);
}

TEST_F(NarrowLayerTest, MoveFileExIsNotAvailable) {
  const std::wstring from = native_testing::TempFolder() + L"brovin-move-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring to = from + L"-moved";
  HANDLE file = narrow.CreateFileW(from.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The file was opened without sharing, so the handle must be closed before the moves below.
  CloseHandle(file);
  SetLastError(0);
  EXPECT_FALSE(narrow.MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  // The refused call must have no effect: the source is still there and no target has appeared.
  // The plain MoveFileW then moves the same file.
  EXPECT_NE(GetFileAttributesW(from.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(to.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(narrow.MoveFileW(from.c_str(), to.c_str()));
  EXPECT_TRUE(DeleteFileW(to.c_str()));
}

TEST_F(NarrowLayerTest, FormatMessageAllocatesTheWideText) {
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t* a = nullptr;
  wchar_t* b = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // hence the cast. The layer must hand out wide text that the caller can release with LocalFree.
  const DWORD length = narrow.FormatMessageW(flags, nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<LPWSTR>(&a), 0, nullptr);
  const DWORD wide_length =
      wide.FormatMessageW(flags, nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<LPWSTR>(&b), 0, nullptr);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(length, wide_length);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, b);
  LocalFree(a);
  LocalFree(b);
  // The pointer still holds the freed address; it is cleared so that the check below shows the
  // failing call stored nothing.
  a = nullptr;
  EXPECT_EQ(narrow.FormatMessageW(flags, nullptr, 0x2FFFFFFF, 0, reinterpret_cast<LPWSTR>(&a), 0, nullptr), 0u);
  EXPECT_EQ(a, nullptr);
}

TEST_F(NarrowLayerTest, RecordsComeBackAsTheWideFunctionsFillThem) {
  // The find record: the leading fields and both names.
  const std::wstring folder = native_testing::TempFolder();
  const std::wstring file = folder + L"brovin-find-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  HANDLE created = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(created, "12345", 5, &written, nullptr);
  CloseHandle(created);
  WIN32_FIND_DATAW a = {};
  WIN32_FIND_DATAW b = {};
  HANDLE narrow_find = narrow.FindFirstFileW(file.c_str(), &a);
  HANDLE wide_find = wide.FindFirstFileW(file.c_str(), &b);
  ASSERT_NE(narrow_find, INVALID_HANDLE_VALUE);
  ASSERT_NE(wide_find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(a.dwFileAttributes, b.dwFileAttributes);
  EXPECT_EQ(a.nFileSizeLow, 5u);
  EXPECT_EQ(std::memcmp(&a.ftLastWriteTime, &b.ftLastWriteTime, sizeof a.ftLastWriteTime), 0);
  EXPECT_STREQ(a.cFileName, b.cFileName);
  EXPECT_STREQ(a.cAlternateFileName, b.cAlternateFileName);
  // The pattern is a full file name with one match, so both searches should end here, and the two
  // results must agree.
  EXPECT_EQ(narrow.FindNextFileW(narrow_find, &a), wide.FindNextFileW(wide_find, &b));
  FindClose(narrow_find);
  FindClose(wide_find);
  DeleteFileW(file.c_str());

  // The start-up record: the same fields, the texts held by the layer.
  STARTUPINFOW narrow_startup = {};
  STARTUPINFOW wide_startup = {};
  narrow_startup.cb = sizeof narrow_startup;
  wide_startup.cb = sizeof wide_startup;
  narrow.GetStartupInfoW(&narrow_startup);
  wide.GetStartupInfoW(&wide_startup);
  EXPECT_EQ(narrow_startup.cb, sizeof narrow_startup);
  EXPECT_EQ(narrow_startup.dwFlags, wide_startup.dwFlags);
  EXPECT_EQ(narrow_startup.hStdOutput, wide_startup.hStdOutput);
  // Null and empty count as equal here, so the comparison does not depend on which of them a layer
  // uses for a missing text.
  const auto text = [](const wchar_t* held) { return std::wstring(held != nullptr ? held : L""); };
  EXPECT_EQ(text(narrow_startup.lpDesktop), text(wide_startup.lpDesktop));
  EXPECT_EQ(text(narrow_startup.lpTitle), text(wide_startup.lpTitle));

  // A process started with a narrow start-up record, a title of the caller's kept as the caller's.
  wchar_t title[] = L"brovin child";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.lpTitle = title;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write to its command line, so this is an array and not a literal.
  wchar_t command[] = L"cmd.exe /c exit 7";
  ASSERT_TRUE(narrow.CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                    &startup, &process));
  // Compared as a pointer: the record must come back without the address of a converted title that
  // the layer used for the call.
  EXPECT_EQ(startup.lpTitle, title);
  EXPECT_EQ(startup.cb, sizeof startup);
  WaitForSingleObject(process.hProcess, 60000);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  // The status 7 proves that the command line reached the child whole; a child still running would
  // give STILL_ACTIVE instead.
  EXPECT_EQ(status, 7u);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);

  // Formats: the wide characters written.
  NUMBERFMTW format = {2, 1, 3, const_cast<LPWSTR>(L","), const_cast<LPWSTR>(L"."), 1};
  wchar_t number[32] = {};
  wchar_t expected[32] = {};
  // The format asks for two decimals, groups of three, a comma before the decimals and a point
  // between groups, so 1234.5 becomes 1.234,50. The input itself uses a point as its decimal sign.
  EXPECT_EQ(narrow.GetNumberFormatW(LOCALE_USER_DEFAULT, 0, L"1234.5", &format, number, 32),
            wide.GetNumberFormatW(LOCALE_USER_DEFAULT, 0, L"1234.5", &format, expected, 32));
  EXPECT_STREQ(number, L"1.234,50");
}

struct Fonts {
  std::vector<std::wstring> names;
  int metrics_seen = 0;
};

// Serves both layers, so the narrow one must convert the font and metrics records before calling
// it. The context carries the Fonts to fill, and a result other than 0 continues the enumeration.
int CALLBACK CollectFont(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD, LPARAM context) {
  auto* fonts = reinterpret_cast<Fonts*>(context);
  fonts->names.push_back(font->lfFaceName);
  if (metrics->tmHeight > 0) ++fonts->metrics_seen;
  return 1;
}

TEST_F(NarrowLayerTest, FontsReachTheCallerWide) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) GTEST_SKIP() << "no device context";
  LOGFONTW any = {};
  // This character set with an empty face name enumerates the families of every character set.
  any.lfCharSet = DEFAULT_CHARSET;
  Fonts a;
  Fonts b;
  narrow.EnumFontFamiliesExW(dc, &any, CollectFont, reinterpret_cast<LPARAM>(&a), 0);
  wide.EnumFontFamiliesExW(dc, &any, CollectFont, reinterpret_cast<LPARAM>(&b), 0);
  EXPECT_FALSE(a.names.empty());
  EXPECT_EQ(a.names.size(), b.names.size());
  EXPECT_EQ(a.metrics_seen, b.metrics_seen);
  // The checks above do not stop the test on failure, and front() on an empty vector is undefined.
  if (!a.names.empty() && !b.names.empty()) EXPECT_EQ(a.names.front(), b.names.front());
  LOGFONTW font = {};
  font.lfHeight = -12;
  // The name came out of an lfFaceName field of the same size, so it fits here with its
  // terminator.
  wcscpy(font.lfFaceName, b.names.empty() ? L"Tahoma" : b.names.front().c_str());
  HFONT created = narrow.CreateFontIndirectW(&font);
  ASSERT_NE(created, nullptr);
  HGDIOBJ old = SelectObject(dc, created);
  TEXTMETRICW narrow_metrics = {};
  TEXTMETRICW wide_metrics = {};
  ASSERT_TRUE(narrow.GetTextMetricsW(dc, &narrow_metrics));
  ASSERT_TRUE(wide.GetTextMetricsW(dc, &wide_metrics));
  EXPECT_EQ(narrow_metrics.tmHeight, wide_metrics.tmHeight);
  EXPECT_EQ(narrow_metrics.tmAveCharWidth, wide_metrics.tmAveCharWidth);
  EXPECT_EQ(narrow_metrics.tmCharSet, wide_metrics.tmCharSet);
  // The narrow record holds the last character in one byte, so it cannot match a wide font's
  // higher value and is checked against its limit instead.
  EXPECT_LE(narrow_metrics.tmLastChar, 0xFF);
  // A font must not be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(dc, old);
  DeleteObject(created);
  DeleteDC(dc);
}

// Run in a child with QUENLOR_SAFE_ASSERT=log: the report on standard output.
TEST(NarrowLayerChild, FormatMessageFromStringAsserts) {
  // In an ordinary run the variable is absent and the test skips itself; the parent test below
  // sets it when it starts this one in a child.
  if (std::getenv("BROVIN_ASSERT_CHILD") == nullptr) GTEST_SKIP() << "run by FromStringIsACallerError";
  Windows::Layer9x narrow;
  wchar_t* text = nullptr;
  narrow.FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING, L"x", 0, 0,
                        reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (text != nullptr) LocalFree(text);
}

TEST(NarrowLayerAssertion, FromStringIsACallerError) {
  const native_testing::ChildOutput child =
      native_testing::RunSelf("NarrowLayerChild.FormatMessageFromStringAsserts",
                              {"BROVIN_ASSERT_CHILD=1", "QUENLOR_SAFE_ASSERT=log", "QUENLOR_SAFE_ASSERT_LOGFILE=stdout"});
  // The expression, file and line are matched literally, so changing the wording of the assertion
  // or the position it reports fails this test.
  EXPECT_NE(child.out.find("Assertion failed: (dwFlags&FORMAT_MESSAGE_FROM_STRING)==0, file core\\winex\\layer, line 632"),
            std::string::npos)
      << child.out;
}

TEST(NarrowToolhelp, ProcessesAndModulesComeBackWide) {
  Windows::Layer9x narrow;
  HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(processes, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry = {};
  // The size must be set before the first call, which otherwise fails; the module record below
  // needs the same.
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = narrow.Process32FirstW(processes, &entry); more; more = narrow.Process32NextW(processes, &entry)) {
    // This process is certain to be in the snapshot, which makes it the one entry with a known
    // name.
    if (entry.th32ProcessID == GetCurrentProcessId()) {
      found = true;
      EXPECT_NE(std::wcsstr(entry.szExeFile, L"brovin_layer_test"), nullptr) << entry.szExeFile;
    }
  }
  EXPECT_TRUE(found);
  CloseHandle(processes);

  HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  ASSERT_NE(modules, INVALID_HANDLE_VALUE);
  MODULEENTRY32W module = {};
  module.dwSize = sizeof module;
  ASSERT_TRUE(narrow.Module32FirstW(modules, &module));
  EXPECT_EQ(module.th32ProcessID, GetCurrentProcessId());
  // The first module in a process's snapshot is its executable, which is what GetModuleHandleW
  // returns for null.
  EXPECT_EQ(module.hModule, GetModuleHandleW(nullptr));
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  // Compared without regard to case, since the two sources may spell the same path differently.
  EXPECT_EQ(_wcsicmp(module.szExePath, path), 0) << module.szExePath;
  CloseHandle(modules);
}

}  // namespace
