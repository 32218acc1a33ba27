// The file object over one Windows file handle, its unbuffered form, and the time conversions of the Windows
// file and directory objects.
//
// Like every file object, a win32_file never throws: failures go to its error state, and while one is held
// every operation but Seek and GetAllocationMap does nothing. Large transfers go in bounded chunks, retried
// and shrunk when the system runs short of resources.
//
//   win32_file file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
//   file.Read(buffer, size, read);
//   if (Common::Error error = file.TakeError()) return error;
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/error.h"
#include "common/unique_handle.h"
#include "file/file_object.h"

namespace Common {

// The control requests of a win32_file: a record whose first field is the code (four characters in memory
// order).
inline constexpr std::uint32_t kSectorRequest = 0x43455347;          // "GSEC"
inline constexpr std::uint32_t kDeviceControlRequest = 0x434F4957;   // "WIOC"
inline constexpr std::uint32_t kPriorityHintRequest = 0x49485053;    // "SPHI"
inline constexpr std::uint32_t kAllocationMapRequest = 0x4D434C41;   // "ALCM"
inline constexpr std::uint32_t kFileTimesRequest = 0x4D544653;       // "SFTM"
inline constexpr std::uint32_t kCompressRequest = 0x52504D43;        // "CMPR"
inline constexpr std::uint32_t kSparseRangesRequest = 0x534C4853;    // "SHLS"
inline constexpr std::uint32_t kZeroDataRequest = 0x54414453;        // "SDAT"

inline constexpr std::uint32_t kFileSeekErrorCode = 0x40005;
inline constexpr std::uint32_t kFileLockErrorCode = 0x40017;

// Maps the current position to a run of volume sectors; sector is -1 inside a sparse hole.
struct SectorRequest {
  std::uint32_t code = kSectorRequest;
  std::int64_t sector = 0;
  std::int64_t sector_count = 0;
  std::uint8_t found = 0;
};

// DeviceIoControl on the handle; the error state is never touched.
struct DeviceControlRequest {
  std::uint32_t code = kDeviceControlRequest;
  std::uint32_t control_code = 0;
  const void* input = nullptr;
  std::uint32_t input_size = 0;
  void* output = nullptr;
  std::uint32_t output_size = 0;
  std::uint32_t returned = 0;
  std::uint32_t windows_error = 0;
};

struct PriorityHintRequest {
  std::uint32_t code = kPriorityHintRequest;
  std::uint32_t hint = 0;
};

// GetAllocationMap through a request; the caller frees map with std::free.
struct AllocationMapRequest {
  std::uint32_t code = kAllocationMapRequest;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t* map = nullptr;
};

// Milliseconds since 1970; 0 passes a zero time.
struct FileTimesRequest {
  std::uint32_t code = kFileTimesRequest;
  std::int64_t last_write = 0;
  std::int64_t creation = 0;
  std::int64_t last_access = 0;
};

struct CompressRequest {
  std::uint32_t code = kCompressRequest;
  std::uint8_t compress = 0;
};

struct FileRange {
  std::uint64_t offset;
  std::uint64_t length;
};

// Makes the file sparse and each range zero data.
struct SparseRangesRequest {
  std::uint32_t code = kSparseRangesRequest;
  std::uint32_t count = 0;
  const FileRange* ranges = nullptr;
};

struct ZeroDataRequest {
  std::uint32_t code = kZeroDataRequest;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Milliseconds since 1970-01-01 UTC as FILETIME units; 0 stays 0.
std::int64_t ToFileTime(std::int64_t milliseconds) noexcept;
// The reverse; 0 and the local DOS epoch (1980-01-01 shifted by the zone's standing bias) give 0.
std::int64_t FromFileTime(std::int64_t file_time) noexcept;

// Turns the file's compression on (default format) or off.
Error SetCompressAttributes(HANDLE file, bool on) noexcept;

}  // namespace Common

class win32_file : public rio_file {
 public:
  using i_file::Read;
  using o_file::Write;

  // Owns the handle: closed at destruction.
  explicit win32_file(HANDLE handle) noexcept : handle_(handle) {}
  ~win32_file() override;

  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override;
  void LockShared(std::uint64_t offset, std::uint64_t length, bool wait) override;
  void Write(const void* buffer, std::uint32_t count, std::uint32_t& written) override;
  void Flush() override;
  // The position is kept.
  void Truncate(std::uint64_t size) override;
  void LockExclusive(std::uint64_t offset, std::uint64_t length, bool wait) override;
  void IOCTL(void* request) override;
  std::int64_t Seek(std::int64_t position) override { return Seek(position, FILE_BEGIN); }
  std::int64_t SeekRel(std::int64_t distance) override { return Seek(distance, FILE_CURRENT); }
  std::int64_t SeekEnd(std::int64_t distance) override { return Seek(distance, FILE_END); }
  void Unlock(std::uint64_t offset, std::uint64_t length) override;

  // method: FILE_BEGIN, FILE_CURRENT or FILE_END. The new position, 0 after a failure.
  std::int64_t Seek(std::int64_t distance, DWORD method);
  // The allocated ranges within [offset, offset + length): a range count, then (offset, length) pairs; the
  // caller frees it with std::free. Null after a failure.
  std::uint64_t* GetAllocationMap(std::uint64_t offset, std::uint64_t length);
  HANDLE Handle() const noexcept { return handle_.get(); }

 protected:
  void Lock(std::uint64_t offset, std::uint64_t length, DWORD flags);
  void MapToSectors(Common::SectorRequest& request);
  void SetZeroData(const Common::FileRange* ranges, std::uint32_t count);

  Common::KernelHandle handle_;
};

// A file opened without system buffering: writes whole sectors only, a shorter tail left to the caller.
class win32_nocache_file : public win32_file {
 public:
  using o_file::Write;

  win32_nocache_file(HANDLE handle, std::uint32_t sector_size) noexcept
      : win32_file(handle), sector_size_(sector_size) {}

  void Write(const void* buffer, std::uint32_t count, std::uint32_t& written) override;
  // Lowered, and kept, when the system rejects a chunk for lack of resources.
  std::uint32_t ChunkLimit() const noexcept { return chunk_limit_; }

 private:
  std::uint32_t sector_size_;
  std::uint32_t chunk_limit_ = 0xFFFFFFFF;
};
