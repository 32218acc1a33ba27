// The process's standard output and standard error as writers. Closing them does nothing: a logger never
// closes the process's own streams.
#pragma once

#include <memory>

#include "platform/io.h"

namespace skelmar {

std::shared_ptr<platform::io::WriteCloser> Stdout();
std::shared_ptr<platform::io::WriteCloser> Stderr();

// Whether w is one of the two above.
bool IsStdStream(const platform::io::WriteCloser* w);

}  // namespace skelmar
