// The NT directory's control requests over Wine's files and volumes; short names, encryption, compression,
// security set and the change-journal volume through fakes of the call tables.
#include <windows.h>

#include <sddl.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "file/detail/winnt_request_api.h"
#include "file/windows/winnt_dir_requests.h"
#include "win32_dir_test_support.h"
#include "winnt_dir_test_support.h"

namespace {

using Common::Error;
using dir_test::TempFolder;
using winnt_test::CodeOf;
using winnt_test::FunctionOf;
using winnt_test::OpenNtDir;
using winnt_test::TableScope;

// Puts the request table back at the end of a test, with the other two.
struct RequestTableScope : TableScope {
  ~RequestTableScope() { Common::detail::g_nt_request_calls = request_api; }
  Common::detail::NtRequestCalls request_api = Common::detail::g_nt_request_calls;
};

std::int64_t LastWriteOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                   data.ftLastWriteTime.dwLowDateTime);
}

TEST(WinntDirRequests, EntryTimes) {
  TempFolder folder;
  const std::wstring file = folder.Write(L"a.txt", "x");
  auto dir = OpenNtDir(folder.path);
  ASSERT_NE(dir, nullptr);
  const std::int64_t before = LastWriteOf(file);

  Common::SetTimesRequest unchanged;
  unchanged.name = L"a.txt";
  dir->IOCTL(&unchanged);
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_EQ(LastWriteOf(file), before);

  Common::SetTimesRequest set;
  set.name = L"a.txt";
  set.last_write = 1600000000000;  // 2020-09-13 12:26:40 UTC
  dir->IOCTL(&set);
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_EQ(LastWriteOf(file), 1600000000000LL * 10000 + 116444736000000000LL);

  Common::SetTimesRequest missing;
  missing.name = L"missing.txt";
  dir->IOCTL(&missing);
  const Error error = dir->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40011u);  // the Windows error's own code over 0x40007
  EXPECT_EQ(FunctionOf(error), "OpenFileW");
}

TEST(WinntDirRequests, FileSystemNameOfASubfolder) {
  TempFolder folder;
  auto dir = OpenNtDir(folder.Folder(L"sub"));
  ASSERT_NE(dir, nullptr);
  wchar_t expected[64] = {};
  ASSERT_TRUE(GetVolumeInformationW(L"C:\\", nullptr, 0, nullptr, nullptr, nullptr, expected, 64));
  Common::FileSystemNameRequest request;
  dir->IOCTL(&request);
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_EQ(std::wstring(request.name), expected);
}

TEST(WinntDirRequests, WildcardListing) {
  TempFolder folder;
  folder.Write(L"a.txt", "x");
  folder.Write(L"b.txt", "x");
  folder.Write(L"c.log", "x");
  auto dir = OpenNtDir(folder.path);
  ASSERT_NE(dir, nullptr);
  Common::MatchIteratorRequest request;
  request.pattern = L"*.txt";
  dir->IOCTL(&request);
  ASSERT_NE(request.iterator, nullptr);
  std::unique_ptr<i_dir::iterator> entries(request.iterator);
  std::vector<std::wstring> names;
  for (; !entries->HasError(); entries->Next()) names.push_back(entries->GetName());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a.txt", L"b.txt"}));

  // The namespace root and a bad pattern go to the Win32 directory, which does not list.
  std::unique_ptr<winnt_dir> root(new winnt_dir(L"", LogonToken()));
  const std::vector<std::pair<winnt_dir*, const wchar_t*>> others = {{root.get(), L"*"},
                                                                     {dir.get(), L"a\\b"}};
  for (const auto& [target, pattern] : others) {
    Common::MatchIteratorRequest other;
    other.pattern = pattern;
    target->IOCTL(&other);
    EXPECT_EQ(other.iterator, nullptr);
    EXPECT_EQ(CodeOf(*target), Common::kNotSupportedErrorCode);
  }
}

// The blob of the entry name in dir, through the listing.
std::unique_ptr<std::uint8_t[]> CaptureBlob(winnt_dir& dir, const wchar_t* name, std::uint32_t& size) {
  std::unique_ptr<i_dir::iterator> entry(dir.GetIterator(name));
  EXPECT_NE(entry, nullptr);
  if (!entry) return nullptr;
  Common::GetSecurityRequest request;
  entry->IOCTL(&request);
  EXPECT_EQ(CodeOf(*entry), 0u);
  size = request.size;
  return std::unique_ptr<std::uint8_t[]>(request.blob);
}

std::uint32_t ItemSize(const std::uint8_t* blob, int item) {
  std::size_t at = 0;
  std::uint32_t size = 0;
  for (int i = 0; i <= item; ++i) {
    size = blob[at] | blob[at + 1] << 8 | blob[at + 2] << 16 | static_cast<std::uint32_t>(blob[at + 3]) << 24;
    at += 4 + size;
  }
  return size;
}

struct SecurityCall {
  std::wstring path;
  SECURITY_INFORMATION information;
};
std::vector<SecurityCall> g_security_calls;
SECURITY_INFORMATION g_refused_information = 0;

BOOL WINAPI RecordSetSecurity(LPCWSTR path, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR) {
  g_security_calls.push_back({path, information});
  if (information == g_refused_information) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

// Descriptors of 20 bytes marked with their part in Sbz1; the SACL refused as without the privilege.
BOOL WINAPI FakeGetSecurity(LPCWSTR, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                            DWORD size, LPDWORD needed) {
  if (information == SACL_SECURITY_INFORMATION) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  *needed = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
  if (descriptor == nullptr || size < *needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  SECURITY_DESCRIPTOR_RELATIVE relative{};
  relative.Revision = SECURITY_DESCRIPTOR_REVISION;
  relative.Sbz1 = static_cast<BYTE>(information);
  relative.Control = SE_SELF_RELATIVE;
  std::memcpy(descriptor, &relative, sizeof relative);
  return TRUE;
}

std::vector<BYTE> g_applied_marks;
BOOL WINAPI RecordAppliedMark(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR descriptor) {
  g_applied_marks.push_back(static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(descriptor)->Sbz1);
  return TRUE;
}

TEST(WinntDirRequests, SecurityBlobCopiedToAnotherFile) {
  TempFolder folder;
  folder.Write(L"source.txt", "x");
  folder.Write(L"target.txt", "y");
  auto dir = OpenNtDir(folder.path);
  ASSERT_NE(dir, nullptr);
  RequestTableScope scope;
  Common::detail::g_file_calls.get_file_security = FakeGetSecurity;
  Common::detail::g_file_calls.set_file_security = RecordAppliedMark;

  std::uint32_t size = 0;
  std::unique_ptr<std::uint8_t[]> blob = CaptureBlob(*dir, L"source.txt", size);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(size, 16u + 3 * sizeof(SECURITY_DESCRIPTOR_RELATIVE));
  EXPECT_EQ(ItemSize(blob.get(), 3), 0u);  // the SACL

  // Past the last entry the listing answers nothing.
  std::unique_ptr<i_dir::iterator> ended(dir->GetIterator(L"source.txt"));
  ASSERT_NE(ended, nullptr);
  ended->Next();
  Common::GetSecurityRequest none;
  ended->IOCTL(&none);
  EXPECT_EQ(none.blob, nullptr);

  g_applied_marks.clear();
  Common::SetSecurityRequest set;
  set.name = L"target.txt";
  set.blob = blob.get();
  dir->IOCTL(&set);
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_EQ(g_applied_marks, (std::vector<BYTE>{DACL_SECURITY_INFORMATION, GROUP_SECURITY_INFORMATION,
                                                OWNER_SECURITY_INFORMATION}));
}

TEST(WinntDirRequests, SecurityItemsAppliedInOrder) {
  TempFolder folder;
  folder.Write(L"target.txt", "y");
  auto dir = OpenNtDir(folder.path);
  ASSERT_NE(dir, nullptr);
  // A DACL item of 20 bytes, an empty group, a 20-byte owner, an empty SACL.
  std::vector<std::uint8_t> blob;
  const auto item = [&](std::uint32_t size) {
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    SECURITY_DESCRIPTOR_RELATIVE relative{};
    relative.Revision = SECURITY_DESCRIPTOR_REVISION;
    relative.Control = SE_SELF_RELATIVE;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&relative);
    if (size != 0) blob.insert(blob.end(), bytes, bytes + size);
  };
  item(20);
  item(0);
  item(20);
  item(0);

  RequestTableScope scope;
  Common::detail::g_file_calls.set_file_security = RecordSetSecurity;
  for (const SECURITY_INFORMATION refused :
       {SECURITY_INFORMATION{0}, SECURITY_INFORMATION{DACL_SECURITY_INFORMATION}}) {
    SCOPED_TRACE(refused);
    g_security_calls.clear();
    g_refused_information = refused;
    Common::SetSecurityRequest set;
    set.name = L"target.txt";
    set.blob = blob.data();
    dir->IOCTL(&set);
    const Error error = dir->TakeError();
    ASSERT_EQ(g_security_calls.size(), 2u);  // the failure does not stop the owner
    EXPECT_EQ(g_security_calls[0].information, static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION));
    EXPECT_EQ(g_security_calls[1].information, static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION));
    EXPECT_EQ(g_security_calls[0].path.substr(0, 4), L"\\\\?\\");
    EXPECT_EQ(Error::GetCode(error), refused == 0 ? 0u : 0x40014u);
    if (refused != 0) {
      EXPECT_EQ(FunctionOf(error), "SetFileSecurityW");
    }
  }
}

// A reader that stands for the one a record held before the request.
class HeldReader final : public FileRecordInfoReader {
 public:
  Common::Error GetFileRecordInfo(DWORDLONG, FileRecordInfo&) override { return {}; }
};

BOOL WINAPI NoVolumeName(LPCWSTR, LPWSTR, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL WINAPI FakeVolumeName(LPCWSTR, LPWSTR volume, DWORD size) {
  wcsncpy(volume, L"\\\\.\\NUL\\", size);
  return TRUE;
}

BOOL WINAPI FakeJournalQuery(HANDLE, DWORD code, LPVOID, DWORD, LPVOID output, DWORD output_size,
                             LPDWORD returned, LPOVERLAPPED) {
  if (code != FSCTL_QUERY_USN_JOURNAL || output_size < sizeof(USN_JOURNAL_DATA)) return FALSE;
  auto* data = static_cast<USN_JOURNAL_DATA*>(output);
  *data = {};
  data->UsnJournalID = 77;
  *returned = sizeof(USN_JOURNAL_DATA);
  return TRUE;
}

TEST(WinntDirRequests, VolumeReadersReplaceWhatTheRecordHeld) {
  TempFolder folder;
  auto dir = OpenNtDir(folder.path);
  ASSERT_NE(dir, nullptr);
  Common::FileRecordsRequest records;
  auto* held = new HeldReader;
  records.reader.reset(held);
  Common::UsnJournalRequest journal;

  {
    // Wine has no volume names for mount points: the construction fails and the held objects stay.
    RequestTableScope scope;
    Common::detail::g_file_calls.get_volume_name_for_volume_mount_point = NoVolumeName;
    dir->IOCTL(&records);
    const Error error = dir->TakeError();
    EXPECT_NE(Error::GetCode(error), 0u);
    EXPECT_EQ(FunctionOf(error), "GetVolumeNameForVolumeMountPointW");
    EXPECT_EQ(records.reader.get(), held);
    dir->IOCTL(&journal);
    EXPECT_NE(CodeOf(*dir), 0u);
    EXPECT_EQ(journal.journal, nullptr);
  }
  {
    RequestTableScope scope;
    Common::detail::g_file_calls.get_volume_name_for_volume_mount_point = FakeVolumeName;
    Common::detail::g_file_calls.device_io_control = FakeJournalQuery;
    dir->IOCTL(&records);
    EXPECT_EQ(CodeOf(*dir), 0u);
    EXPECT_NE(records.reader.get(), held);
    EXPECT_NE(dynamic_cast<FileRecordInfoReaderImpl*>(records.reader.get()), nullptr);
    dir->IOCTL(&journal);
    EXPECT_EQ(CodeOf(*dir), 0u);
    ASSERT_NE(journal.journal, nullptr);
    EXPECT_EQ(journal.journal->GetJournalData().UsnJournalID, 77u);
  }
}

TEST(WinntDirRequests, TokenBadEntriesAndOtherCodes) {
  TempFolder folder;
  const LogonToken token(new int(5), [](void* p) { delete static_cast<int*>(p); });
  std::unique_ptr<winnt_dir> root(new winnt_dir(L"", token));
  std::unique_ptr<winnt_dir> dir(static_cast<winnt_dir*>(root->OpenDir(folder.path.c_str())));
  ASSERT_NE(dir, nullptr);
  Common::GetTokenRequest get;
  dir->IOCTL(&get);
  EXPECT_EQ(get.token, token);

  std::unique_ptr<the_identifier> bad(the_identifier::Create(L"bad|name"));
  Common::BackupEntryRequest backup;
  backup.entry = bad.get();
  dir->IOCTL(&backup);
  EXPECT_EQ(CodeOf(*dir), 0x40007u);
  Common::RestoreEntryRequest restore;
  restore.entry = bad.get();
  dir->IOCTL(&restore);
  EXPECT_EQ(CodeOf(*dir), 0x4000Au);

  // The Win32 directory's own codes still answer; unknown ones are not supported.
  auto plain = OpenNtDir(folder.path);
  Common::GetSystemPathRequest path;
  plain->IOCTL(&path);
  EXPECT_EQ(CodeOf(*plain), 0u);
  EXPECT_EQ(std::wstring(path.path), folder.path + L"\\");
  std::uint32_t unknown = 0x58585858;
  plain->IOCTL(&unknown);
  EXPECT_EQ(CodeOf(*plain), Common::kNotSupportedErrorCode);
}

std::wstring g_short_name;
BOOL WINAPI FakeShortName(HANDLE, LPCWSTR name) {
  g_short_name = name;
  if (g_short_name == L"REFUSED") {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

std::vector<std::wstring> g_crypt_calls;
BOOL WINAPI FakeEncrypt(LPCWSTR path) {
  g_crypt_calls.push_back(L"encrypt " + std::wstring(path));
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}
BOOL WINAPI FakeDecrypt(LPCWSTR path, DWORD reserved) {
  g_crypt_calls.push_back(L"decrypt " + std::wstring(path) + L" " + std::to_wstring(reserved));
  return TRUE;
}

std::vector<USHORT> g_compression_states;
BOOL WINAPI FakeCompression(HANDLE, DWORD code, LPVOID input, DWORD input_size, LPVOID, DWORD, LPDWORD,
                            LPOVERLAPPED) {
  if (code != FSCTL_SET_COMPRESSION || input_size != sizeof(USHORT)) return FALSE;
  g_compression_states.push_back(*static_cast<USHORT*>(input));
  return TRUE;
}

TEST(WinntDirRequests, ShortNamesEncryptionAndCompression) {
  TempFolder folder;
  folder.Write(L"long name.txt", "x");
  auto dir = OpenNtDir(folder.path);
  ASSERT_NE(dir, nullptr);
  RequestTableScope scope;
  Common::detail::g_nt_request_calls.set_file_short_name = FakeShortName;
  Common::detail::g_nt_request_calls.encrypt_file = FakeEncrypt;
  Common::detail::g_nt_request_calls.decrypt_file = FakeDecrypt;
  Common::detail::g_file_calls.device_io_control = FakeCompression;

  Common::SetShortNameRequest short_name;
  short_name.name = L"long name.txt";
  short_name.short_name = L"LONGNA~1.TXT";
  dir->IOCTL(&short_name);
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_EQ(g_short_name, L"LONGNA~1.TXT");
  short_name.short_name = L"REFUSED";
  dir->IOCTL(&short_name);
  Error error = dir->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40009u);
  EXPECT_EQ(FunctionOf(error), "SetFileShortNameW");
  g_short_name.clear();
  short_name.name = L"missing.txt";
  dir->IOCTL(&short_name);
  EXPECT_NE(CodeOf(*dir), 0u);
  EXPECT_EQ(g_short_name, L"");  // stopped at the open

  Common::EncryptRequest crypt;
  crypt.name = L"long name.txt";
  crypt.encrypt = true;
  dir->IOCTL(&crypt);
  error = dir->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40014u);
  EXPECT_EQ(FunctionOf(error), "EncryptFileW");
  crypt.encrypt = false;
  dir->IOCTL(&crypt);
  EXPECT_EQ(CodeOf(*dir), 0u);
  const std::wstring long_path = L"\\\\?\\" + folder.path + L"\\long name.txt";
  EXPECT_EQ(g_crypt_calls,
            (std::vector<std::wstring>{L"encrypt " + long_path, L"decrypt " + long_path + L" 0"}));

  Common::CompressRequest compress;
  compress.compress = 1;
  dir->IOCTL(&compress);
  EXPECT_EQ(CodeOf(*dir), 0u);
  compress.compress = 0;
  dir->IOCTL(&compress);
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_EQ(g_compression_states, (std::vector<USHORT>{COMPRESSION_FORMAT_DEFAULT, COMPRESSION_FORMAT_NONE}));
}

TEST(WinntDirRequests, PendingRenameRefusals) {
  TempFolder folder;
  auto dir = OpenNtDir(folder.path);
  ASSERT_NE(dir, nullptr);
  for (const wchar_t* source : {L"\\\\server\\share\\a.tmp", L"\\\\.\\pipe\\a", L"bad|name"}) {
    SCOPED_TRACE(dir_test::Narrow(source));
    Common::PendingRenameRequest request;
    request.source = source;
    dir->IOCTL(&request);
    EXPECT_EQ(CodeOf(*dir), 0x40009u);
  }
  Common::PendingRenameRequest unc_target;
  unc_target.source = L"a.tmp";
  unc_target.target = L"\\\\server\\share\\b.tmp";
  dir->IOCTL(&unc_target);
  EXPECT_EQ(CodeOf(*dir), 0x40009u);

  // Under the directory's token: one that cannot be impersonated schedules nothing.
  const LogonToken not_a_token(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle);
  auto refused = OpenNtDir(folder.path, not_a_token);
  Common::PendingRenameRequest request;
  request.source = L"a.tmp";
  refused->IOCTL(&request);
  EXPECT_EQ(CodeOf(*refused), kFileAccessDeniedErrorCode);
}

}  // namespace
