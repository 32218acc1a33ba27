#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/error.h"
#include "core/tests/win32_dir_test_support.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "testing/thrown.h"

namespace {

using dir_test::TempFolder;
using native_testing::Thrown;

std::wstring WideField(const Common::Error& error, const char* name) {
  const Common::ErrorRecord* record = error.Record();
  const wchar_t* text = record != nullptr ? record->kind->GetWideTextField(record, name) : nullptr;
  return text != nullptr ? text : L"<none>";
}

std::uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return ~0ull;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::wstring ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

std::wstring WithSeparator(std::wstring path) {
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

TEST(FileUtils, ExistenceOfFilesAndFolders) {
  TempFolder temp;
  const std::wstring file = temp.Write(L"a.txt", "abc");
  const std::wstring folder = temp.Folder(L"sub");
  EXPECT_TRUE(FileUtils::FileExist(file));
  EXPECT_TRUE(FileUtils::FileExist(folder));  // by name in the parent
  EXPECT_FALSE(FileUtils::FileExist(temp.path + L"\\missing.txt"));
  EXPECT_FALSE(FileUtils::FileExist(temp.path + L"\\no\\such\\file.txt"));
  EXPECT_TRUE(FileUtils::DirectoryExist(folder));
  EXPECT_FALSE(FileUtils::DirectoryExist(temp.path + L"\\missing"));
  EXPECT_FALSE(FileUtils::DirectoryExist(temp.path + L"\\no\\such\\folder"));
}

// A file standing as a folder is an error of the library that does not mean not found.
TEST(FileUtils, OtherLibraryErrorsAreThrownOverTheirCause) {
  TempFolder temp;
  const std::wstring inside_file = temp.Write(L"a.txt", "abc") + L"\\x";
  struct Case {
    std::uint32_t code;
    std::function<void()> call;
  };
  for (const Case& c :
       {Case{FileUtils::kStatFileCode, [&] { FileUtils::FileExist(inside_file); }},
        Case{FileUtils::kStatDirectoryCode, [&] { FileUtils::DirectoryExist(inside_file); }}}) {
    const Common::Error error = Thrown(c.call);
    EXPECT_EQ(Common::Error::GetCode(error), c.code);
    EXPECT_EQ(WideField(error, "path"), inside_file);
    const std::uint32_t cause = Common::Error::GetCode(Common::Error::GetInner(error));
    EXPECT_NE(cause, 0u);
    EXPECT_NE(cause, 0x40011u);
    EXPECT_NE(cause, 0x40007u);
  }
}

TEST(FileUtils, DeleteRemovesAFileAndIgnoresAMissingOne) {
  TempFolder temp;
  const std::wstring file = temp.Write(L"gone.txt", "x");
  FileUtils::DeleteFile(file);
  EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NO_THROW(FileUtils::DeleteFile(file));
}

TEST(FileUtils, StatAnswersTheStoredCase) {
  TempFolder temp;
  temp.Write(L"MixedCase.TXT", "x");
  const FileUtils::FileInfo info = FileUtils::StatFile(temp.path + L"\\mixedcase.txt");
  EXPECT_EQ(info.name, L"MixedCase.TXT");
  EXPECT_EQ(info.directory_path.back(), L'\\');
  EXPECT_EQ(info.full_path, info.directory_path + L"MixedCase.TXT");
  const Common::Error error = Thrown([&] { FileUtils::StatFile(temp.path + L"\\missing.txt"); });
  EXPECT_EQ(Common::Error::GetCode(error), FileUtils::kStatFileCode);
  EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), 0x40011u);
}

TEST(FileUtils, OpenErrorsNameTheFullPathOverTheLibraryError) {
  TempFolder temp;
  std::wstring full_path;
  const std::wstring missing = temp.path + L"\\missing.txt";
  const Common::Error error = Thrown([&] { FileUtils::OpenFileI(missing, full_path, false); });
  EXPECT_EQ(Common::Error::GetCode(error), FileUtils::kOpenFileCode);
  EXPECT_EQ(Common::Error::ToString(error), L"Cannot open file.");
  EXPECT_EQ(WideField(error, "path"), full_path);
  EXPECT_EQ(full_path.substr(full_path.size() - 11), L"missing.txt");
  EXPECT_STREQ(error.Record()->kind->GetFieldNames(error.Record()), "path,$module");
  EXPECT_NE(Common::Error::GetCode(Common::Error::GetInner(error)), 0u);
}

TEST(FileUtils, OpenOrCreateKeepsContentAndCreatesMissingFiles) {
  TempFolder temp;
  temp.Write(L"kept.txt", "0123456789");
  std::wstring full_path;
  { auto file = FileUtils::OpenOrCreateFileIO(temp.path + L"\\kept.txt", full_path); }
  EXPECT_EQ(temp.Read(L"kept.txt"), "0123456789");
  { auto file = FileUtils::OpenOrCreateFileIO(temp.path + L"\\new.txt", full_path); }
  EXPECT_EQ(FileSize(temp.path + L"\\new.txt"), 0u);
  const Common::Error error =
      Thrown([&] { FileUtils::OpenOrCreateFileIO(temp.path + L"\\no\\such\\new.txt", full_path); });
  EXPECT_EQ(Common::Error::GetCode(error), FileUtils::kCreateFileCode);
}

TEST(FileUtils, CopyLeavesTheDestinationAsLongAsTheSource) {
  TempFolder temp;
  const std::wstring source = temp.Write(L"short.txt", "abcd");
  const std::wstring destination = temp.Write(L"long.txt", "0123456789");
  // A failure shows its code and its chain's text.
  const auto copy = [](const std::wstring& from, const std::wstring& to) {
    const Common::Error error = Thrown([&] { FileUtils::CopyFile(from, to); });
    const std::wstring text = error ? Common::Error::ToString(error) : std::wstring();
    EXPECT_FALSE(error) << std::hex << Common::Error::GetCode(error) << ": " << std::string(text.begin(), text.end());
  };
  copy(source, destination);
  EXPECT_EQ(temp.Read(L"long.txt"), "abcd");
  copy(source, temp.path + L"\\fresh.txt");
  EXPECT_EQ(temp.Read(L"fresh.txt"), "abcd");

  const Common::Error error = Thrown([&] { FileUtils::CopyFile(temp.path + L"\\missing", destination); });
  EXPECT_EQ(Common::Error::GetCode(error), FileUtils::kOpenFileCode);
}

TEST(FileUtils, WellKnownFolders) {
  wchar_t executable[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, executable, MAX_PATH);
  const std::wstring program(executable, length);
  const std::wstring program_folder = program.substr(0, program.rfind(L'\\'));
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  wchar_t temp[MAX_PATH], long_temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  GetLongPathNameW(temp, long_temp, MAX_PATH);

  EXPECT_EQ(FileUtils::QueryDirectoryFullPathByID(0), program_folder);  // the code is linked into the program
  EXPECT_EQ(FileUtils::QueryDirectoryFullPathByID(1), WithSeparator(current));
  EXPECT_EQ(FileUtils::QueryDirectoryFullPathByID(2), WithSeparator(long_temp));
  EXPECT_EQ(FileUtils::QueryDirectoryFullPathByID(3), WithSeparator(ShellFolder(CSIDL_COMMON_APPDATA)));
  EXPECT_EQ(FileUtils::QueryDirectoryFullPathByID(4),
            WithSeparator(ShellFolder(CSIDL_COMMON_APPDATA)) + L"Quenlor");
  EXPECT_EQ(FileUtils::QueryDirectoryFullPathByID(5), program_folder);
  EXPECT_EQ(FileUtils::QueryDirectoryFullPathByID(6), WithSeparator(ShellFolder(CSIDL_APPDATA)));
  EXPECT_EQ(FileUtils::QueryDirectoryFullPathByID(7), WithSeparator(ShellFolder(CSIDL_APPDATA)) + L"Quenlor");
  EXPECT_EQ(FileUtils::QueryDirectoryPathByID(7, L"Agent", L"logs"),
            WithSeparator(ShellFolder(CSIDL_APPDATA)) + L"Quenlor\\Agent\\logs");
  EXPECT_EQ(FileUtils::GetExecutablePath(), program);
  EXPECT_EQ(FileUtils::GetModuleDirectory(), program_folder);
  EXPECT_EQ(Common::Error::GetCode(Thrown([] { FileUtils::QueryDirectoryFullPathByID(8); })),
            FileUtils::kUnknownDirectoryCode);
}

TEST(FileUtils, PathsJoinedAndSplit) {
  struct Case {
    const wchar_t* left;
    const wchar_t* right;
    const wchar_t* joined;
  };
  for (const Case& c : {Case{L"C:\\dir\\", L"a.txt", L"C:\\dir\\a.txt"},
                        Case{L"C:\\dir", L"a.txt", L"C:\\dir\\a.txt"}, Case{L"", L"a.txt", L"\\a.txt"}}) {
    EXPECT_EQ(FileUtils::CombinePath(c.left, c.right), c.joined);
  }
  EXPECT_EQ(FileUtils::CombinePath(L"C:\\", L"dir\\", L"a.txt"), L"C:\\dir\\a.txt");
  EXPECT_EQ(FileUtils::GetParentPath(L"C:\\dir\\a.txt"), L"C:\\dir");
  EXPECT_EQ(FileUtils::GetParentPath(L"a.txt"), L"a.txt");
  const std::pair<const wchar_t*, const wchar_t*> last[] = {
      {L"", L""},
      {L"a.msi", L"a.msi"},
      {L"C:\\Windows\\Installer\\1a2b.msi", L"1a2b.msi"},
      {L"C:/x/y.msi", L"y.msi"},
      {L"C:\\x\\dir\\\\", L"dir"},
      {L"C:\\x/", L"x"},
      {L"\\\\", L""}};
  for (const auto& [path, component] : last) EXPECT_EQ(FileUtils::GetLastPathComponent(path), component) << path;
}

}  // namespace
