#include "platform/path.h"

#include <filesystem>

namespace platform {

std::string JoinPath(const std::string& dir, const std::string& path) {
  if (dir.empty()) return path;
  return (std::filesystem::path(dir) / std::filesystem::path(path).relative_path()).lexically_normal().string();
}

}  // namespace platform
