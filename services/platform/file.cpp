#include "platform/file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/format.h"

namespace platform {

Result<std::string> ReadFile(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!in) return Failf("open %s: %s", path.string(), std::strerror(errno));
  std::string text;
  char buffer[16384];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, in.get())) text.append(buffer, n);
  if (std::ferror(in.get())) return Failf("read %s: %s", path.string(), std::strerror(errno));
  return text;
}

}  // namespace platform
