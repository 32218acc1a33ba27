// The file-object family: files, streams, directories and iterators of the native file library.
//
// Every object holds one error state and reports into it instead of throwing: an operation does nothing while
// a failure is held, a failure replaces the state, and the caller takes it with TakeError after a series of
// operations. The interface classes derive virtually, so an object combining several keeps one state.
//
//   std::shared_ptr<Common::MemoryFile> file = Common::CreateMemoryFile();
//   file->Write(data, size);
//   if (Common::Error error = file->TakeError()) throw error;
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"

class file_object {
 public:
  file_object() = default;
  file_object(const file_object&) = delete;
  file_object& operator=(const file_object&) = delete;
  virtual ~file_object();
  // The request's form is each concrete class's own; the base refuses.
  virtual void IOCTL(void* request);

  // The held error; the state becomes success.
  Common::Error TakeError() noexcept;
  // True while a failure (a code other than 0) is held.
  bool HasError() const noexcept { return static_cast<bool>(error_); }
  // Replaces the error state.
  void AssignError(Common::Error error) noexcept { error_ = std::move(error); }

 protected:
  // Records "not supported" (0x4000E) unless a failure is held.
  void NotSupported(const Common::ErrorLocation& location) noexcept;

 private:
  Common::Error error_;
};

class sized_file : public virtual file_object {
 public:
  virtual void Rewind() = 0;
  virtual std::uint64_t Size() = 0;
};

class raccess_file : public virtual sized_file {
 public:
  // Each gives the new position.
  virtual std::int64_t Seek(std::int64_t position) = 0;
  virtual std::int64_t SeekRel(std::int64_t distance) = 0;
  virtual std::int64_t SeekEnd(std::int64_t distance) = 0;
  virtual void Unlock(std::uint64_t offset, std::uint64_t length);
  void Rewind() override;
  // Measured from the end, the position kept.
  std::uint64_t Size() override;
};

class i_file : public virtual file_object {
 public:
  virtual void Read(void* buffer, std::uint32_t count, std::uint32_t& read) = 0;
  // Exactly count bytes: fewer without a failure records "end of file" (0x40002).
  void Read(void* buffer, std::uint32_t count);
};

class si_file : public i_file, public virtual sized_file {};

class ri_file : public si_file, public virtual raccess_file {
 public:
  // wait: block until the range can be locked; otherwise fail at once.
  virtual void LockShared(std::uint64_t offset, std::uint64_t length, bool wait);
};

class o_file : public virtual file_object {
 public:
  virtual void Write(const void* buffer, std::uint32_t count, std::uint32_t& written) = 0;
  virtual void Flush();
  // Exactly count bytes: fewer without a failure records "disk full" (0x40004).
  void Write(const void* buffer, std::uint32_t count);
};

class ro_file : public o_file, public virtual raccess_file {
 public:
  virtual void Truncate(std::uint64_t size) = 0;
  virtual void LockExclusive(std::uint64_t offset, std::uint64_t length, bool wait);
};

class rio_file : public ri_file, public ro_file {};

namespace Common {

inline constexpr std::uint32_t kEndOfFileErrorCode = 0x40002;
inline constexpr std::uint32_t kWriteFileErrorCode = 0x40003;
inline constexpr std::uint32_t kDiskFullErrorCode = 0x40004;
inline constexpr std::uint32_t kFileNoMemoryErrorCode = 0x40006;
inline constexpr std::uint64_t kMemoryFileLimit = 0x40000000;

// A file held in memory, at most 1 GiB. Seek, SeekRel, SeekEnd, Rewind, Size and GetData work while a failure
// is held.
class MemoryFile : public rio_file {
 public:
  using i_file::Read;
  using o_file::Write;
  // The first byte of the contents, null while they are empty; valid until the next Write or Truncate.
  virtual const std::uint8_t* GetData() = 0;
};

std::shared_ptr<MemoryFile> CreateMemoryFile();

// The error for the calling thread's last Windows error: the file library's code and message for it (the
// default ones when it has no row), the failed function's name in the text field "function" and the Windows
// error as the cause. With default code 0 and no row, the system-error record alone.
Error MakeWindowsFileError(const ErrorLocation& location, const char* function, std::uint32_t default_code,
                           const WideChar* default_message);
// The same with the path concerned in the wide text field "path".
Error MakeWindowsFileError(const ErrorLocation& location, const char* function, const WideChar* path,
                           std::uint32_t default_code, const WideChar* default_message);

}  // namespace Common
