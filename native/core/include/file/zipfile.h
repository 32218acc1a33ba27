// The read-only ZIP directory: an archive inside any random-access stream, whatever precedes it (an
// executable carrying its archive at the end, a resource module), listed and looked up by name, with its
// entries read inflated on the fly and their CRC-32 checked by the read that delivers the last byte.
//
// Stored and deflated entries, one disk, and the zip64 end records. Names are the stored bytes, one character
// each; a lookup folds ASCII letters and "\" to "/". Entries, iterators and further views of the archive keep
// it open after the directory is released; all reads of one archive share its stream under one lock.
//
//   std::unique_ptr<i_dir> archive(OpenZipDir(stream, error));
//   std::unique_ptr<si_file> entry(archive ? archive->OpenI(L"setup/install.xml", false) : nullptr);
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "file/dir.h"

namespace Common {

inline constexpr std::uint32_t kFileCorruptedErrorCode = 0x4000D;

}  // namespace Common

// The archive in stream as a directory, or null when it cannot be opened (the reason dropped). The directory
// holds the stream from now on: no one else reads it while the archive is in use.
i_dir* OpenZipDir(std::shared_ptr<ri_file> stream);
// The same, with the reason handed over in error (success when the archive opened).
i_dir* OpenZipDir(std::shared_ptr<ri_file> stream, Common::Error& error);
