#include "file/windows/usn_journal.h"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "backup_test_support.h"
#include "common/error.h"
#include "file/detail/file_api.h"

namespace {

using backup_test::ApiScope;
using backup_test::Codes;
using backup_test::FunctionField;
using backup_test::TempFolder;
using backup_test::WindowsCause;
using Common::Error;

// A USN_RECORD (version 2) as the volume lays it out, padded to 8 bytes.
std::string UsnRecord(DWORDLONG number, DWORDLONG parent, USN usn, const std::wstring& name) {
  const std::size_t head = offsetof(USN_RECORD, FileName);
  const std::size_t length = (head + name.size() * sizeof(wchar_t) + 7) / 8 * 8;
  std::string bytes(length, '\0');
  USN_RECORD record{};
  record.RecordLength = static_cast<DWORD>(length);
  record.MajorVersion = 2;
  record.FileReferenceNumber = number;
  record.ParentFileReferenceNumber = parent;
  record.Usn = usn;
  record.Reason = USN_REASON_FILE_CREATE;
  record.FileNameLength = static_cast<WORD>(name.size() * sizeof(wchar_t));
  record.FileNameOffset = static_cast<WORD>(head);
  std::memcpy(bytes.data(), &record, head);
  std::memcpy(bytes.data() + head, name.data(), name.size() * sizeof(wchar_t));
  return bytes;
}

// The scripted volume: its journal as a list of records from FirstUsn on, those below lowest gone, answered
// batch records at a time; and its file records by number.
struct Volume {
  std::wstring volume_path;  // answered with a trailing separator
  std::wstring mount_point;
  DWORD name_error = 0;
  DWORD query_error = 0;
  DWORD read_error = 0;
  DWORD enum_error = 0;
  USN_JOURNAL_DATA journal{};
  struct Entry {
    USN usn;
    std::string bytes;
  };
  std::vector<Entry> entries;
  USN lowest = 0;
  std::size_t batch = 2;
  std::vector<READ_USN_JOURNAL_DATA> reads;
  std::vector<DWORD> read_output_sizes;
  std::map<DWORDLONG, std::pair<DWORDLONG, std::wstring>> files;
  std::vector<MFT_ENUM_DATA> enums;
  std::vector<DWORD> enum_output_sizes;

  void Append(DWORDLONG number, const std::wstring& name) {
    const USN usn = journal.NextUsn;
    entries.push_back({usn, UsnRecord(number, 5, usn, name)});
    journal.NextUsn += static_cast<USN>(entries.back().bytes.size());
  }
} volume;

BOOL WINAPI ScriptedVolumeName(LPCWSTR mount_point, LPWSTR name, DWORD size) {
  volume.mount_point = mount_point;
  if (volume.name_error != 0) {
    SetLastError(volume.name_error);
    return FALSE;
  }
  const std::wstring answer = volume.volume_path + L"\\";
  if (answer.size() + 1 > size) return FALSE;
  std::memcpy(name, answer.c_str(), (answer.size() + 1) * sizeof(wchar_t));
  return TRUE;
}

BOOL Fail(DWORD windows_error) {
  SetLastError(windows_error);
  return FALSE;
}

BOOL ReadJournal(const READ_USN_JOURNAL_DATA& input, std::uint8_t* output, DWORD size, LPDWORD returned) {
  volume.reads.push_back(input);
  volume.read_output_sizes.push_back(size);
  if (volume.read_error != 0) return Fail(volume.read_error);
  auto at = std::find_if(volume.entries.begin(), volume.entries.end(), [&](const Volume::Entry& entry) {
    return entry.usn >= input.StartUsn && entry.usn >= volume.lowest;
  });
  std::string records;
  for (std::size_t taken = 0; at != volume.entries.end() && taken < volume.batch; ++at, ++taken) {
    records += at->bytes;
  }
  const USN next = at != volume.entries.end() ? at->usn : volume.journal.NextUsn;
  std::memcpy(output, &next, 8);
  std::memcpy(output + 8, records.data(), records.size());
  *returned = static_cast<DWORD>(8 + records.size());
  return TRUE;
}

BOOL EnumFiles(const MFT_ENUM_DATA& input, std::uint8_t* output, DWORD size, LPDWORD returned) {
  volume.enums.push_back(input);
  volume.enum_output_sizes.push_back(size);
  if (volume.enum_error != 0) return Fail(volume.enum_error);
  auto found = volume.files.lower_bound(input.StartFileReferenceNumber);
  if (found == volume.files.end()) return Fail(ERROR_HANDLE_EOF);
  const std::string record = UsnRecord(found->first, found->second.first, 0, found->second.second);
  const DWORDLONG next = found->first + 1;
  std::memcpy(output, &next, 8);
  std::memcpy(output + 8, record.data(), record.size());
  *returned = static_cast<DWORD>(8 + record.size());
  return TRUE;
}

BOOL WINAPI ScriptedControl(HANDLE device, DWORD code, LPVOID input, DWORD, LPVOID output, DWORD output_size,
                            LPDWORD returned, LPOVERLAPPED) {
  if (device == nullptr || device == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  switch (code) {
    case FSCTL_QUERY_USN_JOURNAL:
      if (volume.query_error != 0) return Fail(volume.query_error);
      std::memcpy(output, &volume.journal, sizeof volume.journal);
      *returned = sizeof volume.journal;
      return TRUE;
    case FSCTL_READ_USN_JOURNAL:
      return ReadJournal(*static_cast<READ_USN_JOURNAL_DATA*>(input), static_cast<std::uint8_t*>(output),
                         output_size, returned);
    case FSCTL_ENUM_USN_DATA:
      return EnumFiles(*static_cast<MFT_ENUM_DATA*>(input), static_cast<std::uint8_t*>(output), output_size,
                       returned);
  }
  return Fail(ERROR_INVALID_FUNCTION);
}

constexpr USN kFirstUsn = 0x1000;
constexpr DWORDLONG kJournalId = 0x1D9F00AA12345678;

// The volume is a real file the fake mount point names.
struct ScriptedVolume : ApiScope {
  TempFolder folder{L"usn_journal_test_"};
  ScriptedVolume() {
    volume = Volume{};
    volume.volume_path = folder.File(L"volume", "");
    volume.journal.UsnJournalID = kJournalId;
    volume.journal.FirstUsn = volume.journal.LowestValidUsn = volume.journal.NextUsn = kFirstUsn;
    volume.journal.MaxUsn = 0x7FFFFFFFFFFF0000;
    Common::detail::g_file_calls.get_volume_name_for_volume_mount_point = ScriptedVolumeName;
    Common::detail::g_file_calls.device_io_control = ScriptedControl;
  }
};

std::vector<std::wstring> NamesUntilTheEnd(UsnJournalReader& reader) {
  std::vector<std::wstring> names;
  while (const USN_RECORD* record = reader.Next()) {
    names.emplace_back(reinterpret_cast<const wchar_t*>(reinterpret_cast<const std::uint8_t*>(record) +
                                                        record->FileNameOffset),
                       record->FileNameLength / sizeof(wchar_t));
  }
  return names;
}

TEST(UsnJournal, ReadsAFreshJournalToItsEndAndFollowsItsGrowth) {
  ScriptedVolume fake;
  for (const wchar_t* name : {L"a.txt", L"bb.txt", L"ccc.txt"}) volume.Append(40, name);
  UsnJournalImpl journal(L"C:\\");
  EXPECT_EQ(volume.mount_point, L"C:\\");
  EXPECT_EQ(journal.GetJournalData().UsnJournalID, kJournalId);
  EXPECT_EQ(journal.GetJournalData().NextUsn, volume.journal.NextUsn);

  std::unique_ptr<UsnJournalReader> reader;
  ASSERT_EQ(Codes(journal.CreateReader(0, reader)), std::vector<std::uint32_t>{});
  ASSERT_TRUE(reader);
  EXPECT_EQ(NamesUntilTheEnd(*reader), (std::vector<std::wstring>{L"a.txt", L"bb.txt", L"ccc.txt"}));
  EXPECT_EQ(reader->Next(), nullptr) << "still at the end";

  volume.Append(41, L"later.txt");
  volume.Append(42, L"last.txt");
  volume.Append(43, L"after.txt");
  EXPECT_EQ(NamesUntilTheEnd(*reader), (std::vector<std::wstring>{L"later.txt", L"last.txt", L"after.txt"}));

  // Batches of two: reads from the start, the third record, the end, the end again, then the new ones.
  std::vector<USN> starts;
  for (const READ_USN_JOURNAL_DATA& read : volume.reads) {
    starts.push_back(read.StartUsn);
    EXPECT_EQ(read.ReasonMask, 0xFFFFFFFFu);
    EXPECT_EQ(read.ReturnOnlyOnClose, 0u);
    EXPECT_EQ(read.Timeout, 0u);
    EXPECT_EQ(read.BytesToWaitFor, 0u);
    EXPECT_EQ(read.UsnJournalID, kJournalId);
  }
  const USN end = volume.entries[3].usn;
  EXPECT_EQ(starts, (std::vector<USN>{kFirstUsn, volume.entries[2].usn, end, end, end, volume.entries[5].usn,
                                      volume.journal.NextUsn}));
  for (const DWORD size : volume.read_output_sizes) EXPECT_EQ(size, 32776u);
}

TEST(UsnJournal, AStartBelowTheEarliestRecordKeepsTheReaderItHad) {
  ScriptedVolume fake;
  volume.journal.FirstUsn = 0x800;  // the earliest kept is the larger of the two
  for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt"}) volume.Append(40, name);
  UsnJournalImpl journal(L"D:\\");
  std::unique_ptr<UsnJournalReader> reader;
  ASSERT_EQ(Codes(journal.CreateReader(volume.entries[1].usn, reader)), std::vector<std::uint32_t>{});
  const UsnJournalReader* kept = reader.get();
  for (const USN start : {USN{0x800}, kFirstUsn - 8}) {
    const Error error = journal.CreateReader(start, reader);
    EXPECT_EQ(Codes(error), std::vector<std::uint32_t>{kUsnDataNotAvailableErrorCode});
    EXPECT_EQ(Error::ToString(error), L"The USN journal does not have the requested data.");
    EXPECT_EQ(reader.get(), kept);
  }
  EXPECT_EQ(NamesUntilTheEnd(*reader), (std::vector<std::wstring>{L"b.txt", L"c.txt"}));
  ASSERT_EQ(Codes(journal.CreateReader(0, reader)), std::vector<std::uint32_t>{});
  EXPECT_EQ(NamesUntilTheEnd(*reader).size(), 3u);
  EXPECT_EQ(volume.reads.back().StartUsn, volume.journal.NextUsn);
}

TEST(UsnJournal, AJournalThatMovedPastTheReaderFails) {
  struct Case {
    const char* name;
    std::size_t dropped;  // records gone from the start of the journal
  } const cases[] = {
      {"wrapped past the reader", 3},  // the next batch starts after the reader's record
      {"emptied past the reader", 5},  // nothing comes back, from further on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedVolume fake;
    for (int i = 0; i < 5; ++i) volume.Append(40 + i, L"f" + std::to_wstring(i));
    UsnJournalImpl journal(L"C:\\");
    std::unique_ptr<UsnJournalReader> reader;
    ASSERT_EQ(Codes(journal.CreateReader(0, reader)), std::vector<std::uint32_t>{});
    ASSERT_NE(reader->Next(), nullptr);
    ASSERT_NE(reader->Next(), nullptr);
    volume.lowest =
        c.dropped < volume.entries.size() ? volume.entries[c.dropped].usn : volume.journal.NextUsn;
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        reader->Next();
        ADD_FAILURE() << "no error";
      } catch (const Error& error) {
        EXPECT_EQ(Codes(error), std::vector<std::uint32_t>{kUsnEntryNotFoundErrorCode});
        EXPECT_EQ(Error::ToString(error), L"The requested USN journal entry is not found.");
      }
    }
    EXPECT_EQ(volume.reads.back().StartUsn, volume.entries[2].usn) << "the reader stays where it was";
  }
}

TEST(UsnJournal, FailuresThrowNamedErrors) {
  struct Case {
    const char* name;
    DWORD name_error, query_error, read_error;
    bool missing_volume;
    std::uint32_t code;
    const char* function;
    DWORD windows_error;
  } const cases[] = {
      {"no volume name", ERROR_MORE_DATA, 0, 0, false, 0x40007, "GetVolumeNameForVolumeMountPointW",
       ERROR_MORE_DATA},
      {"no volume", 0, 0, 0, true, 0x40011, "CreateFileW", ERROR_FILE_NOT_FOUND},
      {"no active journal", 0, ERROR_JOURNAL_NOT_ACTIVE, 0, false, 0x40001,
       "DeviceIoControl(FSCTL_QUERY_USN_JOURNAL)", ERROR_JOURNAL_NOT_ACTIVE},
      {"a read fails", 0, 0, ERROR_JOURNAL_DELETE_IN_PROGRESS, false, 0x40001,
       "DeviceIoControl(FSCTL_READ_USN_JOURNAL)", ERROR_JOURNAL_DELETE_IN_PROGRESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedVolume fake;
    volume.Append(40, L"a.txt");
    volume.name_error = c.name_error;
    volume.query_error = c.query_error;
    volume.read_error = c.read_error;
    if (c.missing_volume) volume.volume_path = fake.folder.Path(L"missing");
    Error error;
    try {
      UsnJournalImpl journal(L"C:\\");
      std::unique_ptr<UsnJournalReader> reader;
      ASSERT_EQ(Codes(journal.CreateReader(0, reader)), std::vector<std::uint32_t>{});
      reader->Next();
    } catch (const Error& thrown) {
      error = thrown;
    }
    EXPECT_EQ(Codes(error), (std::vector<std::uint32_t>{c.code, Common::kSystemErrorCode}));
    EXPECT_EQ(FunctionField(error), c.function);
    EXPECT_EQ(WindowsCause(error), 0x80070000u | c.windows_error);
  }
  ScriptedVolume fake;
  volume.name_error = ERROR_MORE_DATA;
  EXPECT_THROW(FileRecordInfoReaderImpl reader(L"C:\\"), Error);
}

TEST(FileRecordInfoReader, ParentAndNameByNumber) {
  ScriptedVolume fake;
  volume.files[0x10000000000021] = {0x5000000000005, L"report.docx"};
  volume.files[0x10000000000030] = {0x5000000000005, L"next.txt"};
  FileRecordInfoReaderImpl reader(L"C:\\");
  FileRecordInfo info;
  ASSERT_EQ(Codes(reader.GetFileRecordInfo(0x10000000000021, info)), std::vector<std::uint32_t>{});
  EXPECT_EQ(info.ParentFileReferenceNumber, 0x5000000000005u);
  EXPECT_EQ(info.FileName, L"report.docx");
  ASSERT_EQ(volume.enums.size(), 1u);
  EXPECT_EQ(volume.enums[0].StartFileReferenceNumber, 0x10000000000021u);
  EXPECT_EQ(volume.enums[0].LowUsn, 0);
  EXPECT_EQ(volume.enums[0].HighUsn, 0x7FFFFFFFFFFFFFFF);
  EXPECT_EQ(volume.enum_output_sizes[0], 4096u);

  // A deleted file's number: the volume answers with the next record.
  FileRecordInfo untouched{7, L"kept"};
  const Error deleted = reader.GetFileRecordInfo(0x10000000000022, untouched);
  EXPECT_EQ(Codes(deleted), std::vector<std::uint32_t>{kUsnEntryNotFoundErrorCode});
  EXPECT_EQ(untouched.FileName, L"kept");

  volume.enum_error = ERROR_ACCESS_DENIED;
  const Error failed = reader.GetFileRecordInfo(0x10000000000021, info);
  EXPECT_EQ(Codes(failed), (std::vector<std::uint32_t>{0x40014, Common::kSystemErrorCode}));
  EXPECT_EQ(FunctionField(failed), "DeviceIoControl(FSCTL_ENUM_USN_DATA)");
  volume.enum_error = ERROR_INVALID_PARAMETER;
  EXPECT_EQ(Codes(reader.GetFileRecordInfo(0x10000000000021, info)),
            (std::vector<std::uint32_t>{0x40001, Common::kSystemErrorCode}));
}

TEST(UsnJournal, RecordsOutsideTheAnswerAreRefused) {
  ScriptedVolume fake;
  volume.Append(40, L"a.txt");
  auto& bytes = volume.entries[0].bytes;
  const DWORD too_long = static_cast<DWORD>(bytes.size() + 8);
  std::memcpy(bytes.data(), &too_long, 4);
  UsnJournalImpl journal(L"C:\\");
  std::unique_ptr<UsnJournalReader> reader;
  ASSERT_EQ(Codes(journal.CreateReader(0, reader)), std::vector<std::uint32_t>{});
  EXPECT_THROW(reader->Next(), Error);
}

}  // namespace
