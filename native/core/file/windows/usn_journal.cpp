// The change journal of a volume and the file-record look-up, over the volume's control requests.
#include "file/windows/usn_journal.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <new>

#include "common/messages.h"
#include "file/detail/file_api.h"
#include "file/detail/message_error.h"
#include "file/file_object.h"

namespace {

using Common::Error;
using Common::detail::g_file_calls;
using Common::detail::MakeMessageError;

constexpr std::uint32_t kReadErrorCode = 0x40001;
constexpr std::uint32_t kOpenErrorCode = 0x40007;
constexpr std::uint32_t kCorruptedErrorCode = 0x4000D;
constexpr DWORD kVolumeNameSize = 260;
constexpr DWORD kEnumOutputSize = 4096;
// The fixed part of a record, before its name.
constexpr std::uint32_t kRecordHeadSize = offsetof(USN_RECORD, FileName);

static_assert(sizeof(USN_JOURNAL_DATA) == 56);
static_assert(sizeof(READ_USN_JOURNAL_DATA) == 40);
static_assert(sizeof(MFT_ENUM_DATA) == 24);

Error ReadError(const Common::ErrorLocation& site, const char* function) {
  return Common::MakeWindowsFileError(site, function, kReadErrorCode,
                                      Common::GetMessageText(Common::Msg::FileReadFailed));
}

Error EntryNotFound(const Common::ErrorLocation& site) {
  return MakeMessageError(site, kUsnEntryNotFoundErrorCode, Common::Msg::UsnEntryNotFound);
}

// Whether a record of the volume's answer lies whole inside the size bytes at it.
bool RecordFits(const USN_RECORD& record, std::size_t size) {
  return record.RecordLength >= kRecordHeadSize && record.RecordLength <= size &&
         std::size_t{record.FileNameOffset} + record.FileNameLength <= record.RecordLength;
}

}  // namespace

// ---- UsnFile

UsnFile::UsnFile(const wchar_t* mount_point) {
  wchar_t volume[kVolumeNameSize] = {};
  if (!g_file_calls.get_volume_name_for_volume_mount_point(mount_point, volume, kVolumeNameSize)) {
    throw Common::MakeWindowsFileError(COMMON_ERROR_SITE, "GetVolumeNameForVolumeMountPointW", mount_point,
                                       kOpenErrorCode, Common::GetMessageText(Common::Msg::FileOpenFailed));
  }
  // The volume itself, not its root folder: no trailing separator.
  const std::size_t length = std::wcslen(volume);
  if (length > 0 && volume[length - 1] == L'\\') volume[length - 1] = 0;
  volume_.reset(CreateFileW(volume, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr));
  if (!volume_) {
    throw Common::MakeWindowsFileError(COMMON_ERROR_SITE, "CreateFileW", volume, kOpenErrorCode,
                                       Common::GetMessageText(Common::Msg::FileOpenFailed));
  }
}

UsnFile::~UsnFile() = default;

// ---- UsnJournalImpl

UsnJournalImpl::UsnJournalImpl(const wchar_t* mount_point) : UsnFile(mount_point) {
  DWORD returned = 0;
  if (!g_file_calls.device_io_control(volume_.get(), FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &data_,
                                      sizeof data_, &returned, nullptr)) {
    throw ReadError(COMMON_ERROR_SITE, "DeviceIoControl(FSCTL_QUERY_USN_JOURNAL)");
  }
}

Common::Error UsnJournalImpl::CreateReader(USN start, std::unique_ptr<UsnJournalReader>& reader) {
  try {
    reader = std::make_unique<UsnJournalReaderImpl>(volume_.get(), data_, start);
    return {};
  } catch (const Error& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory);
  }
}

// ---- UsnJournalReaderImpl

UsnJournalReaderImpl::UsnJournalReaderImpl(HANDLE volume, const USN_JOURNAL_DATA& journal, USN start)
    : volume_(volume) {
  const USN earliest = std::max(journal.FirstUsn, journal.LowestValidUsn);
  if (start == 0) start = earliest;
  if (start < earliest) {
    throw MakeMessageError(COMMON_ERROR_SITE, kUsnDataNotAvailableErrorCode,
                           Common::Msg::UsnDataNotAvailable);
  }
  read_data_.StartUsn = start;
  read_data_.ReasonMask = 0xFFFFFFFF;
  read_data_.ReturnOnlyOnClose = 0;
  read_data_.Timeout = 0;
  read_data_.BytesToWaitFor = 0;
  read_data_.UsnJournalID = journal.UsnJournalID;
}

const USN_RECORD* UsnJournalReaderImpl::Next() {
  if (unread_ == 0) {
    DoRead();
    if (unread_ == 0) return nullptr;
  }
  const auto* record = reinterpret_cast<const USN_RECORD*>(current_);
  current_ += record->RecordLength;
  unread_ -= record->RecordLength;
  return record;
}

void UsnJournalReaderImpl::DoRead() {
  DWORD returned = 0;
  if (!g_file_calls.device_io_control(volume_, FSCTL_READ_USN_JOURNAL, &read_data_, sizeof read_data_,
                                      buffer_, sizeof buffer_, &returned, nullptr)) {
    throw ReadError(COMMON_ERROR_SITE, "DeviceIoControl(FSCTL_READ_USN_JOURNAL)");
  }
  if (returned < sizeof(USN) || returned > sizeof buffer_) {
    throw MakeMessageError(COMMON_ERROR_SITE, kCorruptedErrorCode, Common::Msg::FileCorrupted);
  }
  USN next = 0;
  std::memcpy(&next, buffer_, sizeof next);
  const std::uint32_t records = returned - sizeof(USN);
  const std::uint8_t* first = buffer_ + sizeof(USN);
  if (records == 0) {
    // Nothing more now, unless the journal moved on without the records the reader waits for.
    if (next != read_data_.StartUsn) throw EntryNotFound(COMMON_ERROR_SITE);
    return;
  }
  // Every record must lie inside the answer, so that Next can hand them out as they stand.
  for (std::uint32_t offset = 0; offset < records;) {
    const auto& record = *reinterpret_cast<const USN_RECORD*>(first + offset);
    if (records - offset < kRecordHeadSize || !RecordFits(record, records - offset)) {
      throw MakeMessageError(COMMON_ERROR_SITE, kCorruptedErrorCode, Common::Msg::FileCorrupted);
    }
    offset += record.RecordLength;
  }
  if (reinterpret_cast<const USN_RECORD*>(first)->Usn != read_data_.StartUsn)
    throw EntryNotFound(COMMON_ERROR_SITE);
  read_data_.StartUsn = next;
  current_ = first;
  unread_ = records;
}

// ---- FileRecordInfoReaderImpl

Common::Error FileRecordInfoReaderImpl::GetFileRecordInfo(DWORDLONG file_reference_number,
                                                          FileRecordInfo& result) {
  MFT_ENUM_DATA input{file_reference_number, 0, 0x7FFFFFFFFFFFFFFF};
  alignas(8) std::uint8_t output[kEnumOutputSize];
  DWORD returned = 0;
  if (!g_file_calls.device_io_control(volume_.get(), FSCTL_ENUM_USN_DATA, &input, sizeof input, output,
                                      sizeof output, &returned, nullptr)) {
    return ReadError(COMMON_ERROR_SITE, "DeviceIoControl(FSCTL_ENUM_USN_DATA)");
  }
  const std::size_t size = std::min<std::size_t>(returned, sizeof output);
  if (size < sizeof(USN) + kRecordHeadSize) return EntryNotFound(COMMON_ERROR_SITE);
  const auto& record = *reinterpret_cast<const USN_RECORD*>(output + sizeof(USN));
  if (!RecordFits(record, size - sizeof(USN)) || record.FileReferenceNumber != file_reference_number) {
    return EntryNotFound(COMMON_ERROR_SITE);
  }
  try {
    result.FileName.assign(reinterpret_cast<const wchar_t*>(reinterpret_cast<const std::uint8_t*>(&record) +
                                                            record.FileNameOffset),
                           record.FileNameLength / sizeof(wchar_t));
  } catch (const std::bad_alloc&) {
    return MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory);
  }
  result.ParentFileReferenceNumber = record.ParentFileReferenceNumber;
  return {};
}
