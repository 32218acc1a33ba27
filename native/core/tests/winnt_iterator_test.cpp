// The NT directory's listings over Wine's folders, and the records Wine does not produce (reparse tags and
// targets, the class-3 fallback, owners, sizes of resident files) as batches and reparse data through fakes
// of the call tables.
#include <windows.h>

#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "file/windows/winnt_dir.h"
#include "file/windows/winnt_iterator.h"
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
using winnt_test::TableScope;

using Iterator = std::unique_ptr<i_dir::iterator>;

// Collects a whole listing into maps by name and compares it afterwards, because the order of the
// entries is not fixed. Each row holds size, kind, link count, hidden flag and children hint, in
// that order.
TEST(WinntListing, FilesFoldersAndHardLinks) {
  TempFolder folder;
  folder.Write(L"a.txt", "abc");
  folder.Write(L"hidden.txt", "12345", FILE_ATTRIBUTE_HIDDEN);
  folder.Folder(L"sub");
  // A second name for a.txt. Both names must then report a link count of 2 and the same id.
  ASSERT_TRUE(
      CreateHardLinkW((folder.path + L"\\b.txt").c_str(), (folder.path + L"\\a.txt").c_str(), nullptr));
  auto dir = OpenNtDir(folder.path);
  Iterator it(dir->GetIterator());
  // GetIterator answers null on failure and leaves the error in the directory, from where it is
  // taken for the message.
  ASSERT_NE(it, nullptr) << Narrow(Error::ToString(dir->TakeError()));
  std::map<WideString, std::vector<std::uint64_t>> seen;
  std::map<WideString, std::uint64_t> ids;
  // A new iterator already stands on its first entry, so the loop reads before it calls Next. The
  // end of the listing is reported as an error too, which is why HasError ends the loop.
  for (; !it->HasError(); it->Next()) {
    const WideString name = it->GetName();
    seen[name] = {it->GetSize(), it->GetType(), it->GetHardlinkCount(), it->IsHidden() ? 1u : 0u,
                  it->GetChildrenHint()};
    ids[name] = it->InodeId();
    EXPECT_NE(it->GetModificationTime(), 0);
    // Each call hands out an identifier that the caller owns; the unique_ptr frees it at the end
    // of the pass.
    std::unique_ptr<file_identifier> id(it->GetIdentifier());
    EXPECT_EQ(WideString(static_cast<the_identifier*>(id.get())->GetName()), name);
  }
  // Tells the normal end, code 0x40002, from a listing that broke off with some other error.
  EXPECT_EQ(CodeOf(*it), 0x40002u);
  using Row = std::vector<std::uint64_t>;
  const std::map<WideString, Row> expected = {
      {L"a.txt", Row{3, kind_file, 2, 0, 1}},
      {L"b.txt", Row{3, kind_file, 2, 0, 1}},
      {L"hidden.txt", Row{5, kind_file, 1, 1, 1}},
      {L"sub", Row{0, kind_directory, 1, 0, 1}},
  };
  EXPECT_EQ(seen.size(), expected.size());
  for (const auto& [name, row] : expected) {
    SCOPED_TRACE(Narrow(name));
    ASSERT_TRUE(seen.count(name));
    const Row& got = seen[name];
    EXPECT_EQ(got[0], row[0]);
    EXPECT_EQ(got[1], row[1]);
    // The link count is compared for files only; the 1 in the row of the folder is not checked.
    if (row[1] == kind_file) {
      EXPECT_EQ(got[2], row[2]);
    }
    EXPECT_EQ(got[3], row[3]);
    EXPECT_EQ(got[4], row[4]);
  }
  // Checked before the comparisons, because two ids of 0 would be equal without saying anything
  // about the hard link.
  EXPECT_NE(ids[L"a.txt"], 0u);
  EXPECT_EQ(ids[L"a.txt"], ids[L"b.txt"]);
  EXPECT_NE(ids[L"a.txt"], ids[L"sub"]);
  // After the end every accessor answers its empty value.
  EXPECT_EQ(it->GetName(), nullptr);
  // Going on past the end is allowed and keeps the same end code.
  it->Next();
  EXPECT_EQ(CodeOf(*it), 0x40002u);
}

// The edges of a listing: none, one, or very many entries, names that cannot be looked up, and a
// folder that does not exist.
TEST(WinntListing, EmptyMissingExactAndLarge) {
  TempFolder folder;
  auto dir = OpenNtDir(folder.path);
  // Empty: the listing starts at its end and is handed out.
  Iterator empty(dir->GetIterator());
  ASSERT_NE(empty, nullptr);
  // An empty folder is no failure: the directory holds no error, and only the iterator reports its
  // end.
  EXPECT_EQ(CodeOf(*dir), 0u);
  EXPECT_EQ(CodeOf(*empty), 0x40002u);
  // One exact name; a missing one; names that are no plain component.
  folder.Write(L"one.txt", "1");
  // The lookup ignores case, and the entry answers with the spelling on the disk: ONE.txt finds
  // one.txt.
  Iterator one(dir->GetIterator(L"ONE.txt"));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(WideString(one->GetName()), L"one.txt");
  one->Next();
  EXPECT_EQ(CodeOf(*one), 0x40002u);
  // An exact name that is missing gives null and 0x40011, while an empty folder gives an iterator
  // at its end.
  EXPECT_EQ(dir->GetIterator(L"missing.txt"), nullptr);
  EXPECT_EQ(CodeOf(*dir), 0x40011u);
  // Wildcards, the parent folder, a separator and an empty name are turned down with 0x40007. That
  // differs from the 0x40011 of a plain name that is not there.
  for (const WideChar* name : {L"o*", L"a?", L"..", L"x\\y", L""}) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_EQ(dir->GetIterator(name), nullptr);
    EXPECT_EQ(CodeOf(*dir), 0x40007u);
  }
  std::unique_ptr<the_identifier> id(the_identifier::Create(L"one.txt"));
  Iterator by_id(dir->GetIterator(id.get()));
  ASSERT_NE(by_id, nullptr);
  EXPECT_EQ(WideString(by_id->GetName()), L"one.txt");
  // The cast chooses the overload that takes an identifier; a bare nullptr would fit the one for
  // names as well.
  EXPECT_EQ(dir->GetIterator(static_cast<const file_identifier*>(nullptr)), nullptr);
  EXPECT_EQ(CodeOf(*dir), 0x40007u);

  // Far more than one 8 KiB batch.
  std::set<WideString> written = {L"one.txt"};
  // Each name has at least 55 characters, or 110 bytes. The 300 names alone take 33,000 bytes,
  // more than four batches of 8,192, so the iterator has to fetch and join several.
  for (int i = 0; i < 300; ++i) {
    const WideString name =
        L"entry_with_a_rather_long_name_to_fill_the_batches_" + std::to_wstring(i) + L".dat";
    folder.Write(name, "");
    written.insert(name);
  }
  Iterator all(dir->GetIterator());
  ASSERT_NE(all, nullptr);
  std::set<WideString> listed;
  // insert reports false for a name already in the set, which catches an entry returned twice at
  // the border of two batches. The comparison after the loop catches missing ones.
  for (; !all->HasError(); all->Next()) EXPECT_TRUE(listed.insert(all->GetName()).second);
  EXPECT_EQ(CodeOf(*all), 0x40002u);
  EXPECT_EQ(listed, written);

  // A folder that is not there: the open fails.
  auto gone = OpenNtDir(folder.path + L"\\gone");
  // Creating the directory object for a missing folder gives no error yet; it appears when the
  // listing opens the folder.
  EXPECT_EQ(gone->GetIterator(), nullptr);
  const Error error = gone->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40011u) << Narrow(Error::ToString(error));
  EXPECT_EQ(FunctionOf(error), "NtCreateFile");
}

// The native query as the fakes see it.
struct QueryCall {
  ULONG info_class;
  bool pattern;
  bool restart;
};
// The fakes replace plain function pointers, which can carry no state of their own, so what they
// see goes into globals. A test clears them before the part it wants to measure.
std::vector<QueryCall> g_queries;
int g_closes = 0;
// The functions found in the table before a fake replaces them. The fakes pass calls on through
// these copies; going through the table again would lead back into the fake itself.
decltype(Common::detail::NtDirCalls::nt_query_directory_file) g_real_query;
decltype(Common::detail::NtDirCalls::nt_close) g_real_close;

// Counts a close and then really does it, so handles are not leaked while they are counted.
LONG NTAPI CountingClose(HANDLE handle) {
  ++g_closes;
  return g_real_close(handle);
}

// Behaves like a file system without file ids: it refuses the class that carries them and passes
// any other class to the real query. Both kinds are recorded, so the test can see the refused
// attempt and what followed it.
LONG NTAPI RefuseIds(HANDLE file, HANDLE event, PVOID apc, PVOID context, Common::detail::NtIoStatus* status,
                     PVOID buffer, ULONG length, ULONG info_class, BOOLEAN single, PUNICODE_STRING pattern,
                     BOOLEAN restart) {
  g_queries.push_back({info_class, pattern != nullptr, restart != FALSE});
  if (info_class == Common::kIdBothDirectoryClass) return static_cast<LONG>(0xC0000148);
  return g_real_query(file, event, apc, context, status, buffer, length, info_class, single, pattern,
                      restart);
}

// Changes nothing about the query and only notes the class, whether a pattern was given and
// whether the scan was to start over.
LONG NTAPI RecordQuery(HANDLE file, HANDLE event, PVOID apc, PVOID context,
                       Common::detail::NtIoStatus* status, PVOID buffer, ULONG length, ULONG info_class,
                       BOOLEAN single, PUNICODE_STRING pattern, BOOLEAN restart) {
  g_queries.push_back({info_class, pattern != nullptr, restart != FALSE});
  return g_real_query(file, event, apc, context, status, buffer, length, info_class, single, pattern,
                      restart);
}

// First the listing must fall back to the class without ids and still be complete. Then a lookup
// by exact name must take one query and close its handle early.
TEST(WinntListing, FallbackWithoutIdsAndExactNamesClosedAtOnce) {
  TempFolder folder;
  folder.Write(L"a.txt", "abc");
  folder.Folder(L"sub");
  auto dir = OpenNtDir(folder.path);
  TableScope scope;
  // Saved before the table is changed; after the assignment below the real functions could no
  // longer be read from it.
  g_real_query = Common::detail::g_nt_dir_calls.nt_query_directory_file;
  g_real_close = Common::detail::g_nt_dir_calls.nt_close;
  Common::detail::g_nt_dir_calls.nt_query_directory_file = RefuseIds;
  g_queries.clear();
  Iterator it(dir->GetIterator());
  ASSERT_NE(it, nullptr) << Narrow(Error::ToString(dir->TakeError()));
  // The iterator keeps the class that worked, so later batches are read in the same record layout.
  EXPECT_EQ(static_cast<winnt_nt_iterator*>(it.get())->InformationClass(), Common::kBothDirectoryClass);
  std::set<WideString> names;
  for (; !it->HasError(); it->Next()) {
    names.insert(it->GetName());
    // Records of this class have no id field, and 0 stands for an unknown id.
    EXPECT_EQ(it->InodeId(), 0u);
    if (WideString(it->GetName()) == L"a.txt") {
      EXPECT_EQ(it->GetSize(), 3u);
    }
  }
  EXPECT_EQ(names, (std::set<WideString>{L"a.txt", L"sub"}));
  ASSERT_GE(g_queries.size(), 2u);
  // The refused query comes first and continues the scan; the second uses the other class and
  // restarts it, so that the listing begins at the first entry.
  EXPECT_EQ(g_queries[0].info_class, Common::kIdBothDirectoryClass);
  EXPECT_FALSE(g_queries[0].restart);
  EXPECT_EQ(g_queries[1].info_class, Common::kBothDirectoryClass);
  EXPECT_TRUE(g_queries[1].restart);
  // Destroyed before the closes are counted, so that its own handle does not add to g_closes.
  it.reset();

  // An exact name: one query with the pattern, the handle closed on the answer.
  Common::detail::g_nt_dir_calls.nt_query_directory_file = RecordQuery;
  Common::detail::g_nt_dir_calls.nt_close = CountingClose;
  g_queries.clear();
  g_closes = 0;
  Iterator one(dir->GetIterator(L"a.txt"));
  ASSERT_NE(one, nullptr);
  // An exact name matches one entry at most, so the handle is not kept for the life of the
  // iterator.
  EXPECT_EQ(g_closes, 1);
  ASSERT_EQ(g_queries.size(), 1u);
  EXPECT_TRUE(g_queries[0].pattern);
  one->Next();
  EXPECT_EQ(CodeOf(*one), 0x40002u);
  // Next reached the end without asking the system again, which would be impossible with the
  // handle already closed.
  EXPECT_EQ(g_queries.size(), 1u);
  one.reset();
  // Destroying the iterator must not close the handle a second time.
  EXPECT_EQ(g_closes, 1);
}

// Fails any query with a status that has no Windows error of its own, which forces the error to
// carry the status itself.
LONG NTAPI OddStatus(HANDLE, HANDLE, PVOID, PVOID, Common::detail::NtIoStatus*, PVOID, ULONG, ULONG, BOOLEAN,
                     PUNICODE_STRING, BOOLEAN) {
  return static_cast<LONG>(0xC0EE0001);
}

TEST(WinntListing, PatternsAndQueryFailures) {
  TempFolder folder;
  folder.Write(L"a1.txt", "");
  folder.Write(L"a2.txt", "");
  folder.Write(L"b.txt", "");
  auto dir = OpenNtDir(folder.path);
  // The flag decides whether wildcards are accepted: with true the pattern selects entries, while
  // with false, further down, the same text is turned down with 0x40007.
  Iterator matching(dir->CheckIterator(dir->CreateEntryIterator(L"a*", true)));
  ASSERT_NE(matching, nullptr);
  std::set<WideString> names;
  for (; !matching->HasError(); matching->Next()) names.insert(matching->GetName());
  EXPECT_EQ(names, (std::set<WideString>{L"a1.txt", L"a2.txt"}));
  // No match for a pattern is an empty listing, not a missing file.
  Iterator none(dir->CheckIterator(dir->CreateEntryIterator(L"z*", true)));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(CodeOf(*none), 0x40002u);
  EXPECT_EQ(dir->CreateEntryIterator(L"a*", false), nullptr);
  EXPECT_EQ(CodeOf(*dir), 0x40007u);

  // A status without a Windows error of its own carries the status too.
  TableScope scope;
  Common::detail::g_nt_dir_calls.nt_query_directory_file = OddStatus;
  EXPECT_EQ(dir->GetIterator(), nullptr);
  const Error error = dir->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40001u);
  EXPECT_EQ(FunctionOf(error), "NtQueryDirectoryFile");
  EXPECT_EQ(winnt_test::PathOf(error), L"\\\\?\\" + folder.path + L"\\");
  bool status_attached = false;
  // Walks the chain of inner errors until a link has no record. The status may sit at any depth,
  // so the position is not fixed.
  for (Error link = Error::GetInner(error); link.Record() != nullptr; link = Error::GetInner(link)) {
    const Common::ErrorRecord* record = link.Record();
    // The status is stored as an HRESULT, which sets bit 0x10000000: 0xC0EE0001 becomes
    // 0xD0EE0001.
    if (record->kind->GetNumberField(record, "code") == 0xD0EE0001u) status_attached = true;
  }
  EXPECT_TRUE(status_attached);
}

// One record of a fake batch.
struct FakeEntry {
  WideString name;
  DWORD attributes;
  // FakeBatch puts the tag into ea_size, the field in which Windows reports the tag of a reparse
  // point in directory records.
  ULONG tag;
  LONGLONG end_of_file;
  LONGLONG allocation;
  LONGLONG write_time;
  LONGLONG file_id;
};
std::vector<FakeEntry> g_batch;
// Set once the batch has been handed out, so that the next query ends the listing. A test has to
// reset it before it opens a new one.
bool g_batch_sent = false;

// Writes g_batch into the caller's buffer the way the system lays out directory records: a chain
// of variable length, each followed by its name. It does not check the length, so the entries must
// fit into one buffer.
LONG NTAPI FakeBatch(HANDLE, HANDLE, PVOID, PVOID, Common::detail::NtIoStatus* status, PVOID buffer,
                     ULONG length, ULONG info_class, BOOLEAN, PUNICODE_STRING, BOOLEAN) {
  if (g_batch_sent) return static_cast<LONG>(0x80000006);
  g_batch_sent = true;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  // Zeros give the fields not set below a known value. Above all, the last record keeps a next
  // offset of 0, which marks the end of the chain.
  std::memset(bytes, 0, length);
  // The name starts later in records that carry a file id, so its place depends on the class asked
  // for.
  const std::size_t name_offset =
      info_class == Common::kIdBothDirectoryClass ? Common::kIdBothDirNameOffset : Common::kBothDirNameOffset;
  std::size_t at = 0;
  Common::BothDirRecord* previous = nullptr;
  for (const FakeEntry& entry : g_batch) {
    auto* record = reinterpret_cast<Common::BothDirRecord*>(bytes + at);
    // The offset counts from the start of the previous record and not from the buffer, so it can
    // be filled in only when the next record's place is known.
    if (previous != nullptr)
      previous->next_entry_offset = static_cast<ULONG>(reinterpret_cast<std::uint8_t*>(record) -
                                                       reinterpret_cast<std::uint8_t*>(previous));
    record->file_attributes = entry.attributes;
    record->ea_size = entry.tag;
    record->end_of_file.QuadPart = entry.end_of_file;
    record->allocation_size.QuadPart = entry.allocation;
    record->last_write_time.QuadPart = entry.write_time;
    record->change_time.QuadPart = entry.write_time;
    // Name lengths are in bytes. The short name below has two characters, S~, and therefore a
    // length of 4.
    record->file_name_length = static_cast<ULONG>(entry.name.size() * sizeof(WideChar));
    record->short_name_length = 4;
    record->short_name[0] = 'S';
    record->short_name[1] = '~';
    if (info_class == Common::kIdBothDirectoryClass) {
      reinterpret_cast<Common::IdBothDirRecord*>(record)->file_id.QuadPart = entry.file_id;
    }
    std::memcpy(bytes + at + name_offset, entry.name.data(), entry.name.size() * sizeof(WideChar));
    previous = record;
    // Rounds up to a multiple of 8, since the records hold 64-bit fields: a length of 110 becomes
    // 112, and 112 stays as it is.
    at += (name_offset + entry.name.size() * sizeof(WideChar) + 7) & ~std::size_t{7};
  }
  status->status = 0;
  status->information = at;
  return 0;
}

// The reparse data FSCTL_GET_REPARSE_POINT answers next.
std::vector<std::uint8_t> g_reparse;

// Answers with whatever g_reparse holds at the moment, for any handle. Other control codes, or a
// buffer too small for the data, get the error for something that is no reparse point.
BOOL WINAPI FakeGetReparse(HANDLE, DWORD code, LPVOID, DWORD, LPVOID output, DWORD output_size,
                           LPDWORD returned, LPOVERLAPPED) {
  if (code != FSCTL_GET_REPARSE_POINT || g_reparse.size() > output_size) {
    SetLastError(ERROR_NOT_A_REPARSE_POINT);
    return FALSE;
  }
  std::memcpy(output, g_reparse.data(), g_reparse.size());
  *returned = static_cast<DWORD>(g_reparse.size());
  return TRUE;
}

std::vector<std::uint8_t> ReparseData(ULONG tag, const WideString& substitute, ULONG flags = 0,
                                      USHORT length_override = 0) {
  const bool symlink = tag == Common::kSymlinkTag;
  const std::size_t base = symlink ? 20 : 16;
  std::vector<std::uint8_t> data(base + 2 * substitute.size() + 2, 0);
  // Stores a value with its lowest byte first, the order in which Windows keeps these fields.
  const auto put = [&](std::size_t at, std::uint32_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) data[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, tag, 4);
  // The length field does not count the 8 bytes of the header: a buffer of 34 bytes says 26.
  put(4, static_cast<std::uint32_t>(data.size() - 8), 2);
  put(8, 0, 2);
  // An override writes a length that does not fit the data, to see that the reader checks it. 0
  // means the true length.
  put(10, length_override != 0 ? length_override : static_cast<std::uint32_t>(2 * substitute.size()), 2);
  put(12, static_cast<std::uint32_t>(2 * substitute.size()), 2);
  if (symlink) put(16, flags, 4);
  std::memcpy(data.data() + base, substitute.data(), 2 * substitute.size());
  return data;
}

constexpr LONGLONG kEpoch = 116444736000000000LL;  // 1970-01-01 as a FILETIME
constexpr DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;
constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;

// Feeds one batch of records made by hand through the iterator, since ordinary folders would not
// produce these tags. Each entry is checked for kind, allocated size and link target, and the two
// dot entries must not appear.
TEST(WinntListing, KindsSizesTimesAndTargetsFromTheRecords) {
  TempFolder folder;
  // The last two unnamed tags differ in bit 0x20000000, which marks a name that leads elsewhere:
  // 0xA0000019 has it and counts as a mount point, 0x9000001A lacks it and stays a folder. A file
  // of 100 bytes with no allocation reports 100, but a sparse one reports 0.
  g_batch = {
      {L".", kDir, 0, 0, 0, kEpoch, 1},
      {L"..", kDir, 0, 0, 0, kEpoch, 2},
      {L"file", 0, 0, 5000, 8192, kEpoch + 12345670000LL, 0x1234},
      {L"dir", kDir, 0, 0, 0, 0, 0},
      {L"junction", kDir | kReparse, Common::kMountPointTag, 0, 0, kEpoch, 3},
      {L"volume", kDir | kReparse, Common::kMountPointTag, 0, 0, kEpoch, 4},
      {L"symdir", kDir | kReparse, Common::kSymlinkTag, 0, 0, kEpoch, 5},
      {L"symfile", kReparse, Common::kSymlinkTag, 0, 0, kEpoch, 6},
      {L"relative", kReparse, Common::kSymlinkTag, 0, 0, kEpoch, 7},
      {L"dfs", kDir | kReparse, Common::kDfsTag, 0, 0, kEpoch, 8},
      {L"dfsr", kReparse, Common::kDfsrTag, 0, 0, kEpoch, 9},
      {L"csv", kDir | kReparse, Common::kCsvTag, 0, 0, kEpoch, 10},
      {L"offline", kDir | kReparse | FILE_ATTRIBUTE_OFFLINE, Common::kMountPointTag, 0, 0, kEpoch, 11},
      {L"other", kDir | kReparse, 0x9000001A, 0, 0, kEpoch, 12},
      {L"surrogate", kDir | kReparse, 0xA0000019, 0, 0, kEpoch, 13},
      {L"small", 0, 0, 100, 0, kEpoch, 14},
      {L"sparse", FILE_ATTRIBUTE_SPARSE_FILE, 0, 100, 0, kEpoch, 15},
      {L"broken", kDir | kReparse, Common::kMountPointTag, 0, 0, kEpoch, 16},
      {L"overrun", kDir | kReparse, Common::kMountPointTag, 0, 0, kEpoch, 17},
  };
  // Creates a real entry for each record, because a link target is read from an opened entry. They
  // are ordinary files and folders; the reparse data comes from the fake.
  for (const FakeEntry& entry : g_batch) {
    if (entry.name == L"." || entry.name == L"..") continue;
    if ((entry.attributes & kDir) != 0) {
      folder.Folder(entry.name);
    } else {
      folder.Write(entry.name, "");
    }
  }
  struct Expected {
    std::uint32_t kind;
    std::uint64_t allocated;
    std::vector<std::uint8_t> reparse;
    const WideChar* target;  // null: none
    std::uint32_t target_error;
  };
  const std::map<WideString, Expected> expected = {
      {L"file", {kind_file, 8192, {}, nullptr, 0}},
      {L"dir", {kind_directory, 0, {}, nullptr, 0}},
      {L"junction",
       {kind_mount_point, 0, ReparseData(Common::kMountPointTag, L"\\??\\C:\\target"), L"C:\\target", 0}},
      {L"volume",
       {kind_mount_point, 0, ReparseData(Common::kMountPointTag, L"\\??\\Volume{1}\\"), L"\\\\?\\Volume{1}\\",
        0}},
      {L"symdir", {kind_symlink_dir, 0, ReparseData(Common::kSymlinkTag, L"\\??\\D:"), L"D:\\", 0}},
      {L"symfile",
       {kind_symlink_file, 0, ReparseData(Common::kSymlinkTag, L"\\??\\UNC\\srv\\share\\f"),
        L"\\\\?\\UNC\\srv\\share\\f", 0}},
      {L"relative",
       {kind_symlink_file, 0, ReparseData(Common::kSymlinkTag, L"..\\up\\x", 1), L"..\\up\\x", 0}},
      {L"dfs", {kind_symlink_dir, 0, ReparseData(Common::kDfsTag, L""), nullptr, 0}},
      {L"dfsr", {kind_symlink_file, 0, ReparseData(Common::kDfsrTag, L""), nullptr, 0}},
      {L"csv", {kind_csv, 0, {}, nullptr, 0}},
      {L"offline", {kind_directory, 0, ReparseData(Common::kMountPointTag, L"\\??\\C:\\o"), L"C:\\o", 0}},
      {L"other", {kind_directory, 0, {}, nullptr, 0}},
      {L"surrogate", {kind_mount_point, 0, {}, nullptr, 0}},
      {L"small", {kind_file, 100, {}, nullptr, 0}},
      {L"sparse", {kind_file, 0, {}, nullptr, 0}},
      {L"broken",
       {kind_mount_point, 0, ReparseData(Common::kMountPointTag, L"C:\\no-prefix"), nullptr, 0x40007}},
      {L"overrun",
       {kind_mount_point, 0, ReparseData(Common::kMountPointTag, L"\\??\\C:\\x", 0, 400), nullptr, 0x40007}},
  };
  auto dir = OpenNtDir(folder.path);
  TableScope scope;
  Common::detail::g_nt_dir_calls.nt_query_directory_file = FakeBatch;
  Common::detail::g_file_calls.device_io_control = FakeGetReparse;
  // A flag left over from an earlier batch would make the first query answer with the end.
  g_batch_sent = false;
  Iterator it(dir->GetIterator());
  ASSERT_NE(it, nullptr) << Narrow(Error::ToString(dir->TakeError()));
  std::size_t count = 0;
  for (; !it->HasError(); it->Next(), ++count) {
    const WideString name = it->GetName();
    SCOPED_TRACE(Narrow(name));
    // Also fails for the dot entries, which are in the batch but not among the expected names.
    ASSERT_TRUE(expected.count(name));
    const Expected& e = expected.at(name);
    EXPECT_EQ(it->GetType(), e.kind);
    EXPECT_EQ(it->GetAllocatedSize(), e.allocated);
    EXPECT_EQ(WideString(it->GetShortName()), L"S~");
    if (name == L"file") {
      EXPECT_EQ(it->GetSize(), 5000u);
      // The record lies 12,345,670,000 units of 100 ns after 1970; divided by 10,000 that is
      // 1,234,567 ms.
      EXPECT_EQ(it->GetModificationTime(), 1234567);
      EXPECT_EQ(it->GetChangeTime(), 1234567);
      // The fake leaves the creation time at zero. It must come out as 0 and not as a large
      // negative number counted back from 1970.
      EXPECT_EQ(it->GetCreationTime(), 0);
      EXPECT_EQ(it->InodeId(), 0x1234u);
      EXPECT_EQ(it->GetDOSAttributes(), 0u);
    }
    if (name == L"dir") {
      EXPECT_EQ(it->GetModificationTime(), 0);
    }
    // The fake answers with this global, so it has to hold the current entry's data before the
    // target is asked for.
    g_reparse = e.reparse;
    const WideChar* target = it->GetLinkTarget();
    if (e.target != nullptr) {
      ASSERT_NE(target, nullptr) << Narrow(Error::ToString(it->TakeError()));
      EXPECT_EQ(WideString(target), e.target);
    } else {
      EXPECT_EQ(target, nullptr);
    }
    // An unreadable target is an error of that one question. The listing goes on behind it, as the
    // total after the loop confirms.
    EXPECT_EQ(CodeOf(*it), e.target_error);
  }
  EXPECT_EQ(count, expected.size());
  EXPECT_EQ(CodeOf(*it), 0x40002u);
}

// The owner: BUILTIN\Administrators, in a descriptor larger than the first buffer.
BOOL WINAPI FakeOwner(LPCWSTR, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, DWORD size,
                      LPDWORD needed) {
  if (info != OWNER_SECURITY_INFORMATION) return FALSE;
  // Refuses a smaller buffer and reports the size it wants, so the caller has to grow its buffer
  // and call again.
  if (size < 2048) {
    *needed = 2048;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  // Two sub-authorities, 32 and 544, under authority 5 make S-1-5-32-544, the text the test
  // expects.
  AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                           &sid);
  SECURITY_DESCRIPTOR absolute;
  InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorOwner(&absolute, sid, FALSE);
  DWORD length = size;
  // The absolute descriptor only points to the SID. The self-relative form copies it into the
  // caller's buffer, so this has to happen before FreeSid.
  const BOOL made = MakeSelfRelativeSD(&absolute, descriptor, &length);
  FreeSid(sid);
  return made;
}

BOOL WINAPI DenyOwner(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, LPDWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

// Owner and link count are not part of the directory records and need calls of their own. The test
// swaps the security function between questions to see when it is really called, then removes the
// file to make the count fail.
TEST(WinntListing, OwnerAndLinkCountFetchedOncePerEntry) {
  TempFolder folder;
  folder.Write(L"a.txt", "x");
  auto dir = OpenNtDir(folder.path);
  Iterator real(dir->GetIterator(L"a.txt"));
  ASSERT_NE(real, nullptr);
  const WideChar* wine_owner = real->GetOwnerSid();
  // The real system may or may not give an owner here; if it does, it must at least look like a
  // SID.
  if (wine_owner != nullptr) {
    EXPECT_EQ(std::wstring(wine_owner).rfind(L"S-1-", 0), 0u);
  }
  // Drops the error a missing owner may have left behind.
  real->TakeError();

  TableScope scope;
  Common::detail::g_file_calls.get_file_security = FakeOwner;
  Iterator it(dir->GetIterator(L"a.txt"));
  ASSERT_NE(it, nullptr);
  ASSERT_NE(it->GetOwnerSid(), nullptr) << Narrow(Error::ToString(it->TakeError()));
  EXPECT_EQ(WideString(it->GetOwnerSid()), L"S-1-5-32-544");
  // From here on a fresh question would be denied, so the same answer can only come from what the
  // iterator kept.
  Common::detail::g_file_calls.get_file_security = DenyOwner;
  EXPECT_EQ(WideString(it->GetOwnerSid()), L"S-1-5-32-544");  // cached
  // A new iterator has nothing kept and runs into the refusal.
  Iterator denied(dir->GetIterator(L"a.txt"));
  EXPECT_EQ(denied->GetOwnerSid(), nullptr);
  const Error error = denied->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40014u);
  EXPECT_EQ(FunctionOf(error), "GetFileSecurityW");
  // The entry removed behind the listing: the count's open fails and the default answers.
  Iterator removed(dir->GetIterator(L"a.txt"));
  ASSERT_NE(removed, nullptr);
  ASSERT_TRUE(DeleteFileW((folder.path + L"\\a.txt").c_str()));
  // The file is gone, so it cannot be opened to count its links. The answer is the default of 1,
  // and the reason stays in the iterator as an error.
  EXPECT_EQ(removed->GetHardlinkCount(), 1u);
  const Error count_error = removed->TakeError();
  EXPECT_EQ(Error::GetCode(count_error), 0x40011u);
  EXPECT_EQ(FunctionOf(count_error), "OpenFileW");
}

// Asks places that have no parent folder to be listed in for an entry of their own: a share, a
// drive and the root of the namespace. An ordinary folder and the drives below the root follow.
TEST(WinntSelf, SharesVolumesDrivesAndTheRoot) {
  struct Case {
    const WideChar* path;
    const WideChar* name;  // null: no iterator
    std::uint32_t kind;
    std::uint32_t error;
  } cases[] = {
      {L"\\\\server\\share\\", L"share", kind_share, 0},
      {L"\\\\?\\C:\\", L"C:", kind_fixed, 0},
      {L"C:\\", L"C:", kind_fixed, 0},
      {L"\\\\?\\Q:\\", nullptr, 0, 0x40011},
      {L"", L"", kind_root, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    winnt_dir dir(c.path, LogonToken());
    Iterator it(dir.GetSelfIterator());
    // A drive that is missing, here Q:, gives null and 0x40011; the others must leave no error in
    // the directory.
    EXPECT_EQ(CodeOf(dir), c.error);
    if (c.name == nullptr) {
      EXPECT_EQ(it, nullptr);
      continue;
    }
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(WideString(it->GetName()), c.name);
    EXPECT_EQ(it->GetType(), c.kind);
    EXPECT_EQ(it->GetSize(), 0u);
    std::unique_ptr<file_identifier> id(it->GetIdentifier());
    // The root has an empty name and no identifier, and moving on from it reports no end, so the
    // remaining checks do not apply.
    if (c.kind == kind_root) {
      EXPECT_EQ(id, nullptr);
      it->Next();
      EXPECT_EQ(CodeOf(*it), 0u);
      continue;
    } else {
      ASSERT_NE(id, nullptr);
      EXPECT_EQ(WideString(static_cast<the_identifier*>(id.get())->GetName()), c.name);
      EXPECT_EQ(it->GetChildrenHint(), 2u);
    }
    if (c.kind == kind_share || WideString(c.path).size() > 3) {
      it->Next();  // the one entry (the drive-letter iterator goes on to the next drive)
      EXPECT_EQ(CodeOf(*it), 0x40002u);
    }
  }
  // A plain folder lists itself as its parent sees it.
  TempFolder folder;
  auto dir = OpenNtDir(folder.path);
  Iterator self(dir->GetSelfIterator());
  ASSERT_NE(self, nullptr) << Narrow(Error::ToString(dir->TakeError()));
  // The expected name is what follows the last backslash of the path.
  EXPECT_EQ(WideString(self->GetName()), folder.path.substr(folder.path.rfind(L'\\') + 1));
  EXPECT_EQ(self->GetType(), static_cast<std::uint32_t>(kind_directory));
  // At the namespace root the entries are the drives.
  winnt_dir root(L"", LogonToken());
  Iterator drives(root.GetIterator());
  ASSERT_NE(drives, nullptr);
  std::set<WideString> letters;
  for (; !drives->HasError(); drives->Next()) letters.insert(drives->GetName());
  EXPECT_TRUE(letters.count(L"C:"));
  // Drive names are matched without regard to case and answered in capitals.
  Iterator c_drive(root.GetIterator(L"c:"));
  ASSERT_NE(c_drive, nullptr);
  EXPECT_EQ(WideString(c_drive->GetName()), L"C:");
  // Only drives can be entries at the root, so a file name is an invalid argument, 0x40007, and
  // not a missing file.
  EXPECT_EQ(root.GetIterator(L"a.txt"), nullptr);
  EXPECT_EQ(CodeOf(root), 0x40007u);
}

}  // namespace
