// A volume's change journal (USN journal) and the look-up of a file record by its reference number.
//
// Both are opened from a volume mount point such as "C:\". Unlike the file objects they throw Common::Error
// from their constructors and readers; CreateReader and GetFileRecordInfo return theirs. A reader borrows the
// journal's volume handle, so the journal must outlive it. A reader moves forward only: null from Next means
// no more records now, and a later Next asks the volume again from where it stopped, following the journal as
// it grows.
//
//   UsnJournalImpl journal(L"C:\\");
//   std::unique_ptr<UsnJournalReader> reader;
//   if (Common::Error error = journal.CreateReader(0, reader)) return error;
//   while (const USN_RECORD* record = reader->Next()) ...
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/unique_handle.h"

inline constexpr std::uint32_t kUsnEntryNotFoundErrorCode = 0x4002A;
inline constexpr std::uint32_t kUsnDataNotAvailableErrorCode = 0x4002B;

// The open volume of a mount point: its volume GUID path opened for reading, closed with the object. Throws
// 0x40007 named after GetVolumeNameForVolumeMountPointW or CreateFileW.
class UsnFile {
 public:
  explicit UsnFile(const wchar_t* mount_point);
  UsnFile(const UsnFile&) = delete;
  UsnFile& operator=(const UsnFile&) = delete;
  ~UsnFile();

 protected:
  Common::KernelHandle volume_;
};

class UsnJournalReader {
 public:
  virtual ~UsnJournalReader() = default;
  // The next record (version 2 layout, as the volume gave it; valid until the next call), null at the end of
  // the journal as it stands. Throws 0x40001 when the volume cannot be read and 0x4002A when the journal no
  // longer holds the reader's position.
  virtual const USN_RECORD* Next() = 0;
};

class UsnJournal {
 public:
  virtual ~UsnJournal() = default;
  virtual const USN_JOURNAL_DATA& GetJournalData() const = 0;
  // A reader from start (0: the earliest record kept) replaces, and destroys, the one reader held; on failure
  // (0x4002B below the earliest record) reader stays as it was and the error is returned.
  virtual Common::Error CreateReader(USN start, std::unique_ptr<UsnJournalReader>& reader) = 0;
};

// The journal's state read once, when the object is made: 0x40001 named
// "DeviceIoControl(FSCTL_QUERY_USN_JOURNAL)" when the volume has no active journal.
class UsnJournalImpl final : private UsnFile, public UsnJournal {
 public:
  explicit UsnJournalImpl(const wchar_t* mount_point);
  const USN_JOURNAL_DATA& GetJournalData() const override { return data_; }
  Common::Error CreateReader(USN start, std::unique_ptr<UsnJournalReader>& reader) override;

 private:
  USN_JOURNAL_DATA data_{};
};

class UsnJournalReaderImpl final : public UsnJournalReader {
 public:
  // Throws 0x4002B for a start below the earliest record the journal keeps.
  UsnJournalReaderImpl(HANDLE volume, const USN_JOURNAL_DATA& journal, USN start);
  const USN_RECORD* Next() override;

 private:
  void DoRead();

  HANDLE volume_;
  READ_USN_JOURNAL_DATA read_data_{};
  std::uint32_t unread_ = 0;
  const std::uint8_t* current_ = nullptr;
  // The USN to continue from, then the records.
  alignas(8) std::uint8_t buffer_[8 + 32768];
};

// The parent's reference number and the name of a file record.
struct FileRecordInfo {
  DWORDLONG ParentFileReferenceNumber = 0;
  std::wstring FileName;
};

class FileRecordInfoReader {
 public:
  // 0x40001 when the volume cannot be read, 0x4002A when no record has that number (a deleted file).
  virtual Common::Error GetFileRecordInfo(DWORDLONG file_reference_number, FileRecordInfo& result) = 0;
  virtual ~FileRecordInfoReader() = default;
};

class FileRecordInfoReaderImpl final : private UsnFile, public FileRecordInfoReader {
 public:
  explicit FileRecordInfoReaderImpl(const wchar_t* mount_point) : UsnFile(mount_point) {}
  Common::Error GetFileRecordInfo(DWORDLONG file_reference_number, FileRecordInfo& result) override;
};
