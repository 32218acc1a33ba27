// Test and fallback companions of the logger.
#pragma once

#include <memory>

#include "platform/io.h"

namespace skelmar::skelmartest {

// A writer that accepts every byte, reports it written and keeps nothing; closing it does nothing.
std::shared_ptr<platform::io::WriteCloser> NewDiscard();

}  // namespace skelmar::skelmartest
