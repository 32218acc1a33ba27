#include "file/windows/win32_file.h"

#include <winioctl.h>

#include <algorithm>
#include <cstdlib>

#include "common/messages.h"
#include "file/detail/file_api.h"
#include "file/dir.h"

using Common::detail::g_file_calls;

namespace Common {
namespace {

constexpr std::uint32_t kLargestChunk = 0x80000000;
constexpr std::uint32_t kSmallestReadChunk = 4096;
constexpr std::int64_t kUnixEpochFileTime = 116444736000000000;
constexpr std::int64_t kDosEpochFileTime = 119600064000000000;
constexpr std::int64_t kFileTimeUnitsPerMillisecond = 10000;

Error FileError(const ErrorLocation& location, const char* function, std::uint32_t code, std::uint32_t message) {
  return MakeWindowsFileError(location, function, code, GetMessageText(message));
}

Error ReadError(const ErrorLocation& location) {
  return FileError(location, "ReadFile", kFileReadErrorCode, Msg::FileReadFailed);
}

Error WriteError(const ErrorLocation& location, const char* function) {
  return FileError(location, function, kWriteFileErrorCode, Msg::FileWriteFailed);
}

// Errors after which a write counts as one that returned its count, so that the chunk shrinks.
bool IsToleratedWriteError(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT || error == ERROR_HANDLE_DISK_FULL ||
         error == ERROR_INVALID_PARAMETER || error == ERROR_DISK_FULL;
}

// The NT call's failure as the thread's Windows error, for the Windows-error constructor.
void SetStatusAsLastError(LONG status) {
  SetLastError(g_file_calls.nt_status_to_dos_error(status));
}

std::int64_t LocalDosEpoch() {
  TIME_ZONE_INFORMATION zone;
  LONG bias = 0;
  switch (GetTimeZoneInformation(&zone)) {
    case TIME_ZONE_ID_UNKNOWN:
      bias = zone.Bias;
      break;
    case TIME_ZONE_ID_STANDARD:
      bias = zone.Bias + zone.StandardBias;
      break;
    case TIME_ZONE_ID_DAYLIGHT:
      bias = zone.Bias + zone.DaylightBias;
      break;
    default:
      break;
  }
  return kDosEpochFileTime + std::int64_t{bias} * 60000 * kFileTimeUnitsPerMillisecond;
}

FILETIME AsFileTime(std::int64_t milliseconds) {
  const auto value = static_cast<std::uint64_t>(ToFileTime(milliseconds));
  return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

// The NT records GSEC reads.
struct BasicInformation {
  LARGE_INTEGER times[4];
  ULONG attributes;
  ULONG reserved;
};
static_assert(sizeof(BasicInformation) == 40);

struct SizeInformation {
  LARGE_INTEGER total_units;
  LARGE_INTEGER available_units;
  ULONG sectors_per_unit;
  ULONG bytes_per_sector;
};
static_assert(sizeof(SizeInformation) == 24);

// Room for one extent.
struct RetrievalPointers {
  DWORD extent_count;
  LARGE_INTEGER starting_vcn;
  LARGE_INTEGER next_vcn;
  LARGE_INTEGER lcn;
};
static_assert(sizeof(RetrievalPointers) == 32);

constexpr ULONG kFileBasicInformation = 4;
constexpr ULONG kFileFsSizeInformation = 3;
constexpr ULONG kFileIoPriorityHintInformation = 43;
constexpr ULONG kCompressedOrEncrypted = FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED;

}  // namespace

std::int64_t ToFileTime(std::int64_t milliseconds) noexcept {
  return milliseconds == 0 ? 0 : milliseconds * kFileTimeUnitsPerMillisecond + kUnixEpochFileTime;
}

std::int64_t FromFileTime(std::int64_t file_time) noexcept {
  static const std::int64_t local_dos_epoch = LocalDosEpoch();
  if (file_time == 0 || file_time == local_dos_epoch) return 0;
  return file_time / kFileTimeUnitsPerMillisecond - kUnixEpochFileTime / kFileTimeUnitsPerMillisecond;
}

Error SetCompressAttributes(HANDLE file, bool on) noexcept {
  USHORT state = on ? COMPRESSION_FORMAT_DEFAULT : COMPRESSION_FORMAT_NONE;
  DWORD returned = 0;
  if (g_file_calls.device_io_control(file, FSCTL_SET_COMPRESSION, &state, sizeof state, nullptr, 0, &returned,
                                     nullptr)) {
    return {};
  }
  return FileError(COMMON_ERROR_SITE, "FSCTL_SET_COMPRESSION", kNotSupportedErrorCode, Msg::NotSupported);
}

}  // namespace Common

using Common::kWriteFileErrorCode;

win32_file::~win32_file() = default;

void win32_file::Read(void* buffer, std::uint32_t count, std::uint32_t& read) {
  read = 0;
  if (HasError()) return;
  std::uint32_t chunk = std::min(count, Common::kLargestChunk);
  auto* at = static_cast<std::uint8_t*>(buffer);
  std::uint32_t remaining = count;
  while (remaining > 0) {
    const DWORD asked = std::min(chunk, remaining);
    DWORD done = 0;
    BOOL ok = g_file_calls.read_file(handle_.get(), at, asked, &done, nullptr);
    if (!ok && GetLastError() == ERROR_LOCK_VIOLATION) {
      done = 0;
      ok = g_file_calls.read_file(handle_.get(), at, asked, &done, nullptr);
    }
    if (ok) {
      read += done;
      if (done < asked) return;
      at += done;
      remaining -= done;
    } else if (GetLastError() == ERROR_NO_SYSTEM_RESOURCES && chunk > Common::kSmallestReadChunk) {
      chunk = std::max(chunk - chunk / 2, Common::kSmallestReadChunk);
    } else {
      AssignError(Common::ReadError(COMMON_ERROR_SITE));
      return;
    }
  }
}

void win32_file::Write(const void* buffer, std::uint32_t count, std::uint32_t& written) {
  written = 0;
  if (HasError()) return;
  std::uint32_t chunk = std::min(count, Common::kLargestChunk);
  const auto* at = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t remaining = count;
  while (remaining > 0) {
    DWORD done = 0;
    if (!g_file_calls.write_file(handle_.get(), at, chunk, &done, nullptr) &&
        !Common::IsToleratedWriteError(GetLastError())) {
      AssignError(Common::WriteError(COMMON_ERROR_SITE, "WriteFile"));
      return;
    }
    if (done == 0) {
      if (chunk < 2) return;
      chunk -= chunk / 2;
      continue;
    }
    written += done;
    remaining -= done;
    if (remaining == 0 || done < chunk) return;
    at += done;
    if (remaining <= chunk) chunk = chunk == Common::kLargestChunk ? remaining : remaining - remaining / 2;
  }
}

void win32_nocache_file::Write(const void* buffer, std::uint32_t count, std::uint32_t& written) {
  written = 0;
  if (HasError()) return;
  const std::uint64_t sector = sector_size_;
  // Halfway between the chunk and one sector.
  const auto shrink = [sector](std::uint64_t chunk) { return static_cast<std::uint32_t>((chunk + sector) / 2); };
  std::uint32_t chunk = std::min<std::uint64_t>(count, chunk_limit_);
  const auto* at = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t remaining = count;
  bool working_set_raised = false;
  for (;;) {
    chunk -= static_cast<std::uint32_t>(chunk % sector);
    DWORD done = 0;
    if (chunk == 0) return;
    if (!g_file_calls.write_file(handle_.get(), at, chunk, &done, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_WORKING_SET_QUOTA && done == 0 && !working_set_raised) {
        working_set_raised = true;
        SIZE_T minimum = 0, maximum = 0;
        const HANDLE process = GetCurrentProcess();
        if (g_file_calls.get_process_working_set_size(process, &minimum, &maximum) &&
            g_file_calls.set_process_working_set_size(process, minimum + chunk, maximum + chunk)) {
          continue;
        }
        SetLastError(error);
      }
      const bool short_of_resources =
          error == ERROR_WORKING_SET_QUOTA || error == ERROR_IO_DEVICE || error == ERROR_NO_SYSTEM_RESOURCES;
      if (short_of_resources && done == 0 && chunk > sector) {
        chunk = chunk_limit_ = shrink(chunk);
        continue;
      }
      if (short_of_resources || !Common::IsToleratedWriteError(error)) {
        AssignError(Common::WriteError(COMMON_ERROR_SITE, "WriteFileNoCache"));
        return;
      }
    }
    if (done == 0) {
      if (chunk <= sector) return;
      chunk = shrink(chunk);
      continue;
    }
    written += done;
    remaining -= done;
    if (remaining < sector || done < chunk) return;
    at += done;
    if (chunk >= remaining) chunk = shrink(remaining);
  }
}

void win32_file::Flush() {
  if (HasError()) return;
  if (!FlushFileBuffers(handle_.get()))
    AssignError(Common::WriteError(COMMON_ERROR_SITE, "FlushFileBuffers"));
}

std::int64_t win32_file::Seek(std::int64_t distance, DWORD method) {
  LONG high = static_cast<LONG>(distance >> 32);
  SetLastError(0);
  const DWORD low = SetFilePointer(handle_.get(), static_cast<LONG>(distance), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0) {
    AssignError(Common::FileError(COMMON_ERROR_SITE, "SetFilePointer", Common::kFileSeekErrorCode,
                                  Common::Msg::FileSeekFailed));
    return 0;
  }
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low);
}

void win32_file::Truncate(std::uint64_t size) {
  if (HasError()) return;
  const std::int64_t position = Seek(0, FILE_CURRENT);
  if (HasError()) return;
  Seek(static_cast<std::int64_t>(size), FILE_BEGIN);
  if (HasError()) return;
  if (!SetEndOfFile(handle_.get())) AssignError(Common::WriteError(COMMON_ERROR_SITE, "SetEndOfFile"));
  Common::Error error = TakeError();
  Seek(position, FILE_BEGIN);
  if (error) AssignError(std::move(error));
}

void win32_file::Lock(std::uint64_t offset, std::uint64_t length, DWORD flags) {
  if (HasError()) return;
  OVERLAPPED overlapped = Common::At(offset);
  if (!LockFileEx(handle_.get(), flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                  &overlapped)) {
    AssignError(Common::FileError(COMMON_ERROR_SITE, "LockFileEx", Common::kFileLockErrorCode,
                                  Common::Msg::FileLockFailed));
  }
}

void win32_file::LockShared(std::uint64_t offset, std::uint64_t length, bool wait) {
  Lock(offset, length, wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
}

void win32_file::LockExclusive(std::uint64_t offset, std::uint64_t length, bool wait) {
  Lock(offset, length, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY));
}

void win32_file::Unlock(std::uint64_t offset, std::uint64_t length) {
  if (HasError()) return;
  OVERLAPPED overlapped = Common::At(offset);
  if (!UnlockFileEx(handle_.get(), 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                    &overlapped)) {
    AssignError(Common::FileError(COMMON_ERROR_SITE, "UnlockFileEx", Common::kFileLockErrorCode,
                                  Common::Msg::FileLockFailed));
  }
}

std::uint64_t* win32_file::GetAllocationMap(std::uint64_t offset, std::uint64_t length) {
  FILE_ALLOCATED_RANGE_BUFFER range{};
  range.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
  range.Length.QuadPart = static_cast<LONGLONG>(length);
  std::uint64_t* block = nullptr;
  DWORD returned = 0;
  for (std::size_t ranges = 1;; ranges *= 2) {
    std::free(block);
    block = static_cast<std::uint64_t*>(std::malloc(16 * ranges + 8));
    if (block == nullptr) {
      AssignError(Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode,
                                               Common::GetMessageText(Common::Msg::FileNoMemory)));
      return nullptr;
    }
    returned = 0;
    if (g_file_calls.device_io_control(handle_.get(), FSCTL_QUERY_ALLOCATED_RANGES, &range, sizeof range,
                                       block + 1, static_cast<DWORD>(16 * ranges), &returned, nullptr)) {
      break;
    }
    if (GetLastError() != ERROR_MORE_DATA) {
      std::free(block);
      AssignError(Common::FileError(COMMON_ERROR_SITE, "FSCTL_QUERY_ALLOCATED_RANGES",
                                    Common::kNotSupportedErrorCode, Common::Msg::NotSupported));
      return nullptr;
    }
  }
  if (returned % 16 != 0) {
    std::free(block);
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
    return nullptr;
  }
  block[0] = returned / 16;
  return block;
}

void win32_file::MapToSectors(Common::SectorRequest& request) {
  using namespace Common;
  detail::NtIoStatus io{};
  BasicInformation basic{};
  LONG status =
      g_file_calls.nt_query_information_file(handle_.get(), &io, &basic, sizeof basic, kFileBasicInformation);
  if (status < 0) {
    SetStatusAsLastError(status);
    AssignError(FileError(COMMON_ERROR_SITE, "NtQueryInformationFile", kNotSupportedErrorCode, Msg::NotSupported));
    return;
  }
  if ((basic.attributes & kCompressedOrEncrypted) != 0) {
    AssignError(MakeNotSupportedError(COMMON_ERROR_SITE));
    return;
  }
  SizeInformation volume{};
  status = g_file_calls.nt_query_volume_information_file(handle_.get(), &io, &volume, sizeof volume,
                                                         kFileFsSizeInformation);
  if (status < 0) {
    SetStatusAsLastError(status);
    AssignError(
        FileError(COMMON_ERROR_SITE, "NtQueryVolumeInformationFile", kNotSupportedErrorCode, Msg::NotSupported));
    return;
  }
  const std::int64_t position = Seek(0, FILE_CURRENT);
  if (HasError()) return;
  const std::int64_t bytes_per_sector = volume.bytes_per_sector;
  const std::int64_t sectors_per_unit = volume.sectors_per_unit;
  const auto end_of_file = [this] {
    AssignError(MakeErrorWithMessage(COMMON_ERROR_SITE, kEndOfFileErrorCode, GetMessageText(Msg::EndOfFile)));
  };
  if (position < 0 || bytes_per_sector == 0 || sectors_per_unit == 0 || position % bytes_per_sector != 0) {
    end_of_file();
    return;
  }
  const std::int64_t sector = position / bytes_per_sector;
  const std::int64_t vcn = sector / sectors_per_unit;
  STARTING_VCN_INPUT_BUFFER start{};
  start.StartingVcn.QuadPart = vcn;
  RetrievalPointers pointers{};
  DWORD returned = 0;
  if (!g_file_calls.device_io_control(handle_.get(), FSCTL_GET_RETRIEVAL_POINTERS, &start, sizeof start,
                                      &pointers, sizeof pointers, &returned, nullptr) &&
      GetLastError() != ERROR_MORE_DATA) {
    AssignError(FileError(COMMON_ERROR_SITE, "FSCTL_GET_RETRIEVAL_POINTERS", kEndOfFileErrorCode, Msg::EndOfFile));
    return;
  }
  if (returned < sizeof pointers || pointers.extent_count == 0 || pointers.starting_vcn.QuadPart > vcn ||
      vcn >= pointers.next_vcn.QuadPart) {
    end_of_file();
    return;
  }
  const std::int64_t within = sector % sectors_per_unit;
  request.sector = pointers.lcn.QuadPart == -1
                       ? -1
                       : (pointers.lcn.QuadPart + vcn - pointers.starting_vcn.QuadPart) * sectors_per_unit + within;
  request.sector_count = (pointers.next_vcn.QuadPart - vcn) * sectors_per_unit - within;
  request.found = 1;
}

void win32_file::SetZeroData(const Common::FileRange* ranges, std::uint32_t count) {
  DWORD returned = 0;
  if (!g_file_calls.device_io_control(handle_.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                                      nullptr)) {
    AssignError(Common::WriteError(COMMON_ERROR_SITE, "FSCTL_SET_SPARSE"));
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    FILE_ZERO_DATA_INFORMATION zero{};
    zero.FileOffset.QuadPart = static_cast<LONGLONG>(ranges[i].offset);
    zero.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(ranges[i].offset + ranges[i].length);
    if (!g_file_calls.device_io_control(handle_.get(), FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0,
                                        &returned, nullptr)) {
      AssignError(Common::WriteError(COMMON_ERROR_SITE, "FSCTL_SET_ZERO_DATA"));
      return;
    }
  }
}

void win32_file::IOCTL(void* request) {
  using namespace Common;
  const std::uint32_t code = *static_cast<const std::uint32_t*>(request);
  if (code == kDeviceControlRequest) {
    auto& control = *static_cast<DeviceControlRequest*>(request);
    DWORD returned = 0;
    if (g_file_calls.device_io_control(handle_.get(), control.control_code, const_cast<void*>(control.input),
                                       control.input_size, control.output, control.output_size, &returned,
                                       nullptr)) {
      control.returned = returned;
      control.windows_error = 0;
    } else {
      control.returned = 0;
      control.windows_error = GetLastError();
    }
    return;
  }
  if (code == kAllocationMapRequest) {
    auto& map = *static_cast<AllocationMapRequest*>(request);
    map.map = GetAllocationMap(map.offset, map.length);
    return;
  }
  const bool known = code == kSectorRequest || code == kPriorityHintRequest || code == kFileTimesRequest ||
                     code == kCompressRequest || code == kSparseRangesRequest || code == kZeroDataRequest;
  if (!known) {
    file_object::IOCTL(request);
    return;
  }
  if (HasError()) return;
  switch (code) {
    case kSectorRequest:
      MapToSectors(*static_cast<SectorRequest*>(request));
      break;
    case kPriorityHintRequest: {
      ULONG hint = static_cast<PriorityHintRequest*>(request)->hint;
      detail::NtIoStatus io{};
      const LONG status = g_file_calls.nt_set_information_file(handle_.get(), &io, &hint, sizeof hint,
                                                               kFileIoPriorityHintInformation);
      if (status < 0) {
        Error error = MakeErrorWithMessage(COMMON_ERROR_SITE, kWriteFileErrorCode, GetMessageText(Msg::FileWriteFailed));
        AssignError(std::move(Error::AddNTStatus(error, static_cast<std::uint32_t>(status))));
      }
      break;
    }
    case kFileTimesRequest: {
      const auto& times = *static_cast<FileTimesRequest*>(request);
      const FILETIME last_write = AsFileTime(times.last_write);
      const FILETIME creation = AsFileTime(times.creation);
      const FILETIME last_access = AsFileTime(times.last_access);
      if (!SetFileTime(handle_.get(), &creation, &last_access, &last_write)) {
        AssignError(WriteError(COMMON_ERROR_SITE, "SetFileTime"));
      }
      break;
    }
    case kCompressRequest:
      if (Error error =
              SetCompressAttributes(handle_.get(), static_cast<CompressRequest*>(request)->compress != 0)) {
        AssignError(std::move(error));
      }
      break;
    case kSparseRangesRequest: {
      const auto& sparse = *static_cast<SparseRangesRequest*>(request);
      SetZeroData(sparse.ranges, sparse.count);
      break;
    }
    case kZeroDataRequest: {
      const auto& zero = *static_cast<ZeroDataRequest*>(request);
      const FileRange range{zero.offset, zero.length};
      SetZeroData(&range, 1);
      break;
    }
    default:
      break;
  }
}
