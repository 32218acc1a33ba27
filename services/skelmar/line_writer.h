// The writers that the line formatters hand whole lines to without a lock of their own.
#pragma once

#include "platform/io.h"

namespace skelmar {

// A writer that many threads may call at once: each Write puts all of its data into the stream in one
// piece, never interleaved with another call's, in the order of the calls.
class LineWriter : public platform::io::WriteCloser {};

}  // namespace skelmar
