// NT backup of one file or directory as a sequence of typed chunks, and the caller's side of it.
//
// A backup writes chunks into the caller's file_backup_writer; a restore reads them back, in order, from the
// caller's file_backup_reader. How chunks are framed and stored is the caller's business; numbers inside a
// chunk's body are little-endian. The types:
//   1 the file attributes (4 bytes), always first;   2 the Win32 backup-stream records;
//   3 the raw encrypted export;                       4 the plain content of an encrypted file;
//   5 the last-write and creation times (two signed 64-bit counts of milliseconds since 1970, 0 for none).
// The optional file_backup_callback sees the progress, can cancel, and is asked what to do about a failure.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "file/file_object.h"

inline constexpr std::uint8_t kAttributesChunk = 1;
inline constexpr std::uint8_t kBackupStreamChunk = 2;
inline constexpr std::uint8_t kRawEncryptedChunk = 3;
inline constexpr std::uint8_t kPlainContentChunk = 4;
inline constexpr std::uint8_t kFileTimesChunk = 5;

// One block of chunk data, owned by one holder at a time: size valid bytes from data + offset, in a buffer of
// capacity bytes. Whoever fills a block sets size to what it filled before passing it on.
struct raw_data {
  virtual ~raw_data() = default;
  std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t capacity = 0;
};

class file_backup_raw_data_factory {
 public:
  // A new block with size = capacity = bytes and offset 0, its buffer on the heap; null when memory runs out.
  virtual std::unique_ptr<raw_data> Create(std::uint64_t bytes);
  virtual ~file_backup_raw_data_factory() = default;
};

// The body of one chunk; destroying it ends the chunk.
class file_backup_stream : public virtual file_object, public file_backup_raw_data_factory {
 public:
  // Takes the block over and appends it; a failure goes into the error state.
  virtual void Write(std::unique_ptr<raw_data> block) = 0;
};

// The caller's chunk sink. A null result with an error in the error state: the chunk could not be created.
class file_backup_writer : public virtual file_object {
 public:
  virtual std::unique_ptr<file_backup_stream> CreateChunk(std::uint8_t type) = 0;
};

// The caller's chunk source: each chunk in order with its type, null after the last one or on failure.
class file_backup_reader : public virtual file_object {
 public:
  virtual std::unique_ptr<i_file> NextChunk(std::uint8_t& type) = 0;
  // After a null chunk: the failure that ended the sequence, or success when it simply ended (no error or
  // "end of file"). The error state is taken.
  Common::Error TakeSequenceError();
};

enum class BackupDecision : int { Cancel = 0, Retry = 1, Ignore = 2 };

// The caller's observer.
class file_backup_callback {
 public:
  virtual ~file_backup_callback() = default;
  // The bytes processed so far.
  virtual void SetProgress(std::uint64_t total) = 0;
  virtual bool IsCancelled() = 0;
  // What to do about the failure that stopped the work on path: Cancel ends it with "Canceled." over that
  // failure, Retry runs the step again; what Ignore means depends on the question.
  virtual BackupDecision Ask(const Common::Error& error, const wchar_t* path) = 0;
};

struct file_backup_request {
  file_backup_writer* writer = nullptr;
  file_backup_callback* callback = nullptr;  // may be null
  std::uint32_t flags = 0;
};

struct file_restore_request {
  file_backup_reader* reader = nullptr;
  file_backup_callback* callback = nullptr;  // may be null
  std::uint32_t flags = 0;
};

// The progress report of the backup-stream chunker: false when the work is cancelled.
class ChunkNTBackupStreamCallback {
 public:
  virtual ~ChunkNTBackupStreamCallback() = default;
  virtual bool AddProgress(std::uint64_t bytes) = 0;
};
