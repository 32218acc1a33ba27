// MsiRemoveFoldersPrepn and MsiRemoveFolders on sessions of copies of the test package with RemoveFile rows,
// over real trees in the prefix; the link cases (Wine makes no junctions) with Linux symbolic links or through a
// Windows layer that opens one path as another.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "inst_supp/Tavrix/source/customactions/branches.h"
#include "inst_supp/Tavrix/source/customactions/directory_utils.h"
#include "inst_supp/Tavrix/source/customactions/remove_folders.h"
#include "sessions.h"
#include "testing/layer_scope.h"
#include "testing/linux_run.h"

namespace {

using brovin_test::Joined;
using Lines = std::vector<std::string>;

bool Has(const Lines& lines, const std::string& text) { return inst_supp_test::HasLine(lines, text); }
std::string Utf8(const std::wstring& text) { return Common::WideToUtf8(text); }
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteFile(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Utf8(path);
  DWORD written = 0;
  ::WriteFile(file, "data", 4, &written, nullptr);
  CloseHandle(file);
}

void MakeDirs(const std::wstring& root, const std::vector<std::wstring>& relative) {
  CreateDirectoryW(root.c_str(), nullptr);
  for (const std::wstring& path : relative) ASSERT_TRUE(CreateDirectoryW((root + L"\\" + path).c_str(), nullptr));
}

// The test package holds an empty RemoveFile table.
std::wstring RemoveFileRow(const std::wstring& key, const std::wstring& property, int mode) {
  return L"INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `DirProperty`, `InstallMode`) VALUES ('" + key +
         L"', 'Marker', '" + property + L"', " + std::to_wstring(mode) + L")";
}

class Folders : public ::testing::Test {
 protected:
  void SetUp() override { Forget(); }

  // The process's store is shared by every session: the list of an earlier case is dropped first.
  static void Forget() {
    auto session = brovin_test::OpenSession(brovin_test::NewPackage({}));
    std::unique_ptr<CustomActionData> data(CustomActionData::Open(session->handle(), Tavrix::kRemoveFoldersBranch));
    ASSERT_NE(data, nullptr);
    data->RemoveProperty(Tavrix::kRemoveFoldersProperty);
  }
  static std::wstring Stored(MSIHANDLE install) {
    std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, Tavrix::kRemoveFoldersBranch));
    std::wstring value = L"<none>";
    if (data != nullptr) data->GetProperty(Tavrix::kRemoveFoldersProperty, value);
    return value;
  }
  static void Store(MSIHANDLE install, const std::wstring& list) {
    std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, Tavrix::kRemoveFoldersBranch));
    ASSERT_TRUE(data != nullptr && data->SetProperty(Tavrix::kRemoveFoldersProperty, list));
  }
};

TEST_F(Folders, PrepnListsTheRemovalRowsFolders) {
  const std::wstring package = brovin_test::NewPackage(
      {RemoveFileRow(L"a", L"FOLDER_A", 2), RemoveFileRow(L"b", L"FOLDER_A", 2),
       RemoveFileRow(L"c", L"FOLDER_UNSET", 2), RemoveFileRow(L"d", L"FOLDER_B", 1)});
  auto session = brovin_test::OpenSession(package, {{L"FOLDER_A", L"C:\\a"}, {L"FOLDER_B", L"C:\\b"}});
  EXPECT_EQ(Tavrix::MsiRemoveFoldersPrepn(session->handle()), 0u);
  const Lines lines = session->TakeLines();
  EXPECT_EQ(lines.front(), "MsiRemoveFoldersPrepn: Started.");
  EXPECT_TRUE(Has(lines, "MsiRemoveFoldersPrepn: Set property 'REMOVE_FOLDERS' to value: C:\\a;C:\\a;;")) << Joined(lines);
  EXPECT_EQ(Stored(session->handle()), L"C:\\a;C:\\a;;");
}

TEST_F(Folders, NoRowsStoreNothingAndTheRemovalHasNothingToDo) {
  auto session = brovin_test::OpenSession(brovin_test::NewPackage({RemoveFileRow(L"d", L"X", 1)}));
  EXPECT_EQ(Tavrix::MsiRemoveFoldersPrepn(session->handle()), 0u);
  EXPECT_EQ(session->TakeLines(), Lines{"MsiRemoveFoldersPrepn: Started."});
  EXPECT_EQ(Stored(session->handle()), L"<none>");
  EXPECT_EQ(Tavrix::MsiRemoveFolders(session->handle()), 0u);
  EXPECT_EQ(session->TakeLines(), (Lines{"MsiRemoveFolders: Started.",
                                         "MsiRemoveFolders: There is no folders to remove. Nothing to do."}));
}

TEST_F(Folders, PrepnWithoutTheTableFails) {
  auto session = brovin_test::OpenSession(brovin_test::NewPackage({L"DROP TABLE `RemoveFile`"}));
  EXPECT_EQ(Tavrix::MsiRemoveFoldersPrepn(session->handle()), static_cast<UINT>(ERROR_INSTALL_FAILURE));
  const Lines lines = session->TakeLines();
  EXPECT_TRUE(Has(lines, "MsiRemoveFoldersPrepn: Error occured while selecting  RemoveFile table from MSI database. "))
      << Joined(lines);
}

// A child process that holds the file open without sharing until the object ends.
class FileHolder {
 public:
  explicit FileHolder(const std::wstring& path) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE read_end = nullptr;
    EXPECT_TRUE(CreatePipe(&read_end, &write_end_, &inherit, 0));
    SetHandleInformation(write_end_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {sizeof(startup)};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // cmd reads its standard input (the pipe) until this process closes the other end.
    std::wstring command = L"cmd.exe /q";
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &process_));
    CloseHandle(read_end);
    CloseHandle(file);
  }
  ~FileHolder() {
    CloseHandle(write_end_);
    if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }

 private:
  HANDLE write_end_ = nullptr;
  PROCESS_INFORMATION process_ = {};
};

TEST_F(Folders, TreesAreRemovedAndWhatIsHeldStaysWithItsFolders) {
  const std::wstring base = native_testing::TempFolder() + L"\\brovin_trees";
  const std::wstring one = base + L"\\one";
  const std::wstring two = base + L"\\two";
  MakeDirs(base, {L"one", L"one\\sub", L"one\\sub\\deep", L"two", L"two\\sub", L"two\\other"});
  WriteFile(one + L"\\plain.txt");
  WriteFile(one + L"\\sub\\readonly.txt", FILE_ATTRIBUTE_READONLY);
  WriteFile(one + L"\\sub\\deep\\hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  WriteFile(two + L"\\sub\\held.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  WriteFile(two + L"\\other\\gone.txt");
  auto session = brovin_test::OpenSession(brovin_test::NewPackage({}));
  {
    FileHolder holder(two + L"\\sub\\held.txt");
    Store(session->handle(), two + L";" + one + L";" + one + L";");
    EXPECT_EQ(Tavrix::MsiRemoveFolders(session->handle()), 0u);
  }
  const Lines lines = session->TakeLines();
  EXPECT_EQ(lines.front(), "MsiRemoveFolders: Started.");
  EXPECT_TRUE(Has(lines, "Remove directory '" + Utf8(two) + "\\'")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "Remove directory '" + Utf8(one) + "\\'")) << Joined(lines);
  // The held file, its folder and the removed folder, each once; the second listing of one finds nothing.
  for (const std::wstring& path : {two + L"\\sub\\held.txt", two + L"\\sub\\", two + L"\\"}) {
    EXPECT_TRUE(Has(lines, "Failed to remove '" + Utf8(path) + "' with error: ")) << Joined(lines);
  }
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("Failed to remove", 0) == 0; }),
            3);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("Remove directory", 0) == 0; }),
            2);
  EXPECT_FALSE(Exists(one));
  EXPECT_FALSE(Exists(two + L"\\other"));
  // What stays keeps its attributes.
  EXPECT_EQ(GetFileAttributesW((two + L"\\sub\\held.txt").c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  Store(session->handle(), two + L";");
  EXPECT_EQ(Tavrix::MsiRemoveFolders(session->handle()), 0u);
  EXPECT_FALSE(Exists(two));
  RemoveDirectoryW(base.c_str());
}

TEST_F(Folders, SystemFoldersAndRootsAreRefused) {
  const std::wstring temp = native_testing::TempFolder();
  const std::wstring marker = temp + L"\\brovin_refused_marker.txt";
  WriteFile(marker);
  wchar_t profile[MAX_PATH + 1] = {};
  ASSERT_NE(GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH + 1), 0u);
  std::vector<std::wstring> refused = {
      L"C:\\",  L"C:\\Windows", L"x", L"C:\\a\\..\\Windows", L"c:/windows/system32/", L"\\\\server\\share",
      profile, temp,           L"C:\\Windows.", L"\\\\?\\C:\\Windows\\Temp\\x", L"C:\\users"};
  // Other spellings of system folders: a short name, shares of this machine, and the drive root and the
  // Windows folder through the Z: drive (Wine's link to the Linux root, a parent link without a junction).
  wchar_t short_name[MAX_PATH + 1] = {};
  ASSERT_NE(GetShortPathNameW(L"C:\\Program Files", short_name, MAX_PATH + 1), 0u);
  EXPECT_STRNE(short_name, L"C:\\Program Files");
  refused.push_back(short_name);
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD computer_size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(computer, &computer_size));
  for (const std::wstring& server : {std::wstring(L"localhost"), std::wstring(L"127.0.0.1"), std::wstring(computer)}) {
    refused.push_back(L"\\\\" + server + L"\\C$\\Windows");
    refused.push_back(L"\\\\" + server + L"\\C$\\Program Files\\Quenlor");
  }
  wchar_t prefix[MAX_PATH + 1] = {};
  if (GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH + 1) != 0) {
    std::wstring drive_c = std::wstring(L"Z:") + prefix + L"\\drive_c";
    std::replace(drive_c.begin(), drive_c.end(), L'/', L'\\');
    ASSERT_EQ(Tavrix::IdentityOf(drive_c), Tavrix::IdentityOf(L"C:\\")) << Utf8(drive_c);
    refused.push_back(drive_c);
    refused.push_back(drive_c + L"\\windows");
  }
  std::wstring list;
  for (const std::wstring& entry : refused) list += entry + L";";
  auto session = brovin_test::OpenSession(brovin_test::NewPackage({}));
  Store(session->handle(), list);
  EXPECT_EQ(Tavrix::MsiRemoveFolders(session->handle()), 0u);
  const Lines lines = session->TakeLines();
  for (const std::wstring& entry : refused) {
    EXPECT_TRUE(Has(lines, "MsiRemoveFolders: Refused to remove '" + Utf8(entry) + "': ")) << Utf8(entry) << "\n"
                                                                                          << Joined(lines);
  }
  EXPECT_FALSE(Has(lines, "Remove directory")) << Joined(lines);
  EXPECT_TRUE(Exists(marker));
  EXPECT_TRUE(Exists(L"C:\\windows\\system32"));
  DeleteFileW(marker.c_str());
}

TEST(FolderPaths, ComparableForms) {
  EXPECT_EQ(Tavrix::ComparablePath(L"c:/Program Files/Quenlor. /Data\\"), L"C:\\PROGRAM FILES\\QUENLOR\\DATA");
  EXPECT_EQ(Tavrix::ComparablePath(L"\\\\srv\\Share\\x"), L"\\\\SRV\\SHARE\\X");
  EXPECT_EQ(Tavrix::ComparablePath(L"C:\\a\\.\\b"), L"");
  EXPECT_EQ(Tavrix::ComparablePath(L"C:a"), L"");
  EXPECT_EQ(Tavrix::ComparablePath(L"\\\\srv"), L"");
  const Tavrix::SystemFolderSet system = {{L"C:\\WINDOWS", L"C:\\PROGRAM FILES"}, {}};
  EXPECT_EQ(Tavrix::RefusalReason(L"C:\\Program Files\\Quenlor", system), L"");
  EXPECT_NE(Tavrix::RefusalReason(L"C:\\Program Files", system), L"");
}

// Opens the paths under link as the same paths under target: a parent junction (Wine makes none) as the
// Windows layer sees it.
class JunctionLayer : public Windows::LayerNT {
 public:
  HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                     DWORD flags, HANDLE model) override {
    const std::wstring asked = path;
    const std::wstring opened = asked.rfind(link, 0) == 0 ? target + asked.substr(link.size()) : asked;
    return Windows::LayerNT::CreateFileW(opened.c_str(), access, share, security, disposition, flags, model);
  }
  std::wstring link = L"C:\\brovin_junction\\";
  std::wstring target = L"C:\\";
};

TEST(FolderPaths, FoldersBelowAJunctionAreRefusedByIdentity) {
  const std::wstring own = native_testing::TempFolder() + L"\\brovin_identity";
  MakeDirs(own, {L"data"});
  native_testing::LayerScope<JunctionLayer> junction;
  const Tavrix::SystemFolderSet system = Tavrix::SystemFolders();
  for (const wchar_t* entry : {L"C:\\brovin_junction\\Windows", L"C:\\brovin_junction\\Program Files"}) {
    EXPECT_NE(Tavrix::RefusalReason(entry, system).find(L"is or holds the system folder"), std::wstring::npos)
        << Utf8(entry);
  }
  // What the system does not own stays removable, also through the link; what is not there has nothing to guard.
  junction.layer.target = own + L"\\";
  EXPECT_EQ(Tavrix::RefusalReason(L"C:\\brovin_junction\\data", system), L"");
  EXPECT_EQ(Tavrix::RefusalReason(own + L"\\data", system), L"");
  EXPECT_EQ(Tavrix::RefusalReason(own + L"\\missing", system), L"");
  RemoveDirectoryW((own + L"\\data").c_str());
  RemoveDirectoryW(own.c_str());
}

// Linux symbolic links, which Wine lists as reparse points, as the entry and inside the tree: what they point to
// is never entered (Wine removes no such link through the Windows calls, so the links themselves may stay).
TEST(FolderLinks, LinksAreRemovedWithoutBeingEntered) {
  auto tracer = CustomAction::CreateMsiTracer(0);
  const std::wstring outside = native_testing::TempFolder() + L"\\brovin_links_outside";
  const std::wstring tree = native_testing::TempFolder() + L"\\brovin_links_tree";
  MakeDirs(outside, {});
  WriteFile(outside + L"\\keep.txt");
  MakeDirs(tree, {L"sub"});
  WriteFile(tree + L"\\sub\\gone.txt");
  ASSERT_TRUE(native_testing::MakeLinuxLink(outside, tree + L"\\sub\\link"));
  ASSERT_TRUE(native_testing::MakeLinuxLink(outside, tree + L"\\entry_link"));

  Tavrix::RemoveFolderTree(tree + L"\\entry_link", *tracer);
  EXPECT_TRUE(Exists(outside + L"\\keep.txt"));
  Tavrix::RemoveFolderTree(tree, *tracer);
  EXPECT_TRUE(Exists(outside + L"\\keep.txt"));
  EXPECT_FALSE(Exists(tree + L"\\sub\\gone.txt"));

  native_testing::RemoveLinuxLink(tree + L"\\sub\\link");
  native_testing::RemoveLinuxLink(tree + L"\\entry_link");
  RemoveDirectoryW((tree + L"\\sub").c_str());
  RemoveDirectoryW(tree.c_str());
  DeleteFileW((outside + L"\\keep.txt").c_str());
  RemoveDirectoryW(outside.c_str());
}

}  // namespace
