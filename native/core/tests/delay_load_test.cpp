// Delayed imports found under the component keys (written for real in Wine's registry), loaded by Wine's
// loader from copies of a small test library, with the failures thrown to the caller.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "common/error.h"
#include "testing/folders.h"
#include "winex/delay_load.h"
#include "winex/registry.h"
#include "winex_test_support.h"

namespace {

namespace DelayLoad = Windows::DelayLoad;
using Common::Error;
using winex_test::Narrow;
using winex_test::WindowsCause;

// One library (a file name of its own) per case: a loaded module stays loaded for the process.
DelayLoad::Library g_beside("dirlink_delay_test.dll");
DelayLoad::Library g_planted("dirlink_delay_planted.dll");
DelayLoad::Library g_first("dirlink_delay_first.dll");
DelayLoad::Library g_second("dirlink_delay_second.dll");
DelayLoad::Library g_expanded("dirlink_delay_expanded.dll");
DelayLoad::Library g_missing("dirlink_delay_missing.dll");
DelayLoad::Library g_relative("dirlink_delay_relative.dll");
DelayLoad::Library g_entries("dirlink_delay_entries.dll");
DelayLoad::Library g_case("dirlink_delay_case.dll");

WINDOWS_DELAY_IMPORT(g_beside, "DelayTestAnswer", int, __cdecl, BesideAnswer, (), ())
WINDOWS_DELAY_IMPORT(g_planted, "DelayTestAnswer", int, __cdecl, PlantedAnswer, (), ())
WINDOWS_DELAY_IMPORT(g_first, "DelayTestAnswer", int, __cdecl, FirstAnswer, (), ())
WINDOWS_DELAY_IMPORT(g_second, "DelayTestAnswer", int, __cdecl, SecondAnswer, (), ())
WINDOWS_DELAY_IMPORT(g_expanded, "DelayTestAnswer", int, __cdecl, ExpandedAnswer, (), ())
WINDOWS_DELAY_IMPORT(g_missing, "DelayTestAnswer", int, __cdecl, MissingAnswer, (), ())
WINDOWS_DELAY_IMPORT(g_relative, "DelayTestAnswer", int, __cdecl, RelativeAnswer, (), ())
WINDOWS_DELAY_IMPORT(g_entries, 7, int, __cdecl, EntriesOrdinal, (), ())
WINDOWS_DELAY_IMPORT(g_entries, "NoSuchEntry", int, __cdecl, EntriesNoSuchName, (), ())
WINDOWS_DELAY_IMPORT(g_entries, 99, int, __cdecl, EntriesNoSuchOrdinal, (), ())
WINDOWS_DELAY_IMPORT(g_case, "DelayTestAnswer", int, __cdecl, CaseAnswer, (), ())

std::wstring Wide(const char* text) {
  return std::wstring(text, text + std::strlen(text));
}

std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  return path;
}

// An export's address in a type that casts to any function type.
void (*Entry(HMODULE module, const char* name))() {
  return reinterpret_cast<void (*)()>(GetProcAddress(module, name));
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

std::string TextField(const Error& error, const char* name) {
  const char* text = error.Record()->kind->GetTextField(error.Record(), name);
  return text != nullptr ? text : "<none>";
}

// Runs call, expecting it to throw; the error thrown and what went to standard error.
template <typename Call>
Error Thrown(Call call, std::string& stderr_text) {
  Error error;
  ::testing::internal::CaptureStderr();
  try {
    call();
    ADD_FAILURE() << "nothing thrown";
  } catch (const Error& thrown) {
    error = thrown;
  }
  stderr_text = ::testing::internal::GetCapturedStderr();
  return error;
}

// Writes the component keys for one test and removes what it wrote afterwards; a scratch folder holds the
// copies of the test library that the values name.
class DelayLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    scratch = std::wstring(temp) + L"dirlink-delay-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(scratch.c_str(), nullptr);
    source = native_testing::ProgramFolder() + L"\\dirlink_delay_test.dll";
  }
  void TearDown() override {
    for (const auto& [key, name] : written) hklm.DeleteValue(key, name);
    for (const std::wstring& file : copies) DeleteFileW(file.c_str());
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) RemoveDirectoryW(it->c_str());
    RemoveDirectoryW(scratch.c_str());
  }

  // A copy of the test library (or of from) at folder\name (folder below the scratch folder unless absolute,
  // made when missing).
  std::wstring Copy(const std::wstring& folder, const char* name, const std::wstring& from = L"") {
    const std::wstring dir = folder.find(L':') == std::wstring::npos ? scratch + folder + L"\\" : folder;
    if (CreateDirectoryW(dir.c_str(), nullptr)) folders.push_back(dir);
    const std::wstring file = dir + Wide(name);
    EXPECT_TRUE(CopyFileW((from.empty() ? source : from).c_str(), file.c_str(), FALSE)) << Narrow(file);
    copies.push_back(file);
    return file;
  }
  void SetComponent(const wchar_t* key, const std::wstring& name, const std::wstring& value,
                    DWORD type = REG_SZ) {
    ASSERT_TRUE(hklm.SetString(key, name, value, type));
    written.emplace_back(key, name);
  }

  Windows::Registry hklm{HKEY_LOCAL_MACHINE, 0};
  std::wstring scratch;
  std::wstring source;
  std::vector<std::pair<std::wstring, std::wstring>> written;
  std::vector<std::wstring> copies;
  std::vector<std::wstring> folders;
};

TEST_F(DelayLoadTest, TheFirstKeyWinsAndAnEmptyValueCountsAsAbsent) {
  const std::wstring one = Copy(L"one", "dirlink_delay_first.dll");
  const std::wstring two = Copy(L"two", "dirlink_delay_first.dll");
  SetComponent(DelayLoad::kGlobalComponentsKey, L"dirlink_delay_first.dll", one);
  SetComponent(DelayLoad::kCommonComponentsKey, L"dirlink_delay_first.dll", two);
  EXPECT_EQ(DelayLoad::GetComponentPath("dirlink_delay_first.dll", DelayLoad::kCommonComponentsKey), two);
  EXPECT_EQ(g_first.module(), nullptr);  // nothing loaded before the first call
  EXPECT_EQ(FirstAnswer(), 42);
  EXPECT_EQ(Lower(ModulePath(g_first.module())), Lower(one));
  EXPECT_EQ(FirstAnswer(), 42);

  const std::wstring second = Copy(L"two", "dirlink_delay_second.dll");
  SetComponent(DelayLoad::kGlobalComponentsKey, L"dirlink_delay_second.dll", L"");
  SetComponent(DelayLoad::kCommonComponentsKey, L"dirlink_delay_second.dll", second);
  EXPECT_EQ(SecondAnswer(), 42);
  EXPECT_EQ(Lower(ModulePath(g_second.module())), Lower(second));
}

TEST_F(DelayLoadTest, ExpandableValuesAreExpandedAndNamesMatchInAnyCase) {
  const std::wstring file = Copy(L"expanded", "dirlink_delay_expanded.dll");
  SetEnvironmentVariableW(L"DIRLINK_DELAY_DIR", (scratch + L"expanded").c_str());
  SetComponent(DelayLoad::kCommonComponentsKey, L"dirlink_delay_expanded.dll",
               L"%DIRLINK_DELAY_DIR%\\dirlink_delay_expanded.dll", REG_EXPAND_SZ);
  EXPECT_EQ(ExpandedAnswer(), 42);
  EXPECT_EQ(Lower(ModulePath(g_expanded.module())), Lower(file));

  const std::wstring upper = Copy(L"case", "dirlink_delay_case.dll");
  SetComponent(DelayLoad::kGlobalComponentsKey, L"DIRLINK_DELAY_CASE.DLL", upper);
  EXPECT_EQ(CaseAnswer(), 42);
  EXPECT_EQ(Lower(ModulePath(g_case.module())), Lower(upper));
}

TEST_F(DelayLoadTest, ANamedFileThatCannotLoadThrowsWithoutFallingBack) {
  // A copy beside the program that a fallback to the search would find.
  Copy(native_testing::ProgramFolder() + L"\\", "dirlink_delay_missing.dll");
  SetComponent(DelayLoad::kGlobalComponentsKey, L"dirlink_delay_missing.dll",
               scratch + L"absent\\dirlink_delay_missing.dll");
  std::string output;
  Error error = Thrown([] { MissingAnswer(); }, output);
  EXPECT_EQ(Error::GetCode(error), DelayLoad::kLoadFailed);
  EXPECT_EQ(TextField(error, "path"), "dirlink_delay_missing.dll");
  EXPECT_EQ(WindowsCause(error), 0x8007007Eu);  // ERROR_MOD_NOT_FOUND
  EXPECT_EQ(Error::ToString(error), L"");
  EXPECT_THAT(error.Record()->location.function, ::testing::HasSubstr("FailureHook"));
  EXPECT_EQ(output, "Failed to load dirlink_delay_missing.dll\n");
  EXPECT_EQ(g_missing.module(), nullptr);

  // A value that is not an absolute path is refused, whatever lies in the current folder.
  const std::wstring planted = Copy(L"cwd", "dirlink_delay_relative.dll");
  SetComponent(DelayLoad::kCommonComponentsKey, L"dirlink_delay_relative.dll", L"dirlink_delay_relative.dll");
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  SetCurrentDirectoryW((scratch + L"cwd").c_str());
  error = Thrown([] { RelativeAnswer(); }, output);
  SetCurrentDirectoryW(before);
  EXPECT_EQ(Error::GetCode(error), DelayLoad::kLoadFailed);
  EXPECT_EQ(WindowsCause(error), 0x80070000u | ERROR_BAD_PATHNAME);
  EXPECT_EQ(g_relative.module(), nullptr);
}

TEST_F(DelayLoadTest, WithoutAValueTheCopyBesideTheImporterLoadsNeverOneInTheCurrentFolder) {
  ASSERT_TRUE(DelayLoad::GetComponentPath("dirlink_delay_test.dll", DelayLoad::kGlobalComponentsKey).empty());
  Copy(L"cwd", "dirlink_delay_test.dll");
  Copy(L"cwd", "dirlink_delay_planted.dll");
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  SetCurrentDirectoryW((scratch + L"cwd").c_str());
  const int answer = BesideAnswer();
  std::string output;
  const Error error = Thrown([] { PlantedAnswer(); }, output);
  SetCurrentDirectoryW(before);
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(Lower(ModulePath(g_beside.module())), Lower(source));
  EXPECT_EQ(Error::GetCode(error), DelayLoad::kLoadFailed);
  EXPECT_EQ(TextField(error, "path"), "dirlink_delay_planted.dll");
  EXPECT_EQ(output, "Failed to load dirlink_delay_planted.dll\n");
  EXPECT_EQ(g_planted.module(), nullptr);
}

TEST_F(DelayLoadTest, AnImportingLibraryBindsTheCopyInItsOwnFolder) {
  const std::wstring importer = Copy(L"importer", "dirlink_delay_importer.dll",
                                     native_testing::ProgramFolder() + L"\\dirlink_delay_importer.dll");
  const std::wstring beside = Copy(L"importer", "dirlink_delay_beside.dll");
  // The program's folder comes second.
  Copy(native_testing::ProgramFolder() + L"\\", "dirlink_delay_beside.dll");
  HMODULE module = LoadLibraryW(importer.c_str());
  ASSERT_NE(module, nullptr);
  const auto answer = reinterpret_cast<int (*)()>(Entry(module, "DelayImporterAnswer"));
  const auto bound = reinterpret_cast<HMODULE (*)()>(Entry(module, "DelayImporterBound"));
  ASSERT_NE(answer, nullptr);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound(), nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(Lower(ModulePath(bound())), Lower(beside));
  FreeLibrary(bound());
  FreeLibrary(module);
}

TEST_F(DelayLoadTest, MissingEntriesThrowWithTheirNameOrOrdinal) {
  SetComponent(DelayLoad::kGlobalComponentsKey, L"dirlink_delay_entries.dll",
               Copy(L"entries", "dirlink_delay_entries.dll"));
  EXPECT_EQ(EntriesOrdinal(), 7);

  std::string output;
  Error error = Thrown([] { EntriesNoSuchName(); }, output);
  EXPECT_EQ(Error::GetCode(error), DelayLoad::kEntryNotFound);
  EXPECT_EQ(TextField(error, "path"), "dirlink_delay_entries.dll");
  EXPECT_EQ(TextField(error, "function"), "NoSuchEntry");
  EXPECT_EQ(WindowsCause(error), 0x80070000u | ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(output, "Failed to load dirlink_delay_entries.dll\n");

  error = Thrown([] { EntriesNoSuchOrdinal(); }, output);
  EXPECT_EQ(Error::GetCode(error), DelayLoad::kOrdinalNotFound);
  EXPECT_EQ(TextField(error, "function"), "<none>");
  EXPECT_EQ(error.Record()->kind->GetNumberField(error.Record(), "function"), 99u);
  EXPECT_STREQ(error.Record()->kind->GetFieldNames(error.Record()), "path,function,$module");
  EXPECT_EQ(WindowsCause(error), 0x80070000u | ERROR_PROC_NOT_FOUND);
}

TEST(DelayLoadHooks, OnlyTheirNotificationsAreHandled) {
  DelayLoadInfo info = {};
  info.cb = sizeof info;
  info.szDll = "dirlink_delay_test.dll";
  for (unsigned notification : {dliStartProcessing, dliNotePreGetProcAddress, dliNoteEndProcessing}) {
    EXPECT_EQ(DelayLoad::NotifyHook(notification, &info), nullptr);
    EXPECT_EQ(DelayLoad::FailureHook(notification, &info), nullptr);
  }
}

}  // namespace
