// Paths of the configuration joined onto the folders a program is given.
#pragma once

#include <string>

namespace platform {

// path joined onto dir and cleaned; an absolute path is placed under dir as well ("/data" and "/x/c.db" give
// "/data/x/c.db"). An empty dir leaves path as it is.
std::string JoinPath(const std::string& dir, const std::string& path);

}  // namespace platform
