// The NT directory's own operations over Wine's files and volumes; the calls Wine does not carry out (the
// junction's reparse data, a deletion racing another process, security set on a file) through fakes of the
// call tables.
#include <windows.h>

#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "file/path.h"
#include "file/windows/winnt_dir.h"
#include "win32_dir_test_support.h"
#include "winnt_dir_test_support.h"

namespace {

using Common::Error;
using Common::WideChar;
using Common::WideString;
using dir_test::Narrow;
using dir_test::TempFolder;
using winnt_test::CodeOf;
using winnt_test::FunctionOf;
using winnt_test::OpenNtDir;
using winnt_test::PathOf;
using winnt_test::TableScope;
using winnt_test::WindowsErrorOf;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// GetFullPath seen from outside.
class PathProbe : public winnt_dir {
 public:
  explicit PathProbe(const WideChar* path) : winnt_dir(path, LogonToken()) {}
  using winnt_dir::GetFullPath;
};

TEST(WinntDirPaths, LongForms) {
  struct Case {
    const WideChar* base;
    const WideChar* name;
    const WideChar* expected;
  } cases[] = {
      {L"C:\\dir\\", L"n", L"\\\\?\\C:\\dir\\n"},
      {L"\\\\srv\\share\\", L"n", L"\\\\?\\UNC\\srv\\share\\n"},
      {L"C:\\dir\\", L"\\\\?\\D:\\x\\y", L"\\\\?\\D:\\x\\y"},
      {L"C:\\dir\\", nullptr, L"\\\\?\\C:\\dir\\"},
      {L"\\\\srv\\share\\", nullptr, L"\\\\?\\UNC\\srv\\share\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.base) + " + " + Narrow(c.name));
    PathProbe dir(c.base);
    WideString path;
    ASSERT_TRUE(dir.GetFullPath(c.name, path, false, false));
    EXPECT_EQ(path, c.expected);
  }
  PathProbe dir(L"C:\\dir\\");
  WideString path;
  EXPECT_TRUE(dir.GetFullPath(L"a.txt:s", path, true, false));
  EXPECT_EQ(path, L"\\\\?\\C:\\dir\\a.txt:s");
  EXPECT_FALSE(dir.GetFullPath(L"a.txt:s", path, false, false));
  EXPECT_FALSE(dir.GetFullPath(L"a*", path, false, false));
}

TEST(WinntDirPaths, StreamsAndOpenFailures) {
  TempFolder folder;
  folder.Write(L"a.txt", "abc");
  auto dir = OpenNtDir(folder.path);
  ASSERT_NE(dir, nullptr);
  // A stream name reaches the system (Wine keeps no streams and refuses it there).
  HANDLE stream = dir->OpenFile(L"a.txt:s", nullptr, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  if (stream != nullptr) {
    CloseHandle(stream);
  } else {
    EXPECT_EQ(FunctionOf(dir->TakeError()), "OpenFileW");
  }
  dir->CreateDir(L"a.txt:s", nullptr);
  const Error refused = dir->TakeError();
  EXPECT_EQ(Error::GetCode(refused), 0x4000Au);
  EXPECT_EQ(FunctionOf(refused), "<none>");

  EXPECT_EQ(dir->OpenFile(L"missing.txt", nullptr, GENERIC_READ, 0, OPEN_EXISTING, 0), nullptr);
  Error error = dir->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40011u);
  EXPECT_EQ(FunctionOf(error), "OpenFileW");
  EXPECT_EQ(PathOf(error), L"\\\\?\\" + folder.path + L"\\missing.txt");
  EXPECT_EQ(dir->OpenFile(L"nowhere\\x.txt", nullptr, GENERIC_WRITE, 0, CREATE_ALWAYS, 0), nullptr);
  error = dir->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x4002Du);
  EXPECT_EQ(FunctionOf(error), "CreateFileW");
}

TEST(WinntDirEntries, CreateRenameLinkAndRemove) {
  TempFolder folder;
  folder.Write(L"a.txt", "abc");
  auto dir = OpenNtDir(folder.path);
  ASSERT_NE(dir, nullptr);
  dir->CreateDir(L"sub", nullptr);
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_TRUE(Exists(folder.path + L"\\sub"));
  dir->Rename(L"a.txt", L"sub\\b.txt");
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_EQ(folder.Read(L"sub\\b.txt"), "abc");
  folder.Write(L"c.txt", "new");
  dir->Rename(L"c.txt", L"sub\\b.txt");  // replaces
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_EQ(folder.Read(L"sub\\b.txt"), "new");
  dir->CreateHardLink(L"link.txt", L"sub\\b.txt");
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_EQ(folder.Read(L"link.txt"), "new");
  dir->SetDOSAttributes(L"link.txt", FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_NE(GetFileAttributesW((folder.path + L"\\link.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  dir->Remove(L"link.txt");
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_FALSE(Exists(folder.path + L"\\link.txt"));

  // Failures: the call, its path and the mapped code.
  struct Case {
    const char* name;
    std::function<void()> run;
    std::uint32_t code;
    const char* function;
  } cases[] = {
      {"CreateDir exists", [&] { dir->CreateDir(L"sub", nullptr); }, 0x40013, "CreateDirectoryW"},
      {"RemoveDir not empty", [&] { dir->RemoveDir(L"sub"); }, 0x40008, "RemoveDirectoryW"},
      {"Remove missing", [&] { dir->Remove(L"gone.txt"); }, 0x40011, "DeleteFileW"},
      {"Rename missing", [&] { dir->Rename(L"gone.txt", L"x.txt"); }, 0x40011, "MoveFileExW"},
      {"HardLink missing", [&] { dir->CreateHardLink(L"l2.txt", L"gone.txt"); }, 0x40011, "CreateHardLinkW"},
      {"Attributes missing", [&] { dir->SetDOSAttributes(L"gone.txt", 0); }, 0x40011, "SetFileAttributesW"},
      {"Remove bad name", [&] { dir->Remove(L"a|b"); }, 0x40008, "<none>"},
      {"Rename bad name", [&] { dir->Rename(L"a|b", L"c"); }, 0x40009, "<none>"},
      {"RemoveDir bad name", [&] { dir->RemoveDir(L"a|b"); }, 0x40008, "<none>"},
      {"HardLink bad name", [&] { dir->CreateHardLink(L"a|b", L"c"); }, 0x4000A, "<none>"},
      {"Attributes bad name", [&] { dir->SetDOSAttributes(L"a|b", 0); }, 0x4000A, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    const Error error = dir->TakeError();
    EXPECT_EQ(Error::GetCode(error), c.code) << Narrow(Error::ToString(error));
    EXPECT_EQ(FunctionOf(error), c.function);
  }
  dir->Remove(L"sub\\b.txt");
  dir->RemoveDir(L"sub");
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_FALSE(Exists(folder.path + L"\\sub"));
  // "." is the directory itself.
  std::unique_ptr<rio_dir> fresh(dir->OpenDir(L"fresh"));
  fresh->CreateDir(L".", nullptr);
  EXPECT_EQ(CodeOf(*fresh), 0u);
  EXPECT_TRUE(Exists(folder.path + L"\\fresh"));
}

// The junction's reparse data as FSCTL_SET_REPARSE_POINT received it.
std::vector<std::uint8_t> g_reparse_set;
DWORD g_reparse_result = 0;

BOOL WINAPI FakeSetReparse(HANDLE, DWORD code, LPVOID input, DWORD input_size, LPVOID, DWORD,
                           LPDWORD returned, LPOVERLAPPED) {
  if (code != FSCTL_SET_REPARSE_POINT) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(input);
  g_reparse_set.assign(bytes, bytes + input_size);
  *returned = 0;
  if (g_reparse_result != 0) {
    SetLastError(g_reparse_result);
    return FALSE;
  }
  return TRUE;
}

std::vector<std::uint8_t> MountPointBytes(const std::wstring& substitute, const std::wstring& print) {
  const std::size_t names = 2 * (substitute.size() + print.size());
  std::vector<std::uint8_t> bytes(names + 20, 0);
  const auto put = [&](std::size_t at, std::uint32_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, 0xA0000003, 4);
  put(4, static_cast<std::uint32_t>(names + 12), 2);
  put(8, 0, 2);
  put(10, static_cast<std::uint32_t>(2 * substitute.size()), 2);
  put(12, static_cast<std::uint32_t>(2 * substitute.size() + 2), 2);
  put(14, static_cast<std::uint32_t>(2 * print.size()), 2);
  std::memcpy(bytes.data() + 16, substitute.data(), 2 * substitute.size());
  std::memcpy(bytes.data() + 18 + 2 * substitute.size(), print.data(), 2 * print.size());
  return bytes;
}

TEST(WinntDirEntries, JunctionReparseData) {
  TempFolder folder;
  auto dir = OpenNtDir(folder.path);
  ASSERT_NE(dir, nullptr);
  TableScope scope;
  Common::detail::g_file_calls.device_io_control = FakeSetReparse;
  g_reparse_result = 0;

  dir->CreateSymLink(L"root", L"C:\\");
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_EQ(g_reparse_set, MountPointBytes(L"\\??\\C:\\", L"C:\\"));
  EXPECT_TRUE(Exists(folder.path + L"\\root"));

  dir->CreateSymLink(L"inner", L"root");
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_EQ(g_reparse_set, MountPointBytes(L"\\??\\" + folder.path + L"\\root", folder.path + L"\\root"));

  // The system refuses: the new folder goes again.
  g_reparse_result = ERROR_NOT_A_REPARSE_POINT;
  dir->CreateSymLink(L"refused", L"C:\\windows");
  Error error = dir->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x4000Au);
  EXPECT_EQ(FunctionOf(error), "FSCTL_SET_REPARSE_POINT");
  EXPECT_FALSE(Exists(folder.path + L"\\refused"));

  // Names that do not fit in 16,384 bytes: nothing is made.
  g_reparse_set.clear();
  std::wstring target = L"C:";
  while (target.size() < 4200) target += L"\\" + std::wstring(200, 't');
  dir->CreateSymLink(L"long", target.c_str());
  error = dir->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x4000Au);
  EXPECT_EQ(FunctionOf(error), "<none>");
  EXPECT_FALSE(Exists(folder.path + L"\\long"));
  EXPECT_TRUE(g_reparse_set.empty());
  dir->CreateSymLink(L"bad", L"a|b");
  EXPECT_EQ(CodeOf(*dir), 0x4000Au);
}

TEST(WinntDirEntries, JunctionOnWine) {
  // Made for real where the system takes the reparse data; either way no half-made link stays.
  TempFolder folder;
  folder.Folder(L"target");
  auto dir = OpenNtDir(folder.path);
  dir->CreateSymLink(L"link", L"target");
  const Error error = dir->TakeError();
  if (error) {
    const std::string function = FunctionOf(error);
    EXPECT_TRUE(function == "FSCTL_SET_REPARSE_POINT" || function == "OpenDirectoryW") << function;
    EXPECT_FALSE(Exists(folder.path + L"\\link"));
  } else {
    EXPECT_NE(GetFileAttributesW((folder.path + L"\\link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    RemoveDirectoryW((folder.path + L"\\link").c_str());
  }
}

BOOL WINAPI DenyDelete(LPCWSTR) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

TEST(WinntDirEntries, RemoveOfAnEntryBeingDeleted) {
  TempFolder folder;
  folder.Write(L"held.txt", "x");
  auto dir = OpenNtDir(folder.path);
  TableScope scope;
  Common::detail::g_nt_dir_calls.delete_file = DenyDelete;
  // Gone by the time of the probe: not found, over the denial.
  dir->Remove(L"pending.txt");
  const Error error = dir->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40011u);
  const Error cause = Error::GetInner(error);
  EXPECT_EQ(Error::GetCode(cause), 0x40014u);
  EXPECT_EQ(FunctionOf(cause), "DeleteFileW");
  // Still there: the denial stands.
  dir->Remove(L"held.txt");
  EXPECT_EQ(CodeOf(*dir), 0x40014u);
  EXPECT_TRUE(Exists(folder.path + L"\\held.txt"));
}

// A provider over a record with an empty DACL; prepare answers refusal.
struct TestSecurity final : security_provider {
  SECURITY_ATTRIBUTES* Get() override { return record_missing ? nullptr : &attributes; }
  std::uint32_t Prepare() override { return refusal; }
  void Release() override { ++releases; }
  TestSecurity() {
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    attributes = {sizeof attributes, &descriptor, FALSE};
  }
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;
  std::uint32_t refusal = 0;
  bool record_missing = false;
  int releases = 0;
};

std::vector<std::pair<std::wstring, PSECURITY_DESCRIPTOR>> g_security_set;

BOOL WINAPI FakeSetFileSecurity(LPCWSTR path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor) {
  if (info != DACL_SECURITY_INFORMATION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_security_set.emplace_back(path, descriptor);
  return TRUE;
}

TEST(WinntDirEntries, AccessRightsAndCreationSecurity) {
  TempFolder folder;
  folder.Write(L"a.txt", "x");
  auto dir = OpenNtDir(folder.path);
  TableScope scope;
  Common::detail::g_file_calls.set_file_security = FakeSetFileSecurity;
  g_security_set.clear();

  dir->SetAccessRights(L"a.txt", nullptr);
  Error error = dir->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40003u);
  EXPECT_EQ(WindowsErrorOf(error), 0x80070057u);
  EXPECT_TRUE(g_security_set.empty());

  TestSecurity security;
  dir->SetAccessRights(L"a.txt", &security);
  EXPECT_EQ(CodeOf(*dir), 0u);
  ASSERT_EQ(g_security_set.size(), 1u);
  EXPECT_EQ(g_security_set[0].first, L"\\\\?\\" + folder.path + L"\\a.txt");
  EXPECT_EQ(g_security_set[0].second, &security.descriptor);
  EXPECT_EQ(security.releases, 1);

  security.refusal = ERROR_INVALID_OWNER;
  dir->CreateDir(L"secured", &security);
  error = dir->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40014u);
  EXPECT_EQ(FunctionOf(error), "GetSecurityAttributes");
  EXPECT_EQ(WindowsErrorOf(error), 0x8007051Bu);
  EXPECT_EQ(security.releases, 2);
  EXPECT_FALSE(Exists(folder.path + L"\\secured"));
  security.refusal = 0;
  security.record_missing = true;
  dir->SetAccessRights(L"a.txt", &security);
  EXPECT_EQ(CodeOf(*dir), 0x40006u);
  security.record_missing = false;
  dir->CreateDir(L"secured", &security);
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_TRUE(Exists(folder.path + L"\\secured"));
}

TEST(WinntDirVolume, DriveQueries) {
  TempFolder folder;
  auto dir = OpenNtDir(folder.path);
  EXPECT_EQ(dir->GetVolumeType(), static_cast<std::uint32_t>(kind_fixed));
  EXPECT_EQ(dir->GetSectorSize(), 512u);
  EXPECT_EQ(CodeOf(*dir), 0u);

  std::uint64_t total = 0, free = 0, available = 0;
  dir->GetDriveSize(total, free, available);
  EXPECT_EQ(CodeOf(*dir), 0u);
  ULARGE_INTEGER expected_total = {};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", nullptr, &expected_total, nullptr));
  EXPECT_EQ(total, expected_total.QuadPart);
  EXPECT_GT(free, 0u);
  EXPECT_LE(available, total);

  WideChar expected_label[MAX_PATH + 1] = {};
  ASSERT_TRUE(
      GetVolumeInformationW(L"C:\\", expected_label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0));
  WideChar label[MAX_PATH + 1] = {'?', 0};
  dir->GetVolumeLabel(label, MAX_PATH + 1);
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_EQ(WideString(label), WideString(expected_label));
  // Size 0 writes nothing, whatever the system answers.
  WideChar untouched[2] = {'z', 0};
  dir->GetVolumeLabel(untouched, 0);
  dir->TakeError();
  EXPECT_EQ(untouched[0], 'z');

  // A volume that is not there.
  auto missing = OpenNtDir(L"Q:\\");
  WideChar none[4] = {'z', 0};
  missing->GetVolumeLabel(none, 4);
  const Error error = missing->TakeError();
  EXPECT_EQ(Error::GetCode(error) != 0, true);
  EXPECT_EQ(FunctionOf(error), "GetVolumeInformationW");
  EXPECT_EQ(none[0], 0);
  missing->GetDriveSize(total, free, available);
  EXPECT_EQ(FunctionOf(missing->TakeError()), "GetDiskFreeSpaceExW");
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(missing->GetSectorSize(), 512u);
  EXPECT_EQ(missing->GetVolumeType(), static_cast<std::uint32_t>(kind_unknown_drive));
}

TEST(WinntDirVolume, TemporaryFolderAndFinalPaths) {
  auto dir = OpenNtDir(L"C:\\");
  std::unique_ptr<i_dir> temp(dir->OpenSpecialDir(special_temp));
  ASSERT_NE(temp, nullptr) << Narrow(Error::ToString(dir->TakeError()));
  WideChar buffer[MAX_PATH];
  GetTempPathW(MAX_PATH, buffer);
  WideString expected;
  ASSERT_TRUE(Common::ResolvePath(L"", buffer, expected, false, false));
  EXPECT_EQ(WideString(temp->GetPath()), expected);
  std::unique_ptr<i_dir> computer(dir->OpenSpecialDir(special_computer));
  ASSERT_NE(computer, nullptr);
  EXPECT_EQ(computer->GetPath()[0], 0);

  TempFolder folder;
  folder.Write(L"file.txt", "x");
  auto here = OpenNtDir(folder.path);
  std::unique_ptr<the_identifier> id(the_identifier::Create(L"file.txt"));
  i_dir::resolved_entry entry = here->ResolveSymLinks(id.get(), 0);
  std::unique_ptr<i_dir> parent(entry.first);
  std::unique_ptr<file_identifier> resolved(entry.second);
  ASSERT_NE(parent, nullptr) << Narrow(Error::ToString(here->TakeError()));
  EXPECT_TRUE(here->ComparePaths(parent->GetPath(), (folder.path + L"\\").c_str(), folder.path.size() + 1))
      << Narrow(parent->GetPath());
  ASSERT_NE(dynamic_cast<the_identifier*>(resolved.get()), nullptr);
  EXPECT_EQ(WideString(static_cast<the_identifier*>(resolved.get())->GetName()), L"file.txt");

  // The directory itself, and a missing entry falling back to the directory with a copy of the identifier.
  entry = here->ResolveSymLinks(nullptr, 0);
  std::unique_ptr<i_dir> self(entry.first);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(entry.second, nullptr);
  EXPECT_TRUE(here->ComparePaths(self->GetPath(), (folder.path + L"\\").c_str(), folder.path.size() + 1));
  std::unique_ptr<the_identifier> missing(the_identifier::Create(L"missing.txt"));
  entry = here->ResolveSymLinks(missing.get(), 0);
  std::unique_ptr<i_dir> holder(entry.first);
  std::unique_ptr<file_identifier> copy(entry.second);
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(static_cast<the_identifier*>(copy.get())->SharesRecordWith(*missing));
}

TEST(WinntDirToken, EveryCallIsSkippedWhenTheTokenFails) {
  TempFolder folder;
  folder.Write(L"a.txt", "x");
  const LogonToken not_a_token(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle);
  auto dir = OpenNtDir(folder.path, not_a_token);
  ASSERT_NE(dir, nullptr);
  std::uint64_t total, free, available;
  WideChar label[8];
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"CreateDir", [&] { dir->CreateDir(L"d", nullptr); }},
      {"RemoveDir", [&] { dir->RemoveDir(L"d"); }},
      {"Remove", [&] { dir->Remove(L"a.txt"); }},
      {"Rename", [&] { dir->Rename(L"a.txt", L"b.txt"); }},
      {"CreateHardLink", [&] { dir->CreateHardLink(L"l.txt", L"a.txt"); }},
      {"CreateSymLink", [&] { dir->CreateSymLink(L"j", L"C:\\"); }},
      {"SetDOSAttributes", [&] { dir->SetDOSAttributes(L"a.txt", FILE_ATTRIBUTE_HIDDEN); }},
      {"OpenFile",
       [&] { EXPECT_EQ(dir->OpenFile(L"a.txt", nullptr, GENERIC_READ, 0, OPEN_EXISTING, 0), nullptr); }},
      {"GetDriveSize", [&] { dir->GetDriveSize(total, free, available); }},
      {"GetVolumeLabel", [&] { dir->GetVolumeLabel(label, 8); }},
      {"GetIterator", [&] { EXPECT_EQ(dir->GetIterator(), nullptr); }},
      {"GetIterator name", [&] { EXPECT_EQ(dir->GetIterator(L"a.txt"), nullptr); }},
      {"OpenSpecialDir", [&] { EXPECT_EQ(dir->OpenSpecialDir(special_temp), nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    EXPECT_EQ(CodeOf(*dir), kFileAccessDeniedErrorCode);
  }
  EXPECT_EQ(dir->GetVolumeType(), static_cast<std::uint32_t>(kind_remote));
  EXPECT_TRUE(Exists(folder.path + L"\\a.txt"));
  EXPECT_FALSE(Exists(folder.path + L"\\b.txt"));
  EXPECT_FALSE(Exists(folder.path + L"\\l.txt"));
  EXPECT_FALSE(Exists(folder.path + L"\\d"));
  EXPECT_FALSE(Exists(folder.path + L"\\j"));
  EXPECT_EQ(GetFileAttributesW((folder.path + L"\\a.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

}  // namespace
