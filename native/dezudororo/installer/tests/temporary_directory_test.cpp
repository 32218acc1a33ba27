#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <string>

#include "dezudororo/installer/include/installer/common.h"
#include "dezudororo/installer/include/installer/temporary_directory.h"
#include "testing/folders.h"
#include "testing/security_text.h"
#include "winex/security.h"

namespace DezudororoInstaller {
namespace {

using native_testing::DaclText;
using native_testing::ReadAll;

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring TempPath() {
  wchar_t buffer[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, buffer);
  return buffer;
}

// The folder's last part: 36 characters of upper-case hexadecimal digits and dashes.
bool IsUpperGuidFolder(const std::wstring& path, const std::wstring& parent) {
  if (path.size() != parent.size() + 37 || path.compare(0, parent.size(), parent) != 0) return false;
  const std::wstring name = path.substr(parent.size(), 36);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? name[i] != L'-' : !iswxdigit(name[i]) || iswlower(name[i])) return false;
  }
  return path.back() == L'\\';
}

TEST(TemporaryResources, TwoInARowGetTwoFoldersBothRemoved) {
  std::wstring first;
  std::wstring second;
  {
    TemporaryResources a;
    first = a.GetPath();
    EXPECT_TRUE(IsUpperGuidFolder(first, TempPath())) << first;
    EXPECT_TRUE(Exists(first));
  }
  {
    TemporaryResources b;
    second = b.GetPath();
    EXPECT_TRUE(Exists(second));
  }
  EXPECT_NE(first, second);
  EXPECT_FALSE(Exists(first));
  EXPECT_FALSE(Exists(second));
}

TEST(TemporaryResources, ExtractsArchiveEntriesAndRemovesThem) {
  std::wstring note;
  std::wstring block;
  {
    TemporaryResources resources;
    note = resources.ExtractResource(L"note.txt");
    EXPECT_EQ(note, resources.GetPath() + L"note.txt");
    EXPECT_EQ(ReadAll(note), "extracted note\r\n");
    ASSERT_TRUE(resources.GetResourcePath(L"block.bin", block));
    const std::string bytes = ReadAll(block);
    ASSERT_EQ(bytes.size(), 200000u);
    bool same = true;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      same = same && static_cast<unsigned char>(bytes[i]) == i * 7 % 251;
    EXPECT_TRUE(same);
  }
  EXPECT_FALSE(Exists(note));
  EXPECT_FALSE(Exists(block));
}

TEST(TemporaryResources, MissingEntryRaisesAndTheFolderStaysUntilTheEnd) {
  std::wstring folder;
  {
    TemporaryResources resources;
    folder = resources.GetPath();
    try {
      resources.ExtractResource(L"absent.bin");
      ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
      EXPECT_EQ(Common::Error::GetCode(error), kInternalErrorCode);
      EXPECT_EQ(Common::Error::ToString(error), L"An internal error.");
    }
    EXPECT_TRUE(Exists(folder));
  }
  EXPECT_FALSE(Exists(folder));
}

TEST(TemporaryDirectory, MissingParentsAreCreatedAndTheirPathKeepsOneSeparator) {
  const std::wstring base = TempPath() + L"dezudororo-installer-test";
  for (const std::wstring& parent : {base + L"\\a\\b", base + L"\\c\\"}) {
    std::wstring path;
    {
      TemporaryDirectory directory(parent);
      path = directory.GetPath();
      std::wstring expected_parent = parent;
      if (expected_parent.back() != L'\\') expected_parent += L'\\';
      EXPECT_TRUE(IsUpperGuidFolder(path, expected_parent)) << path;
      EXPECT_EQ(path.find(L"\\\\"), std::wstring::npos) << path;
      EXPECT_TRUE(Exists(path));
    }
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(Exists(parent));  // only the scratch folder goes
  }
  RemoveDirectoryW((base + L"\\a\\b").c_str());
  RemoveDirectoryW((base + L"\\a").c_str());
  RemoveDirectoryW((base + L"\\c").c_str());
  RemoveDirectoryW(base.c_str());
}

TEST(TemporaryResources, AFileInUseStaysWithItsFolderSilently) {
  std::wstring folder;
  std::wstring file;
  HANDLE held = INVALID_HANDLE_VALUE;
  {
    auto resources = std::make_unique<TemporaryResources>();
    folder = resources->GetPath();
    file = resources->ExtractResource(L"note.txt");
    // As a running program's image is held: no delete sharing.
    held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_NO_THROW(resources.reset());
  }
  EXPECT_TRUE(Exists(file));
  EXPECT_TRUE(Exists(folder));
  CloseHandle(held);
  DeleteFileW(file.c_str());
  RemoveDirectoryW(folder.c_str());
}

// Wine keeps no access lists on files: the record handed to the folder's creation is checked as built.
TEST(TemporaryDirectory, TheFolderSecurityIsAProtectedListForSystemAdministratorsAndTheUser) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  wchar_t user[Windows::kSidTextCapacity] = {};
  ASSERT_TRUE(Windows::GetTokenUserSidString(user, token));
  CloseHandle(token);
  const std::wstring expected =
      L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + std::wstring(user) + L")";
  EXPECT_EQ(detail::TemporaryFolderSddl(user), expected);

  detail::TemporaryFolderSecurity security;
  SECURITY_ATTRIBUTES* attributes = security.Get();
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_FALSE(attributes->bInheritHandle);
  EXPECT_EQ(DaclText(attributes->lpSecurityDescriptor), expected);
  EXPECT_EQ(security.Prepare(), 0u);
}

TEST(TemporaryResources, ExtractFileUnderAnotherNameAndRefusedTargetNames) {
  TemporaryResources resources;
  const std::wstring copy = resources.ExtractFile(L"note.txt", L"copy.txt");
  EXPECT_EQ(copy, resources.GetPath() + L"copy.txt");
  EXPECT_EQ(ReadAll(copy), "extracted note\r\n");
  EXPECT_EQ(resources.ExtractFile(L"note.txt"), resources.GetPath() + L"note.txt");
  for (const std::wstring target : {L"..\\escaped.txt", L"a/b.txt", L"C:c.txt", L".", L"..", L""}) {
    try {
      resources.ExtractZipFile(L"note.txt", target);
      ADD_FAILURE() << "no error for " << std::string(target.begin(), target.end());
    } catch (const Common::Error& error) {
      EXPECT_EQ(Common::Error::GetCode(error), kInternalErrorCode);
    }
  }
  EXPECT_FALSE(Exists(TempPath() + L"escaped.txt"));
}

}  // namespace
}  // namespace DezudororoInstaller
