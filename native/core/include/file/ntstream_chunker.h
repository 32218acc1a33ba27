// The NT stream chunker: a file's backup-read data, record by record, as chunks for a backup writer.
//
// The data is a sequence of stream records (a 20-byte header: id, attributes, 64-bit data size, name size;
// then the UTF-16 name and the data). Each delivered record reaches the consumer as its header chunk followed
// by chunks of at most 64 KiB made by the consumer's own factory. A repeated attempt passes the byte count an
// earlier one delivered as the resume offset: nothing that ended at or before it is delivered again, a header
// that ends after it is delivered whole, and a record's name is never split.
//
//   BackupContext context(request.callback, path, true);
//   NTBackupStream stream(file.Handle(), true, context, token);
//   Common::Error error = ChunkNTBackupStream(chunk.get(), stream, request.flags & 0xC, &context, delivered);
#pragma once

#include <cstdint>

#include "common/error.h"
#include "file/file_object.h"
#include "file/winnt_backup.h"

// Drops the data streams (data and sparse blocks).
inline constexpr std::uint32_t kChunkerSkipDataStreams = 0x4;
// Drops every other stream (security, alternate data, reparse data, ...).
inline constexpr std::uint32_t kChunkerSkipOtherStreams = 0x8;

// Reads stream records from stream (its plain read and relative seek) and hands them to consumer; progress
// may be null and hears every delivered byte count, a false answer cancelling. The first failure is returned
// as 0x40001 over its cause ("Canceled." included); what was delivered before it stays delivered.
Common::Error ChunkNTBackupStream(file_backup_stream* consumer, ri_file& stream, std::uint32_t flags,
                                  ChunkNTBackupStreamCallback* progress, std::uint64_t resume_offset);
