// Size-limited output files: a unit's standard output and error are written through a writer that, when the
// next write would take the file past its limit, moves the file aside as "<name>_prev" (replacing an older
// one) and starts afresh, so at most two generations of each file exist.
//
//   auto out = PLATFORM_TRY(openDoubleFile(logDir + "/stdout", 1 << 20, 0600));
//   PLATFORM_TRY(out->Write(chunk));
//   PLATFORM_TRY(out->Close());
//
// One writer's operations are serialised; a write never straddles the switch. An existing file is appended
// to and its size counts towards the limit from the start; a single write longer than the limit goes whole
// into a fresh file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/io.h"

namespace ovmera::units {

// "file already closed": a write after Close.
extern const platform::Error ErrFileClosed;

// Opens (creating with perm) the file name for appending; fails, and gives no writer, when it cannot.
platform::Result<std::unique_ptr<platform::io::WriteCloser>> openDoubleFile(const std::string& name,
                                                                            std::int64_t maxSize,
                                                                            mode_t perm);

}  // namespace ovmera::units
