// The removal relative to open handles over Wine's folders: nested trees, read-only files, Linux symbolic
// links (which Wine lists as reparse points and opens as their targets) present from the start or swapped in
// while the walk runs, through a listing call of the NT table that makes the swap once the folder has been
// listed.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "file/unfollowed_removal.h"
#include "listing_swap.h"
#include "testing/linux_run.h"
#include "win32_dir_test_support.h"

namespace {

using Common::Error;
using dir_test::TempFolder;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct Failures final : Common::RemovalObserver {
  void OnFailure(const Common::WideString& path, const Error& error) override {
    paths.emplace_back(path.begin(), path.end());
    codes.push_back(Error::GetCode(error));
  }
  std::vector<std::wstring> paths;
  std::vector<std::uint32_t> codes;
};

// A tree with files at each level, a read-only one among them.
void MakeTree(TempFolder& folder) {
  folder.Write(L"top.txt", "top");
  folder.Folder(L"a");
  folder.Folder(L"a\\b");
  folder.Write(L"a\\b\\deep.txt", "deep");
  folder.Write(L"a\\locked.txt", "ro", FILE_ATTRIBUTE_READONLY);
  folder.Folder(L"empty");
}

TEST(RemoveTreeUnfollowed, RemovesNestedTreesAndReadOnlyFiles) {
  for (const bool keep : {false, true}) {
    TempFolder folder;
    MakeTree(folder);
    Failures failures;
    EXPECT_FALSE(Common::RemoveTreeUnfollowed(folder.path.c_str(), keep, &failures)) << keep;
    EXPECT_TRUE(failures.paths.empty());
    EXPECT_EQ(Exists(folder.path), keep);
    EXPECT_FALSE(Exists(folder.path + L"\\a"));
    EXPECT_FALSE(Exists(folder.path + L"\\top.txt"));
  }
}

TEST(RemoveTreeUnfollowed, WhatIsNotThereOrNotAFolderIsRefused) {
  TempFolder folder;
  const std::wstring file = folder.Write(L"plain.txt", "x");
  EXPECT_EQ(Error::GetCode(Common::RemoveTreeUnfollowed((folder.path + L"\\missing").c_str(), false)),
            0x40011u);
  EXPECT_EQ(Error::GetCode(Common::RemoveTreeUnfollowed(file.c_str(), false)), 0x40007u);
  EXPECT_TRUE(Exists(file));
  EXPECT_EQ(Error::GetCode(Common::RemoveFileUnfollowed(folder.Folder(L"sub").c_str())), 0x40007u);
  EXPECT_TRUE(Exists(folder.path + L"\\sub"));
  EXPECT_EQ(Error::GetCode(Common::RemoveFileUnfollowed((folder.path + L"\\missing").c_str())), 0x40011u);
  // Forward slashes and a final separator name the same folder; a drive root is never removed.
  std::wstring slashed = folder.path + L"/sub/";
  EXPECT_FALSE(Common::RemoveTreeUnfollowed(slashed.c_str(), false));
  EXPECT_FALSE(Exists(folder.path + L"\\sub"));
  EXPECT_EQ(Error::GetCode(Common::RemoveTreeUnfollowed(L"C:\\", true)), 0x40007u);
}

TEST(RemoveFileUnfollowed, DeletesTheFileByItsHandle) {
  TempFolder folder;
  const std::wstring file = folder.Write(L"store.xml", "<a/>", FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(Common::RemoveFileUnfollowed(file.c_str()));
  EXPECT_FALSE(Exists(file));
}

TEST(RemoveTreeUnfollowed, AFileThatCannotGoIsReportedAndTheRestGoes) {
  TempFolder folder;
  MakeTree(folder);
  const std::wstring held = folder.Write(L"a\\held.txt", "held");
  // Held without delete sharing: its open fails.
  HANDLE handle =
      CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  Failures failures;
  const Error result = Common::RemoveTreeUnfollowed(folder.path.c_str(), false, &failures);
  CloseHandle(handle);
  EXPECT_TRUE(result);
  ASSERT_FALSE(failures.paths.empty());
  EXPECT_EQ(failures.paths.front(), held);
  EXPECT_EQ(Error::GetCode(result), failures.codes.front());
  EXPECT_TRUE(Exists(held));
  EXPECT_FALSE(Exists(folder.path + L"\\a\\b"));
  EXPECT_FALSE(Exists(folder.path + L"\\top.txt"));
}

// A link to a folder outside the tree: what it points to stays. Wine removes no Linux link through the
// Windows calls (its handle reaches the target), so the link itself stays and is reported.
TEST(RemoveTreeUnfollowed, LinksInsideAreNeverEntered) {
  TempFolder outside;
  const std::wstring sentinel = outside.Write(L"sentinel.txt", "keep");
  TempFolder folder;
  MakeTree(folder);
  ASSERT_TRUE(native_testing::MakeLinuxLink(outside.path, folder.path + L"\\a\\to_folder"));
  Failures failures;
  Common::RemoveTreeUnfollowed(folder.path.c_str(), false, &failures);
  EXPECT_TRUE(Exists(sentinel));
  ASSERT_EQ(failures.paths.size(), 3u);  // the link, and the two folders it keeps
  EXPECT_EQ(failures.paths[0], folder.path + L"\\a\\to_folder\\");
  EXPECT_FALSE(Exists(folder.path + L"\\a\\b"));
  EXPECT_FALSE(Exists(folder.path + L"\\top.txt"));
  // A link on the way to the entry is refused before anything is opened below it.
  CreateDirectoryW((outside.path + L"\\inner").c_str(), nullptr);
  const std::wstring through = folder.path + L"\\a\\to_folder\\inner";
  EXPECT_EQ(Error::GetCode(Common::RemoveTreeUnfollowed(through.c_str(), false)), 0x40007u);
  EXPECT_TRUE(Exists(outside.path + L"\\inner"));
  RemoveDirectoryW((outside.path + L"\\inner").c_str());
  native_testing::RemoveLinuxLink(folder.path + L"\\a\\to_folder");

  // The link as the top entry: removed as the link or left, never emptied.
  const std::wstring top = folder.path + L"\\top_link";
  CreateDirectoryW(folder.path.c_str(), nullptr);
  ASSERT_TRUE(native_testing::MakeLinuxLink(outside.path, top));
  for (const bool keep : {true, false}) Common::RemoveTreeUnfollowed(top.c_str(), keep);
  EXPECT_TRUE(Exists(sentinel));
  native_testing::RemoveLinuxLink(top);
}

TEST(RemoveTreeUnfollowed, AFolderSwappedForALinkDuringTheWalkIsNotEntered) {
  TempFolder outside;
  const std::wstring sentinel = outside.Write(L"sentinel.txt", "keep");
  TempFolder aside;
  TempFolder folder;
  MakeTree(folder);
  const std::wstring swapped = folder.path + L"\\a";
  {
    core_test::SwapAfterListing swap(folder.path, [&] {
      ASSERT_TRUE(MoveFileW(swapped.c_str(), (aside.path + L"\\a").c_str()));
      ASSERT_TRUE(native_testing::MakeLinuxLink(outside.path, swapped));
    });
    Common::RemoveTreeUnfollowed(folder.path.c_str(), false);
    EXPECT_TRUE(swap.Done());
  }
  EXPECT_TRUE(Exists(sentinel));
  EXPECT_TRUE(Exists(aside.path + L"\\a\\b\\deep.txt"));
  native_testing::RemoveLinuxLink(swapped);
}

}  // namespace
