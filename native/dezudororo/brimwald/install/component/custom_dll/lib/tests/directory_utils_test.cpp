// Tree removal on drive_c: a read-only file, a file held open, a Linux symbolic link to a folder outside the
// tree (Wine makes no junctions; tree_removal.sh makes it and lists with Linux find what is left), keep-root,
// and the common application-data folders.
#include "dezudororo/brimwald/install/component/custom_dll/lib/directory_utils.h"

#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file/windows/win32_dir.h"

namespace {

class Lines final : public CustomAction::Tracer {
 public:
  void Write(const std::wstring& line) override { lines.push_back(line); }
  bool Has(const std::wstring& part) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::wstring& line) { return line.find(part) != std::wstring::npos; });
  }
  std::vector<std::wstring> lines;
};

// What is left below root, as paths relative to it ("" for root itself), sorted.
std::vector<std::wstring> Left(const std::wstring& root, const std::wstring& relative = L"") {
  std::vector<std::wstring> left;
  if (GetFileAttributesW((root + relative).c_str()) == INVALID_FILE_ATTRIBUTES) return left;
  left.push_back(relative);
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW((root + relative + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return left;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      for (const std::wstring& below : Left(root, relative + L"\\" + name)) left.push_back(below);
    } else {
      left.push_back(relative + L"\\" + name);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  std::sort(left.begin(), left.end());
  return left;
}

void PutFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path.size();
  DWORD put = 0;
  WriteFile(file, "x", 1, &put, nullptr);
  CloseHandle(file);
}

std::wstring Scratch(const wchar_t* name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + L"dirlink-tree-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            name;
  CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

std::unique_ptr<rio_dir> Open(const std::wstring& path) {
  std::unique_ptr<win32_dir> root(CreateRootDir());
  return std::unique_ptr<rio_dir>(root->OpenDir(path.c_str()));
}

// The tree tree_removal.sh made: a\\b\\deep.txt, ro.txt, held.txt and the Linux link "link" to a folder beside
// the tree; find reads what is left afterwards.
TEST(LinuxTree, GoesOnPastAHeldFileAndRemovesTheLinkWithoutEntering) {
  const char* given = std::getenv("DIRLINK_TREE_ROOT");
  if (given == nullptr) GTEST_SKIP() << "run by tree_removal.sh";
  const std::wstring root(given, given + std::strlen(given));
  ASSERT_NE(GetFileAttributesW((root + L"\\link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  ASSERT_TRUE(SetFileAttributesW((root + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE held = CreateFileW((root + L"\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Lines tracer;
  std::unique_ptr<rio_dir> dir = Open(root);
  ASSERT_TRUE(dir && !dir->HasError());
  RemoveTreeTraced(*dir, false, tracer);
  dir.reset();
  CloseHandle(held);
  EXPECT_EQ(tracer.lines.at(0), L"Remove directory '" + root + L"\\'");
  EXPECT_TRUE(tracer.Has(L"Failed to remove '" + root + L"\\held.txt' with error: "));
  EXPECT_TRUE(tracer.Has(L"Failed to remove '" + root + L"\\' with error: "));
  // Wine's RemoveDirectoryW does not remove a Linux link (Windows removes a junction): it is logged, and what
  // it points to is left alone either way.
  EXPECT_TRUE(tracer.Has(L"Failed to remove '" + root + L"\\link\\' with error: "));
  EXPECT_EQ(tracer.lines.size(), 4u);
}

TEST(RemoveTreeTraced, AReadOnlyFileIsRemovedAndKeepRootLeavesTheRootEmpty) {
  const std::wstring root = Scratch(L"keep");
  CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
  PutFile(root + L"\\sub\\f.txt");
  PutFile(root + L"\\g.txt");
  PutFile(root + L"\\sub\\ro.txt");
  ASSERT_TRUE(SetFileAttributesW((root + L"\\sub\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  Lines tracer;
  std::unique_ptr<rio_dir> dir = Open(root);
  RemoveTreeTraced(*dir, true, tracer);
  EXPECT_EQ(Left(root), std::vector<std::wstring>{L""});
  EXPECT_EQ(tracer.lines.size(), 1u);
  RemoveEmptyDir(dir.get());
  RemoveEmptyDir(nullptr);
  RemoveDirTree(nullptr, tracer);
  dir.reset();
  EXPECT_EQ(GetFileAttributesW(root.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(RemoveCommonAppDataFolder, TheThirdFolderGoesAndItsParentsWhenEmpty) {
  wchar_t common[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common), S_OK);
  const std::wstring first = L"DirlinkMaker" + std::to_wstring(GetCurrentProcessId());
  const std::wstring top = std::wstring(common) + L"\\" + first;
  for (const wchar_t* folder : {L"", L"\\Family", L"\\Family\\Prell", L"\\Family\\Prell\\data", L"\\Other"}) {
    CreateDirectoryW((top + folder).c_str(), nullptr);
  }
  PutFile(top + L"\\Family\\Prell\\data\\x.txt");
  Lines tracer;
  RemoveCommonAppDataFolder(first, L"Family", L"Prell", tracer);
  // Family became empty and went; the maker's folder holds Other and stays.
  EXPECT_EQ(Left(top), (std::vector<std::wstring>{L"", L"\\Other"}));
  EXPECT_TRUE(tracer.Has(L"Remove directory '"));
  RemoveDirectoryW((top + L"\\Other").c_str());
  RemoveCommonAppDataFolder(first, L"Family", L"Prell", tracer);
  EXPECT_EQ(GetFileAttributesW(top.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(OpenCommonAppDataFolder(first), nullptr);
}

}  // namespace
